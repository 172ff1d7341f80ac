/*
 * Gathers the new register in a buffer, writes it to the scratch file and puts that in place by a
 * rename. create() must succeed before anything is added, since it opens the file and makes the
 * buffer. `size_` is where the next write goes, and `used_` counts the bytes still waiting in the
 * buffer.
 */
#include "register/register_replace.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "register/data_file.h"

namespace quorvan {

namespace {

constexpr size_t kBufferBytes = 512 * 1024;

}  // namespace

RegisterReplacement::RegisterReplacement(FileSystem& fs) : fs_(fs) {}

RegisterReplacement::~RegisterReplacement() {
  file_.reset();
  if (created_ && !renamed_) fs_.remove(kScratchFile);
}

Status RegisterReplacement::create(mode_t mode) {
  Status gone = fs_.remove(kScratchFile);
  if (!gone.ok() && gone.code() != ENOENT) return gone;
  Result<File> f = openFile(fs_, kScratchFile, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f.ok()) return f.status();
  file_ = std::move(*f);
  created_ = true;
  buf_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  // The mode given to open is narrowed by the umask; this sets it exactly.
  return fs_.fchmod(file_.fd(), mode);
}

Status RegisterReplacement::flush() {
  if (used_ == 0) return Status::Ok();
  Status s = writeAll(fs_, file_.fd(), buf_.get(), used_, size_);
  size_ += used_;
  used_ = 0;
  return s;
}

Status RegisterReplacement::append(const char* bytes, size_t n) {
  // With 200-byte records the buffer takes 2621 of them, and the next one flushes it first.
  if (used_ + n > kBufferBytes) {
    Status s = flush();
    if (!s.ok()) return s;
  }
  if (n > kBufferBytes) {
    Status s = writeAll(fs_, file_.fd(), bytes, n, size_);
    size_ += n;
    return s;
  }
  std::memcpy(buf_.get() + used_, bytes, n);
  used_ += n;
  return Status::Ok();
}

Status RegisterReplacement::copyFrom(int fd, uint64_t offset, uint64_t n) {
  // Waiting bytes go out first, or the copied ones would land before them.
  Status s = flush();
  if (s.ok()) s = copyAll(fs_, fd, offset, file_.fd(), size_, n);
  size_ += n;
  return s;
}

Status RegisterReplacement::commit(int folderFd) {
  Status s = flush();
  // Synced before the rename, so the register's name never leads to contents not yet on disk.
  if (s.ok()) s = fs_.fsync(file_.fd());
  if (!s.ok()) return s;
  file_.reset();
  s = fs_.rename(kScratchFile, kDataFile);
  if (!s.ok()) return s;
  renamed_ = true;
  // The rename is durable only once the folder is synced.
  return fs_.fsync(folderFd);
}

}  // namespace quorvan
