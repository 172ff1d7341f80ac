/*
 * Reads one descriptor from opening to end of file, and gives back either all its bytes or the
 * first failure.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace quorvan {

Result<std::string> readWholeFile(const std::string& path, size_t maxBytes, struct stat* info) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Status::FromErrno("open", errno);
  if (info != nullptr && ::fstat(fd.get(), info) != 0) return Status::FromErrno("stat", errno);
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::FromErrno("read", errno);
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    // Checked after each block, so the text can pass the limit by at most 65536 bytes before it is
    // refused; exactly maxBytes is accepted.
    if (text.size() > maxBytes) return Status::Failure("read", "the file is too large");
  }
}

}  // namespace quorvan
