/*
 * Feeds a reader from a list of texts and byte runs, at most one line per call, and makes each
 * run's bytes only as they are asked for.
 */
#include "support/generated_input.h"

#include <algorithm>
#include <cstring>

namespace quorvan::testing {

GeneratedInput& GeneratedInput::text(std::string bytes) {
  if (!bytes.empty()) parts_.push_back({std::move(bytes), 0, 0});
  return *this;
}

GeneratedInput& GeneratedInput::run(char byte, size_t count) {
  if (count > 0) parts_.push_back({"", byte, count});
  return *this;
}

size_t GeneratedInput::read(char* buffer, size_t capacity) {
  size_t n = 0;
  bool lineEnd = false;
  while (n < capacity && !lineEnd && part_ < parts_.size()) {
    const Part& p = parts_[part_];
    size_t take = std::min(partSize(p) - pos_, capacity - n);
    if (p.text.empty()) {
      // In a run of line feeds each byte is a line of its own.
      if (p.byte == '\n') take = 1;
      std::memset(buffer + n, p.byte, take);
    } else {
      const size_t lf = p.text.find('\n', pos_);
      if (lf != std::string::npos && lf - pos_ < take) take = lf - pos_ + 1;
      p.text.copy(buffer + n, take, pos_);
    }
    n += take;
    lineEnd = buffer[n - 1] == '\n';
    pos_ += take;
    if (pos_ == partSize(p)) {
      ++part_;
      pos_ = 0;
    }
  }
  // An empty read leaves midLine_ as it was.
  if (n > 0) midLine_ = !lineEnd;
  return n;
}

void GeneratedInput::discardTypedAhead() {
  char piece[4096];
  // Reads on through the unfinished line only; later lines stay.
  while (midLine_ && read(piece, sizeof piece) > 0) {
  }
  midLine_ = false;
}

}  // namespace quorvan::testing
