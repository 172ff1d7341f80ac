// Standard output for the reports of quorvan-records: gathered into large
// writes, and every failure to write is told, so a full disk or a closed
// pipe never passes for a finished report.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvan::records {

class Output final {
 public:
  explicit Output(int fd) : fd_(fd) {}

  // The text to write; write it out with flushIfFull() or flush().
  std::string& buffer() { return buffer_; }
  Status add(std::string_view text);
  // Writes the buffer once it holds a block's worth.
  Status flushIfFull();
  Status flush();

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace quorvan::records
