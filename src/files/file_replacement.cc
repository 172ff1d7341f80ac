#include "files/file_replacement.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace quorvan {

namespace {

constexpr size_t kGatherBytes = size_t{512} << 10;
// The disk starts on the new contents every few MiB while the rest is still
// being written, so the final fsync has little left to do.
constexpr uint64_t kWriteBackBytes = uint64_t{8} << 20;

}  // namespace

FileReplacement::FileReplacement(FileSystem& fs, std::string_view target, std::string_view scratch)
    : fs_(fs), target_(target), scratch_(scratch) {}

FileReplacement::~FileReplacement() {
  file_.reset();
  if (created_) fs_.remove(scratch_);
}

Status FileReplacement::create(mode_t mode, const FileInfo* ownedLike) {
  Status gone = fs_.remove(scratch_);
  if (!gone.ok() && !gone.isNotFound()) return std::move(gone).about(scratch_);
  // O_EXCL: the name is a new file of our own, never a link planted there.
  Result<File> f = openFile(fs_, scratch_, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!f.ok()) return Status(f.status()).about(scratch_);
  file_ = std::move(*f);
  created_ = true;
  if (ownedLike) {
    Status s = file_.chown(ownedLike->owner, ownedLike->group);
    if (!s.ok() && s.code() != EPERM) return std::move(s).about(scratch_);
  }
  // After the chown, which may clear mode bits; and past the umask.
  return file_.chmod(mode).about(scratch_);
}

void FileReplacement::wrote(uint64_t n) {
  end_ += n;
  if (end_ - writtenBack_ >= kWriteBackBytes) {
    file_.startWriteBack(writtenBack_, end_ - writtenBack_);
    writtenBack_ = end_;
  }
}

Status FileReplacement::flush() {
  if (used_ == 0) return Status::Ok();
  Status s = file_.writeAll(buf_.get(), used_, end_);
  if (s.ok()) wrote(used_);
  used_ = 0;
  return std::move(s).about(scratch_);
}

Status FileReplacement::append(const char* bytes, size_t n) {
  if (n >= kGatherBytes / 2) {  // large enough to write as it stands
    Status s = flush();
    if (s.ok()) s = file_.writeAll(bytes, n, end_).about(scratch_);
    if (s.ok()) wrote(n);
    return s;
  }
  if (used_ + n > kGatherBytes) {
    Status s = flush();
    if (!s.ok()) return s;
  }
  if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kGatherBytes);
  std::memcpy(buf_.get() + used_, bytes, n);
  used_ += n;
  return Status::Ok();
}

Status FileReplacement::appendCopy(const File& from, uint64_t offset, uint64_t n) {
  Status s = flush();
  for (uint64_t done = 0; s.ok() && done < n;) {
    const uint64_t chunk = n - done < kWriteBackBytes ? n - done : kWriteBackBytes;
    s = file_.copyFrom(from, offset + done, end_, chunk);
    if (s.ok()) wrote(chunk);
    done += chunk;
  }
  return s;
}

Result<FileInfo> FileReplacement::prepare() {
  Status s = flush();
  if (s.ok()) s = file_.sync().about(scratch_);
  if (!s.ok()) return s;
  Result<FileInfo> info = file_.stat();
  if (!info.ok()) return Status(info.status()).about(scratch_);
  prepared_ = true;
  return info;
}

Outcome FileReplacement::commit() {
  Status s = prepared_ ? Status::Ok() : flush();
  if (s.ok() && !prepared_) s = file_.sync().about(scratch_);
  if (!s.ok()) return Outcome::NotDone(s);
  file_.reset();
  s = fs_.rename(scratch_, target_);
  if (!s.ok()) return Outcome::NotDone(s);
  created_ = false;
  // From here on the change is made; what is left makes it survive a power cut.
  s = syncFolder(fs_);
  if (!s.ok()) return Outcome::NotDurable(s);
  return Outcome::Done();
}

}  // namespace quorvan
