/*
 * Turns the single, possibly short calls of a FileSystem into whole transfers, and open
 * descriptors into owned Files. The transfer loops share one shape: ask for what is left at the
 * advanced offset, add what the call moved, and return a failing status at once, leaving in place
 * what was moved before it.
 */
#include "register/file_system.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace quorvan {

Result<File> openFile(FileSystem& fs, std::string_view name, int flags, mode_t mode) {
  Result<int> fd = fs.open(name, flags, mode);
  if (!fd.ok()) return fd.status();
  return File(fs, *fd);
}

Status readFull(FileSystem& fs, int fd, void* buf, size_t n, uint64_t offset, size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    Result<size_t> r = fs.pread(fd, p + got, n - got, offset + got);
    if (!r.ok()) return r.status();
    // The end of the file is no failure: got stays below n, and the caller has to compare the two.
    if (*r == 0) break;
    got += *r;
  }
  return Status::Ok();
}

Status writeAll(FileSystem& fs, int fd, const void* buf, size_t n, uint64_t offset) {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    Result<size_t> r = fs.pwrite(fd, p + done, n - done, offset + done);
    if (!r.ok()) return r.status();
    if (*r == 0) return Status::FromErrno("write", ENOSPC);
    done += *r;
  }
  return Status::Ok();
}

Status copyAll(FileSystem& fs, int from, uint64_t fromOffset, int to, uint64_t toOffset,
               uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    const uint64_t left = n - done;
    // At most 1 GiB a call, so 2.5 GiB takes at least three, and the count fits a 32-bit size_t.
    const size_t chunk = left > (uint64_t{1} << 30) ? size_t{1} << 30 : static_cast<size_t>(left);
    Result<size_t> r = fs.copyRange(from, fromOffset + done, to, toOffset + done, chunk);
    if (!r.ok()) return r.status();
    // The source shrank under us: nobody may do that while we hold the lock.
    if (*r == 0) return Status::Failure("copy", "the data file changed while it was copied");
    done += *r;
  }
  return Status::Ok();
}

Status syncFolder(FileSystem& fs) {
  Result<File> folder = openFile(fs, kFolder, O_RDONLY | O_DIRECTORY);
  if (!folder.ok()) return folder.status();
  return fs.fsync(folder->fd());
}

}  // namespace quorvan
