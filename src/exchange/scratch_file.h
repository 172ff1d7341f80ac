// An unnamed temporary file for work that does not fit in memory: it has no
// name in any folder, so nothing is left behind however the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace quorvan {

class ScratchFile final {
 public:
  // Every failure of a scratch file, or of what was read back from one, is
  // told with this what() and with "scratch file in DIR" before its reason.
  static constexpr std::string_view kFailure = "scratch file";
  // A failure of the file's contents: `reason` in the form above.
  Status failure(std::string reason) const;

  // The folder scratch files are made in: TMPDIR, or /tmp.
  static std::string folder();
  // Opens a new, empty file in folder(): unnamed where the file system
  // allows (O_TMPFILE), else named and unlinked at once. Readable and
  // writable by its owner alone. A failure is a system call's, with its
  // errno as code(), for a caller that tells it in words of its own.
  static Result<ScratchFile> open();

  // Appends all of `bytes` at the end, with write(2) at the descriptor's
  // offset (which is kept at the end); returns the offset they start at.
  Result<uint64_t> append(std::string_view bytes);
  // Writes all of `bytes` at `offset`, over bytes appended before.
  Status writeAt(uint64_t offset, std::string_view bytes);
  // Reads up to `length` bytes at `offset` into `out`; fewer only at the end.
  Result<size_t> readAt(uint64_t offset, char* out, size_t length) const;
  uint64_t size() const { return size_; }
  int fd() const { return fd_.get(); }
  // The descriptor alone, its offset at the end of what was appended.
  UniqueFd release() && { return std::move(fd_); }

 private:
  ScratchFile(UniqueFd fd, std::string folder) : fd_(std::move(fd)), folder_(std::move(folder)) {}
  Status failed(int err) const;
  UniqueFd fd_;
  std::string folder_;
  uint64_t size_ = 0;
};

}  // namespace quorvan
