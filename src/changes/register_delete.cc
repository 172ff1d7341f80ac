#include "changes/register_delete.h"

#include "register/register_change.h"

namespace quorvan {

RecordDeletion deleteSelected(FileSystem& fs, const std::vector<SelectedRecord>& records, const BackupPlace&,
                              std::string_view user) {
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kReplace, user);
  if (!change.ok()) {
    RecordDeletion out;
    out.outcome = Outcome::NotDone(change.status());
    return out;
  }
  return deleteFromRegister(*change, records, Operation::kDelete, false);
}

RecordDeletion deleteFromRegister(RegisterChange& change, const std::vector<SelectedRecord>& records, Operation op,
                                  bool imagesForgotten) {
  RecordDeletion out;
  const auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  if (!change.exists()) return notDone(Status::FromErrno("open data.txt", ENOENT));
  Status s = checkUnchanged(change.reg(), records);
  if (s.ok()) s = change.beginReplace(op);
  if (!s.ok()) return notDone(s);

  // The runs of records between those deleted, copied inside the kernel.
  const File& from = change.file();
  FileReplacement& temp = change.replacement();
  uint64_t at0 = 0;
  for (size_t i = 0; s.ok() && i < records.size(); ++i) {
    const uint64_t at = records[i].index * kRecordSize;
    if (at > at0) s = temp.appendCopy(from, at0, at - at0);
    at0 = at + kRecordSize;
  }
  const uint64_t whole = change.info().size - change.info().size % kRecordSize;
  if (s.ok() && whole > at0) s = temp.appendCopy(from, at0, whole - at0);
  // The removed records go to the history, synced before the rename that
  // makes the delete: the entry is what an undo puts back, so no backup is
  // made besides. A forget's names them without their images.
  for (size_t i = 0; s.ok() && i < records.size(); ++i) {
    ChangeItem item{ItemKind::kRemoved, records[i].index + 1, records[i].image, {}};
    if (imagesForgotten) item = forgottenItem(ItemKind::kRemoved, records[i].index + 1);
    s = change.add(item);
  }
  if (!s.ok()) return notDone(s);
  out.outcome = change.commitReplace();
  if (out.outcome.made()) out.deleted = records;
  return out;
}

}  // namespace quorvan
