#include "changes/database_delete.h"

namespace quorvan {

RecordDeletion deleteSelectedInDatabase(RegisterInDatabase& db, FileSystem& fs,
                                        const std::vector<SelectedRecord>& records, std::string_view user) {
  RecordDeletion out;
  const auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  Result<DatabaseChange> change = db.change(user, fs.clock());
  if (!change.ok()) return notDone(change.status());
  Status s = checkUnchangedIn(*change, records);
  if (s.ok()) s = change->beginReplace(Operation::kDelete);
  if (!s.ok()) return notDone(s);
  // Every record is read: the entry holds the content sums of the register
  // before and after, as data.txt's replacement does. The selection is in
  // place order.
  auto next = records.begin();
  s = forEachRecordIn(*change, [&](uint64_t index, const studentRecord& image) {
    if (next != records.end() && next->index == index) {
      ++next;
      return change->remove(index + 1, image);
    }
    return change->keep(image);
  });
  if (!s.ok()) return notDone(s);
  out.outcome = change->commitReplace();
  if (out.outcome.made()) out.deleted = records;
  out.change = change->number();
  return out;
}

}  // namespace quorvan
