/*
 * Judges a FileInfo by its owner and its write bit for others; the owner is tested first, so a
 * file that fails both is reported for its owner.
 */
#include "files/own_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace quorvan {

namespace {

Status refused(std::string_view name, std::string reason) {
  return Status::Failure(ErrorKind::kNotOurs, "check owner of " + std::string(name), std::move(reason));
}

}  // namespace

Status checkOwnFile(std::string_view name, const FileInfo& info) {
  if (info.owner != ::geteuid() && info.owner != 0) return refused(name, std::string(name) + " belongs to another user");
  if (info.mode & S_IWOTH) return refused(name, std::string(name) + " is writable by other users");
  return Status::Ok();
}

Status checkOwnName(FileSystem& fs, std::string_view name) {
  Result<FileInfo> info = fs.lstat(name);
  if (!info.ok()) return info.status().isNotFound() ? Status::Ok() : info.status();
  if (info->type == FileType::kLink || info->type == FileType::kOther) {
    // Blanking the mode in a copy keeps the S_IWOTH test from firing: Linux reports links as 0777,
    // which would refuse even the user's own.
    FileInfo ownerOnly = *info;
    ownerOnly.mode = 0;
    return checkOwnFile(name, ownerOnly);
  }
  return checkOwnFile(name, *info);
}

}  // namespace quorvan
