/*
 * Keeps bytes in a temporary file with no name left in any folder, and tells every failure in one
 * form. open() makes the file, append() alone makes it longer, and writeAt() and readAt() work at
 * given offsets without moving the descriptor, so appending can go on between them.
 */
#include "exchange/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quorvan {

namespace {

std::string placeOf(const std::string& folder) { return "scratch file in " + folder; }

}  // namespace

Status ScratchFile::failed(int err) const {
  return Status::FromErrno(std::string(kFailure), err).about(placeOf(folder_));
}

Status ScratchFile::failure(std::string reason) const {
  return Status::Failure(std::string(kFailure), std::move(reason)).about(placeOf(folder_));
}

std::string ScratchFile::folder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return tmp && *tmp ? tmp : "/tmp";
}

Result<ScratchFile> ScratchFile::open() {
  const std::string dir = folder();
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // Only these errors suggest that O_TMPFILE itself is not supported; others, such as a missing
  // folder, are reported at once.
  if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/quorvan-records-XXXXXX";
    // mkostemp fills in the X's in place, so `name` is then the path to unlink.
    fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.valid()) ::unlink(name.c_str());
  }
  if (!fd.valid()) return Status::FromErrno(std::string(kFailure), errno).about(placeOf(dir));
  return ScratchFile(std::move(fd), dir);
}

Result<uint64_t> ScratchFile::append(std::string_view bytes) {
  // With 10 bytes held, appending 5 returns 10 and leaves size_ at 15.
  const uint64_t start = size_;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    done += static_cast<size_t>(n);
  }
  size_ += done;
  return start;
}

Status ScratchFile::writeAt(uint64_t offset, std::string_view bytes) {
  // With size_ 15, 5 bytes at offset 10 still fit and 6 do not.
  if (offset + bytes.size() > size_) failedPrecondition("a scratch file written past its end");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

Result<size_t> ScratchFile::readAt(uint64_t offset, char* out, size_t length) const {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_.get(), out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    // The end of the file is no failure: the caller learns of it from the shorter count.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace quorvan
