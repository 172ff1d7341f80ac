#include "register/register_backup.h"

#include <fcntl.h>

#include <cerrno>

#include "register/data_file.h"
#include "register/register_check.h"
#include "register/register_replace.h"

namespace quorvan {

namespace {

// The register file, opened under the lock; nothing when it is missing.
Result<std::optional<File>> openRegister(FileSystem& fs) {
  Result<File> f = openFile(fs, kDataFile, O_RDONLY);
  if (f.ok()) return std::optional<File>(std::move(*f));
  if (f.status().code() == ENOENT) return std::optional<File>();
  return f.status();
}

}  // namespace

Result<std::string> writeBackup(FileSystem& fs, int dataFd, uint64_t size, const BackupPlace& place) {
  const std::string base = place.folder + "/data-" + place.stamp;
  std::string name;
  Result<File> copy = Status::FromErrno("open", EEXIST);
  for (int n = 1; n <= 100 && !copy.ok() && copy.status().code() == EEXIST; ++n) {
    name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
    copy = openFile(fs, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  }
  if (!copy.ok()) return copy.status();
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
    fs.remove(name);
    return s;
  }
  return name;
}

Result<std::string> backupRegister(FileSystem& fs, const BackupPlace& place) {
  Result<File> lock = lockRegister(fs);
  if (!lock.ok()) return lock.status();
  Result<std::optional<File>> data = openRegister(fs);
  if (!data.ok()) return data.status();
  if (!data->has_value()) return Status::FromErrno("open data.txt", ENOENT);
  Result<FileInfo> info = fs.fstat((*data)->fd());
  if (!info.ok()) return info.status();
  return writeBackup(fs, (*data)->fd(), info->size, place);
}

RestoreOutcome restoreRegister(FileSystem& fs, std::string_view file, const BackupPlace& place) {
  RestoreOutcome out;
  auto finish = [&](Status s) {
    out.status = std::move(s);
    return out;
  };
  Result<RegisterReport> report = checkRecordFile(fs, file, false, [](std::string_view) { return Status::Ok(); });
  if (!report.ok()) return finish(report.status());
  if (!report->sound())
    return finish(Status::Failure("restore", std::string(file) + " is damaged (see quorvan-records check)"));

  Result<File> lock = lockRegister(fs);
  if (!lock.ok()) return finish(lock.status());
  Result<std::optional<File>> data = openRegister(fs);
  if (!data.ok()) return finish(data.status());
  mode_t mode = 0600;
  if (data->has_value()) {
    Result<FileInfo> info = fs.fstat((*data)->fd());
    if (!info.ok()) return finish(info.status());
    mode = info->mode;
    // A register its owner made read-only is refused, as every write does.
    Result<File> writable = openFile(fs, kDataFile, O_WRONLY);
    if (!writable.ok()) return finish(writable.status());
    Result<std::string> backup = writeBackup(fs, (*data)->fd(), info->size, place);
    if (!backup.ok()) return finish(backup.status());
    out.backup = *backup;
  }
  Result<File> source = openFile(fs, file, O_RDONLY);
  if (!source.ok()) return finish(source.status());
  Result<FileInfo> sourceInfo = fs.fstat(source->fd());
  if (!sourceInfo.ok()) return finish(sourceInfo.status());

  RegisterReplacement replacement(fs);
  Status s = replacement.create(mode);
  if (s.ok()) s = replacement.copyFrom(source->fd(), 0, report->records * 200);
  if (s.ok()) s = replacement.commit(lock->fd());
  out.replaced = replacement.renamed();
  return finish(s);
}

}  // namespace quorvan
