/*
 * Copies the register to a new, stamped backup file, and replaces the register with the records of
 * a given file. A restore first checks that file, then opens the register, backs it up if there is
 * one, fills a scratch copy, records the change in the history and only then commits the
 * replacement. One status runs through these steps, so the first failure skips the later ones and
 * becomes the outcome.
 */
#include "register/register_backup.h"

#include "register/history_log.h"

#include <fcntl.h>

#include <cerrno>

#include "register/data_file.h"
#include "register/file_replacement.h"
#include "register/register_check.h"

namespace quorvan {

Result<std::string> writeBackup(FileSystem& fs, int dataFd, uint64_t size, const BackupPlace& place) {
  const std::string base = place.folder + "/data-" + place.stamp;
  std::string name;
  // Starts as "already exists" so that the loop runs; a taken name tries the next, from
  // data-STAMP.txt to data-STAMP-2.txt and up to -100, and any other error ends the search.
  Result<File> copy = Status::FromErrno("open", EEXIST);
  for (int n = 1; n <= 100 && !copy.ok() && copy.status().code() == EEXIST; ++n) {
    name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
    copy = openFile(fs, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  }
  if (!copy.ok()) return copy.status();
  // The mode given to open is narrowed by the umask; this sets it exactly.
  Status s = fs.fchmod(copy->fd(), 0600);
  if (s.ok()) s = copyAll(fs, dataFd, 0, copy->fd(), 0, size);
  if (s.ok()) s = fs.fsync(copy->fd());
  copy->reset();
  if (s.ok()) {
    // The new name is durable once its folder is synced.
    Result<File> folder = openFile(fs, place.folder, O_RDONLY | O_DIRECTORY);
    s = folder.ok() ? fs.fsync(folder->fd()) : folder.status();
  }
  if (!s.ok()) {
    // A copy that failed or may not be durable is removed, so that it isn't taken for a backup.
    fs.remove(name);
    return s;
  }
  return name;
}

Result<std::optional<std::string>> backupRegister(FileSystem& fs, const BackupPlace& place) {
  Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
  if (!reg.ok()) return reg.status();
  // No register is a success with no name, not an error.
  if (!reg->file.isOpen()) return std::optional<std::string>();
  Result<std::string> name = writeBackup(fs, reg->file.fd(), reg->info.size, place);
  if (!name.ok()) return name.status();
  return std::optional<std::string>(*name);
}

RestoreOutcome restoreRegister(FileSystem& fs, std::string_view file, const BackupPlace& place, std::string_view user) {
  RestoreOutcome out;
  auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  Result<RegisterReport> report = checkRecordFile(fs, file, false, [](std::string_view) { return Status::Ok(); });
  if (!report.ok()) return notDone(report.status());
  if (report->missing) return notDone(Status::FromErrno("open " + std::string(file), ENOENT));
  if (!report->sound())
    return notDone(Status::Failure("restore", std::string(file) + " is damaged (see quorvan-records check)"));

  Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
  if (!reg.ok()) return notDone(reg.status());
  FileReplacement temp(fs, kDataFile, kScratchFile);
  Status s = Status::Ok();
  if (reg->file.isOpen()) {
    // Comes before the backup, so a refused restore leaves no backup file behind.
    s = checkReplaceable(fs, reg->info);
    if (!s.ok()) return notDone(s);
    Result<std::string> backup = writeBackup(fs, reg->file.fd(), reg->info.size, place);
    if (!backup.ok()) return notDone(backup.status());
    // Set at once, so a later failure still reports the backup that was made.
    out.backup = *backup;
    s = temp.create(reg->info.mode, &reg->info);
  } else {
    s = temp.create(0600);
  }
  Result<File> source = openFile(fs, file, O_RDONLY);
  if (s.ok() && !source.ok()) s = source.status();
  if (s.ok()) s = temp.appendCopy(source->fd(), 0, report->records * kRecordSize);
  // The history names the backup of the register it replaces.
  ChangeRecording history(fs);
  const DataState state = reg->file.isOpen() ? dataStateOf(reg->file.fd(), reg->info) : DataState{};
  if (s.ok()) {
    ChangeHead head = newChangeHead(fs, Operation::kRestore, Applied::kReplaced, user, state.identity);
    head.backup = out.backup;
    s = history.begin(head, state);
  }
  Result<FileInfo> made = s.ok() ? temp.prepare() : Result<FileInfo>(s);
  // The history must know the new file's device, inode and size before the replacement is
  // committed, so prepare comes first.
  if (made.ok()) s = history.commit({true, made->device, made->inode, made->size});
  else s = made.status();
  out.outcome = s.ok() ? temp.commit() : Outcome::NotDone(s);
  if (out.outcome.made()) history.keep();
  return out;
}

}  // namespace quorvan
