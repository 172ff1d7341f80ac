#include "changes/register_edit.h"

#include <fcntl.h>

#include "register/data_file.h"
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

Status editRecords(FileSystem& fs, const std::vector<PlannedEdit>& plan, std::string_view user) {
  if (plan.empty()) return Status::Ok();
  Result<OpenRegister> reg = openRegister(fs, O_RDWR, false);
  if (!reg.ok()) return reg.status();
  std::vector<SelectedRecord> read;
  read.reserve(plan.size());
  for (const PlannedEdit& p : plan) read.push_back(p.record);
  Status s = checkUnchanged(*reg, read);
  if (!s.ok()) return s;

  // The change is in the history before any record is touched; each record
  // then goes through the journal, so a power cut leaves every record whole,
  // and the next access settles the change as the records show it.
  ChangeRecording history(*reg);
  s = history.begin(newChangeHead(*reg, Operation::kEdit, Applied::kInPlace, user));
  for (const PlannedEdit& p : plan) {
    if (!s.ok()) break;
    s = history.add({ItemKind::kChanged, p.record.index + 1, p.record.image, recordImage(p.updated)});
  }
  if (s.ok()) s = history.commit(identityOf(*reg));
  if (!s.ok()) {
    history.abandon();
    return s;
  }
  for (size_t k = 0; k < plan.size(); ++k) {
    const PlannedEdit& p = plan[k];
    const uint64_t at = p.record.index * kRecordSize;
    const ModifyJournal journal{reg->info.device, reg->info.inode, reg->info.size, at, p.record.image,
                                recordImage(p.updated)};
    s = writeModifyJournal(*reg, journal);
    if (s.ok()) s = reg->file.writeAll(&journal.newImage, kRecordSize, at);
    if (s.ok()) s = reg->file.sync();
    if (!s.ok()) {
      // Every record written so far gets its old image back, and then the
      // change is not made. If that fails too, what was written stays in
      // the history with the journal, and the next access settles both.
      bool back = true;
      for (size_t j = 0; j <= k && back; ++j)
        back = reg->file.writeAll(&plan[j].record.image, kRecordSize, plan[j].record.index * kRecordSize).ok();
      if (back && reg->file.sync().ok()) {
        history.abandon();
        removeModifyJournal(*reg);
        return s;
      }
      history.keep();
      return Status::Failure(s.kind(), "edit", s.reason() + "; records may be changed until the next access settles them",
                             s.code());
    }
    // Saved; a journal left behind is settled harmlessly by the next access.
    static_cast<void>(dropModifyJournal(*reg));
  }
  history.keep();
  return Status::Ok();
}

Status editSelected(FileSystem& fs, const SelectedRecord& record, const studentRecord& updated,
                    std::string_view user) {
  // Modify's own rewrite, recorded as an edit: under the lock it finds the
  // image read (where it was, or else by a scan), journals both images,
  // records the edit in the history and then writes the new image.
  return rewriteRecord(fs, record.index, record.image, updated, user, Operation::kEdit);
}

}  // namespace quorvan
