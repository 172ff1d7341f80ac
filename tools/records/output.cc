/*
 * Gathers report text and writes it out once 256 KiB are held; the caller must end with flush(),
 * or the last part stays in memory.
 */
#include "output.h"

#include <unistd.h>

#include <cerrno>

namespace quorvan::records {

namespace {

constexpr size_t kBlock = 256 * 1024;

}  // namespace

Status Output::add(std::string_view text) {
  buffer_ += text;
  return flushIfFull();
}

Status Output::flushIfFull() { return buffer_.size() >= kBlock ? flush() : Status::Ok(); }

Status Output::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      // Dropped, so a later flush does not send the failed text again.
      buffer_.clear();
      return Status::FromErrno("write", err);
    }
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
  return Status::Ok();
}

}  // namespace quorvan::records
