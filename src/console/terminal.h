// The real console binding: standard input as a LineSource. A terminal is
// told apart from a pipe or file with isatty.
#pragma once

#include <string>

#include "console/line_source.h"

namespace quorvan {

class TerminalInput final : public LineSource {
 public:
  explicit TerminalInput(int fd = 0);
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;
  ~TerminalInput() override;

  bool readLine(std::string& line, bool echo) override;
  void discardTypedAhead() override;

 private:
  bool readHidden(std::string& line);
  bool readVisible(std::string& line);

  int fd_;
  bool isTerminal_;
  std::string buffered_;  // bytes read past the last delivered line (pipes only)
  bool eof_ = false;
};

}  // namespace quorvan
