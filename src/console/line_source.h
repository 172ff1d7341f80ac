// Where console input comes from: the terminal in the program, a script in
// the tests. Input arrives a line at a time, as a terminal delivers it, in
// pieces of bounded size, so a line of any length passes through a fixed
// amount of memory.
#pragma once

#include <cstddef>
#include <string>

namespace quorvan {

class LineSource {
 public:
  virtual ~LineSource() = default;

  // Copies the next piece of input into `buffer`: at most `capacity` bytes,
  // ending early just after a line end. A longer line comes in several pieces;
  // the input's last line may lack its line end. Returns the number of bytes,
  // 0 at the end of input.
  virtual size_t read(char* buffer, size_t capacity) = 0;

  // Drops the rest of the line whose first pieces were delivered, and on a
  // terminal whatever the operator has typed ahead. A pipe or file keeps its
  // later lines, so a session can be scripted.
  virtual void discardTypedAhead() = 0;

  // Turns off the echo of typed characters (the line end still moves to the
  // next line) until showTyping. Only a terminal echoes.
  virtual void hideTyping() = 0;
  virtual void showTyping() = 0;
};

// Reads one whole line, line end dropped, keeping its first `capacity` bytes
// in `line` (the rest is read and dropped). False at the end of input with
// nothing read.
bool readBoundedLine(LineSource& in, std::string& line, size_t capacity);

}  // namespace quorvan
