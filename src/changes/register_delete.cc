#include "changes/register_delete.h"

#include <fcntl.h>

#include "register/history_log.h"
#include "register/register_replacement.h"

namespace quorvan {

RecordDeletion deleteSelected(FileSystem& fs, const std::vector<SelectedRecord>& records, const BackupPlace& place,
                              std::string_view user) {
  RecordDeletion out;
  const auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
  if (!reg.ok()) return notDone(reg.status());
  if (!reg->file.isOpen()) return notDone(Status::FromErrno("open data.txt", ENOENT));
  Status s = checkUnchanged(*reg, records);
  if (s.ok()) s = checkReplaceable(fs, reg->info);
  if (!s.ok()) return notDone(s);

  // The runs of records between those deleted, copied inside the kernel.
  RegisterReplacement temp(*reg);
  s = temp.create(reg->info.mode, &reg->info);
  uint64_t from = 0;
  for (size_t i = 0; s.ok() && i < records.size(); ++i) {
    const uint64_t at = records[i].index * kRecordSize;
    if (at > from) s = temp.appendCopy(reg->file, from, at - from);
    from = at + kRecordSize;
  }
  const uint64_t whole = reg->info.size - reg->info.size % kRecordSize;
  if (s.ok() && whole > from) s = temp.appendCopy(reg->file, from, whole - from);
  if (s.ok()) {
    Result<std::string> backup = writeBackup(*reg, place);
    if (backup.ok()) out.backupName = *backup;
    s = backup.status();
  }
  // The removed records go to the history, synced before the rename that
  // makes the delete.
  ChangeRecording history(*reg);
  if (s.ok()) s = history.begin(newChangeHead(*reg, Operation::kDelete, Applied::kReplaced, user));
  for (size_t i = 0; s.ok() && i < records.size(); ++i)
    s = history.add({ItemKind::kRemoved, records[i].index + 1, records[i].image, {}});
  Result<FileInfo> made = s.ok() ? temp.prepare() : Result<FileInfo>(s);
  if (made.ok()) s = history.commit({true, made->device, made->inode, made->size});
  else s = made.status();
  if (!s.ok()) return notDone(s);
  out.outcome = temp.commit();
  if (out.outcome.made()) {
    history.keep();
    out.deleted = records;
  }
  return out;
}

}  // namespace quorvan
