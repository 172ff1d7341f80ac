// The console every screen talks to: text out, the three kinds of read, and
// the pauses. It keeps the pending input, the unread rest of the line most
// recently delivered (line end included).
//
// End of input: every read and wait returns false (or kEnd) once input has
// ended, and the screens then go straight back out; `inputEnded` tells why.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "console/line_source.h"

namespace quorvan {

enum class LineRead {
  kText,   // text was taken
  kEmpty,  // the operator pressed Enter at once: nothing taken
  kEnd,    // input ended
};

enum class NumberRead { kNumber, kInvalid, kEnd };

class Console final {
 public:
  Console(LineSource& in, std::ostream& out, Clock& clock) : in_(in), out_(out), clock_(clock) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  void write(std::string_view text) { out_ << text; }
  // Makes what was written visible now (reads and waits do so anyway).
  void flush() { out_.flush(); }
  // Writes `count` line feeds.
  void newlines(int count);

  // Blanks the window and puts the cursor at the top left.
  void clearScreen();
  // Discards the pending input and whatever a terminal holds typed ahead.
  void flushInput();
  // Reads and drops one character, waiting for a line if none is pending.
  [[nodiscard]] bool waitKey();
  // Waits `ticks` milliseconds.
  void delay(int ticks);
  CalendarDate today() { return clock_.today(); }

  // Skips blanks, tabs and line ends, then takes the whole word; the blank or
  // line end after it stays pending. `secret` reads new lines without echo.
  [[nodiscard]] bool readToken(std::string& word, bool secret = false);
  // Takes the rest of the line, not its line end. On an empty line nothing is
  // taken and `text` is left as it was.
  [[nodiscard]] LineRead readLine(std::string& text);
  // Skips blanks, tabs and line ends, then an optional sign and digits. A value
  // outside the range of int is invalid; the rest of the line stays pending.
  [[nodiscard]] NumberRead readNumber(int& value);

  bool inputEnded() const { return ended_; }
  // Overwrites what has been read of the current line (a password, say), so
  // it does not linger in memory; what is still pending stays as it is.
  void wipeConsumed();

 private:
  // Makes sure a character is pending, reading a new line if needed.
  bool fill(bool echo = true);
  // Overwrites the whole current line.
  void wipePending();
  char peek() const { return pending_[pos_]; }
  bool hasPending() const { return pos_ < pending_.size(); }

  LineSource& in_;
  std::ostream& out_;
  Clock& clock_;
  std::string pending_;
  size_t pos_ = 0;
  bool ended_ = false;
};

}  // namespace quorvan
