/*
 * Applies a planned edit as one change: the records are first compared with what was read, and a
 * mismatch ends it before the rewrite.
 */
#include "changes/database_edit.h"

namespace quorvan {

Outcome editRecordsInDatabase(RegisterInDatabase& db, FileSystem& fs, const std::vector<PlannedEdit>& plan,
                              std::string_view user) {
  // An empty plan succeeds without opening a change, so it adds no history row.
  if (plan.empty()) return Outcome::Done();
  Result<DatabaseChange> change = db.change(user, fs.clock());
  if (!change.ok()) return Outcome::NotDone(change.status());
  std::vector<SelectedRecord> read;
  read.reserve(plan.size());
  for (const PlannedEdit& p : plan) read.push_back(p.record);
  if (Status s = checkUnchangedIn(*change, read); !s.ok()) return Outcome::NotDone(s);
  std::vector<ChangeItem> items;
  items.reserve(plan.size());
  // Items number records from 1, so index 0 becomes 1.
  for (const PlannedEdit& p : plan)
    items.push_back({ItemKind::kChanged, p.record.index + 1, p.record.image, recordImage(p.updated)});
  return change->rewrite(Operation::kEdit, items);
}

}  // namespace quorvan
