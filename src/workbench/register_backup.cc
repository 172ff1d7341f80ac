/*
 * Copies the register to a stamped file in a backup folder, and replaces the register with the
 * records of another file. Both ways go through writeBackup, which needs a register whose file is
 * open. A restore checks the new file first, then backs up the present register, and only then
 * fills a replacement and commits it, so an earlier failure returns before the commit is reached.
 */
#include "workbench/register_backup.h"

#include <fcntl.h>

#include <cerrno>

#include "register/data_file.h"
#include "register/register_replacement.h"
#include "register/trusted_files.h"
#include "workbench/register_check.h"

namespace quorvan {

Result<std::string> writeBackup(const OpenRegister& reg, const BackupPlace& place) {
  FileSystem& fs = reg.fileSystem();
  // Only into a folder of one's own: another user could swap a backup in a
  // folder of theirs, and a restore would then bring in their records.
  Status trusted = checkBackupFolder(fs, place.folder);
  if (!trusted.ok()) return trusted;
  const std::string base = place.folder + "/data-" + place.stamp;
  std::string name;
  // Starting from EEXIST lets the loop take its first turn. O_EXCL keeps an existing backup from
  // being overwritten: a taken name moves on to -2, then -3, up to -100, while any other error
  // ends the loop.
  Result<File> copy = Status::FromErrno("open", EEXIST);
  for (int n = 1; n <= 100 && !copy.ok() && copy.status().code() == EEXIST; ++n) {
    name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
    copy = openFile(fs, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  }
  if (!copy.ok()) return copy.status();
  Status s = copy->chmod(0600);
  if (s.ok()) s = copy->copyFrom(reg.file, 0, 0, reg.info.size);
  if (s.ok()) s = copy->sync();
  copy->reset();
  // The new name is durable once its folder is synced.
  if (s.ok()) s = syncFolder(fs, place.folder);
  if (!s.ok()) {
    fs.remove(name);
    return s;
  }
  return name;
}

Result<std::optional<std::string>> backupRegister(FileSystem& fs, const BackupPlace& place) {
  Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
  if (!reg.ok()) return reg.status();
  // With no register file there is nothing to copy, which counts as success without a name.
  if (!reg->file.isOpen()) return std::optional<std::string>();
  Result<std::string> name = writeBackup(*reg, place);
  if (!name.ok()) return name.status();
  return std::optional<std::string>(*name);
}

RestoreOutcome restoreRegister(FileSystem& fs, std::string_view file, const BackupPlace& place) {
  RestoreOutcome out;
  auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  Result<RegisterReport> report = checkRecordFile(fs, RecordSource::file(std::string(file)), [](std::string_view) { return Status::Ok(); });
  if (!report.ok()) return notDone(report.status());
  if (report->missing) return notDone(Status::FromErrno("open " + std::string(file), ENOENT));
  if (!report->sound())
    return notDone(Status::Failure("restore", std::string(file) + " is damaged (see quorvan-records check)"));

  Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
  if (!reg.ok()) return notDone(reg.status());
  RegisterReplacement temp(*reg);
  Status s = Status::Ok();
  if (reg->file.isOpen()) {
    s = checkReplaceable(fs, reg->info);
    if (!s.ok()) return notDone(s);
    Result<std::string> backup = writeBackup(*reg, place);
    if (!backup.ok()) return notDone(backup.status());
    // Set as soon as the backup exists, so the caller learns its name even if a later step fails.
    out.backup = *backup;
    s = temp.create(reg->info.mode, &reg->info);
  } else {
    s = temp.create(0600);
  }
  Result<File> source = openFile(fs, file, O_RDONLY);
  if (s.ok() && !source.ok()) s = source.status();
  // Only whole records are copied: for 3 records the copy ends at 3 * kRecordSize, and bytes after
  // that are left out.
  if (s.ok()) s = temp.appendCopy(*source, 0, report->records * kRecordSize);
  out.outcome = s.ok() ? temp.commit() : Outcome::NotDone(s);
  return out;
}

}  // namespace quorvan
