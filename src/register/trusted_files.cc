/*
 * Decides whether the register's folder and the files in it may be used, giving refusals the kind
 * kNotOurs so that they can be told from plain failures. checkRegisterFolder looks at the folder,
 * then at kCheckedNames in order, then at the backup folder, and returns the first failure it
 * meets.
 */
#include "register/trusted_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quorvan {

namespace {

Status refused(std::string_view name, std::string reason) {
  return Status::Failure(ErrorKind::kNotOurs, "check owner of " + std::string(name), std::move(reason));
}

}  // namespace

Status checkOwnFolder(FileSystem& fs) {
  // Through a descriptor: the folder may be named by a link to it.
  Result<File> folder = openFile(fs, kFolder, O_RDONLY | O_DIRECTORY);
  if (!folder.ok()) return folder.status();
  Result<FileInfo> info = folder->stat();
  if (!info.ok()) return info.status();
  if (info->mode & S_IWOTH) return refused("folder", "the register's folder is writable by other users");
  return Status::Ok();
}

Status checkBackupFolder(FileSystem& fs, std::string_view name) {
  Result<FileInfo> info = fs.lstat(name);
  if (!info.ok()) return info.status().isNotFound() ? Status::Ok() : info.status();
  // lstat does not follow a link, so one shows up here as itself; tested any later, it would be
  // reported as ENOTDIR instead of refused.
  if (info->type == FileType::kLink) return refused(name, std::string(name) + " is a symbolic link");
  if (info->type != FileType::kDirectory) return Status::FromErrno("open " + std::string(name), ENOTDIR);
  return checkOwnFile(name, *info);
}

bool isRefusedAsOthers(const Status& s) { return s.is(ErrorKind::kNotOurs); }

Status checkRegisterFolder(FileSystem& fs) {
  Status s = checkOwnFolder(fs);
  for (std::string_view name : kCheckedNames)
    if (s.ok()) s = checkOwnName(fs, name);
  if (!s.ok()) return s;
  s = checkBackupFolder(fs, kBackupFolder);
  return isRefusedAsOthers(s) ? s : std::move(s).about(kBackupFolder);
}

}  // namespace quorvan
