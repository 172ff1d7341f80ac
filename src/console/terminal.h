// The real console binding: standard input as a LineSource. A terminal is
// told apart from a pipe or file with isatty.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "console/line_source.h"

namespace quorvan {

class TerminalInput final : public LineSource {
 public:
  explicit TerminalInput(int fd = 0);
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;
  ~TerminalInput() override;

  size_t read(char* buffer, size_t capacity) override;
  void discardTypedAhead() override;
  // While typing is hidden, a signal whose default action ends or stops the
  // program first puts the terminal back as it was, then takes that effect;
  // a stopped program hides the typing again when it is continued.
  void hideTyping() override;
  void showTyping() override;

 private:
  class EchoOff;

  // Reads more of the input when everything read has been delivered.
  bool refill();

  int fd_;
  bool isTerminal_;
  // Bytes read and not yet delivered: a pipe gives more than one line at a
  // time, a terminal at most one.
  std::array<char, 4096> buffered_{};
  size_t start_ = 0;
  size_t end_ = 0;
  bool midLine_ = false;  // the last piece delivered did not end its line
  bool eof_ = false;
  std::unique_ptr<EchoOff> echoOff_;  // set while typing is hidden
};

}  // namespace quorvan
