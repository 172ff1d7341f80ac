#include "changes/register_edit.h"

#include <fcntl.h>

#include "register/data_file.h"
#include "register/register_change.h"
#include "register/fields.h"
#include "register/history_log.h"
#include "register/modify_journal.h"
#include "text/record_text.h"

namespace quorvan {

namespace {

bool isBlankByte(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

std::string fieldValueFault(size_t field, std::string_view value) {
  // "Class \"0123456789\"": the value named as the user gave it.
  const std::string named = std::string(kFields[field].column) + " \"" + escapeControls(value, true) + "\"";
  const Field& f = kFields[field];
  const std::string column(f.column);
  for (char ch : value) {
    if (ch == '\n' || ch == '\r') return column + " holds a line end";
    if (isControlByte(ch) && ch != '\t')
      return column + " holds the control byte " + escapeControls(std::string(1, ch), true);
  }
  if (value.size() > f.width - 1)
    return named + " is " + std::to_string(value.size()) + " bytes, more than its " + std::to_string(f.width - 1);
  if (!isUtf8(value)) return column + " holds bytes that are not UTF-8";
  if (f.read == FieldRead::kToken && value.find_first_of(" \t") != std::string_view::npos)
    return column + " holds a blank";
  if (&f == &kFullNameField && !value.empty() && (isBlankByte(value.front()) || isBlankByte(value.back())))
    return "a Full Name with a leading or trailing blank";
  return {};
}

studentRecord withValues(const studentRecord& record, const std::vector<FieldValue>& values) {
  studentRecord updated = recordImage(record);
  for (const FieldValue& v : values) storeField(updated, kFields[v.field], v.value);
  return updated;
}

Outcome editRecords(FileSystem& fs, const std::vector<PlannedEdit>& plan, std::string_view user) {
  if (plan.empty()) return Outcome::Done();
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kChangeInPlace, user);
  if (!change.ok()) return Outcome::NotDone(change.status());
  std::vector<SelectedRecord> read;
  read.reserve(plan.size());
  for (const PlannedEdit& p : plan) read.push_back(p.record);
  Status s = checkUnchanged(change->reg(), read);
  if (!s.ok()) return Outcome::NotDone(s);
  // The one rewrite in place: the entry (both images of every record)
  // synced, the records written and synced.
  std::vector<ChangeItem> items;
  items.reserve(plan.size());
  for (const PlannedEdit& p : plan)
    items.push_back({ItemKind::kChanged, p.record.index + 1, p.record.image, recordImage(p.updated)});
  return change->rewrite(Operation::kEdit, items);
}

Outcome editSelected(FileSystem& fs, const SelectedRecord& record, const studentRecord& updated,
                    std::string_view user) {
  // Modify's own rewrite, recorded as an edit: under the lock it finds the
  // image read (where it was, or else by a scan), records both images in the
  // history and then writes the new one.
  return changeRecord(fs, record.index, record.image, updated, user, Operation::kEdit);
}

}  // namespace quorvan
