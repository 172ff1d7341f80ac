// An unnamed temporary file for work that does not fit in memory: it has no
// name in any folder, so nothing is left behind however the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace quorvan {

class ScratchFile final {
 public:
  // Opens a new, empty file in TMPDIR (or /tmp): unnamed where the file
  // system allows (O_TMPFILE), else named and unlinked at once. Readable and
  // writable by its owner alone.
  static Result<ScratchFile> open();

  // Appends all of `bytes` at the end; returns the offset they start at.
  Result<uint64_t> append(std::string_view bytes);
  // Reads up to `length` bytes at `offset` into `out`; fewer only at the end.
  Result<size_t> readAt(uint64_t offset, char* out, size_t length) const;
  uint64_t size() const { return size_; }
  int fd() const { return fd_.get(); }
  // The descriptor, for a reader of the whole file (at the offset last set).
  UniqueFd release() && { return std::move(fd_); }

 private:
  explicit ScratchFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  uint64_t size_ = 0;
};

}  // namespace quorvan
