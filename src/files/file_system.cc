/*
 * Turns the single, possibly short transfers of a FileSystem into whole ones. Each loop counts the
 * bytes done and works out the next offset from that count, so no call relies on a position kept
 * by the descriptor. The first failed call ends the loop, and bytes already written stay in the
 * target.
 */
#include "files/file_system.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <string>

namespace quorvan {

Result<File> openFile(FileSystem& fs, std::string_view name, int flags, mode_t mode) {
  Result<int> fd = fs.open(name, flags, mode);
  if (!fd.ok()) return fd.status();
  return File(fs, *fd);
}

// Reaching the end early is Ok: with n = 100 and 60 bytes left in the file, the loop stops at a
// read of 0 with got = 60, so the caller must compare got with n.
Status File::readFull(void* buf, size_t n, uint64_t offset, size_t& got) const {
  got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    Result<size_t> r = fs_->pread(fd_, p + got, n - got, offset + got);
    if (!r.ok()) return r.status();
    if (*r == 0) break;
    got += *r;
  }
  return Status::Ok();
}

Status File::writeAll(const void* buf, size_t n, uint64_t offset) const {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    Result<size_t> r = fs_->pwrite(fd_, p + done, n - done, offset + done);
    if (!r.ok()) return r.status();
    if (*r == 0) return Status::FromErrno("write", ENOSPC);
    done += *r;
  }
  return Status::Ok();
}

Status File::copyFrom(const File& from, uint64_t fromOffset, uint64_t toOffset, uint64_t n) const {
  constexpr size_t kCopyChunk = size_t{1} << 30;
  constexpr size_t kBufferBytes = size_t{1} << 20;
  std::unique_ptr<char[]> buf;  // only when the files are of two file systems
  uint64_t done = 0;
  while (done < n) {
    const uint64_t left = n - done;
    Result<size_t> r = size_t{0};
    // copyRange takes two descriptors of one binding, so files of two FileSystem objects pass
    // through the buffer, even if they lie on the same disk.
    if (from.fs_ == fs_) {
      const size_t chunk = left > kCopyChunk ? kCopyChunk : static_cast<size_t>(left);
      r = fs_->copyRange(from.fd_, fromOffset + done, fd_, toOffset + done, chunk);
    } else {
      if (!buf) buf = std::make_unique_for_overwrite<char[]>(kBufferBytes);
      r = from.read(buf.get(), left > kBufferBytes ? kBufferBytes : static_cast<size_t>(left),
                    fromOffset + done);
      if (r.ok() && *r > 0) {
        Status s = writeAll(buf.get(), *r, toOffset + done);
        if (!s.ok()) return s;
      }
    }
    if (!r.ok()) return r.status();
    // The source shrank under us: nobody may do that while we hold the lock.
    if (*r == 0) return Status::Failure("copy", "the data file changed while it was copied");
    done += *r;
  }
  return Status::Ok();
}

Status syncFolder(FileSystem& fs, std::string_view name) {
  Result<File> folder = openFile(fs, name, O_RDONLY | O_DIRECTORY);
  if (!folder.ok()) return folder.status();
  return folder->sync();
}

}  // namespace quorvan
