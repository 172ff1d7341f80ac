// The console every screen talks to: text out, the three kinds of read, and
// the pauses. It keeps the pending input, the unread rest of the piece of a
// line most recently delivered (line end included), in a buffer of fixed
// size: a read goes on through the pieces of its line and keeps no more than
// its destination's capacity, so a line of any length takes time in
// proportion to its length and no memory beyond that.
//
// End of input: every read and wait returns false (or kEnd) once input has
// ended, and the screens then go straight back out; `inputEnded` tells why.
#pragma once

#include <array>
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
  // Waits `ms` milliseconds.
  void delay(int ms);
  CalendarDate today() { return clock_.today(); }

  // Skips blanks, tabs and line ends (isTokenBlank), then takes the whole
  // word, keeping its first `capacity` bytes in `word`; the blank or line end
  // after it stays pending.
  [[nodiscard]] bool readToken(std::string& word, size_t capacity);
  // Takes the rest of the line, not its line end, keeping its first
  // `capacity` bytes in `text`. On an empty line nothing is taken and `text`
  // is left as it was.
  [[nodiscard]] LineRead readLine(std::string& text, size_t capacity);
  // Skips blanks, tabs and line ends, then an optional sign and digits. A value
  // outside the range of int is invalid; the rest of the line stays pending.
  [[nodiscard]] NumberRead readNumber(int& value);

  bool inputEnded() const { return ended_; }
  // Overwrites what has been read of the current piece (a password, say), so
  // it does not linger in memory; what is still pending stays as it is.
  void wipeConsumed();

  // Typing is not echoed from hideTyping to showTyping (the line end still
  // is); see HiddenTyping.
  void hideTyping() { in_.hideTyping(); }
  void showTyping() { in_.showTyping(); }

 private:
  static constexpr size_t kPieceBytes = 4096;

  // Makes sure a character is pending, reading a new line if needed.
  bool fill();
  // With nothing pending, reads on into the line the last piece was part of
  // (one that did not end with a line end). False at the end of input, which
  // the next fill then reports.
  bool more();
  bool pendingOrMore() { return hasPending() || more(); }
  // Overwrites the whole current piece.
  void wipePending();
  char peek() const { return piece_[pos_]; }
  bool hasPending() const { return pos_ < length_; }
  // Appends pending bytes [from, pos_) to `to`, up to `capacity` in all.
  void keep(std::string& to, size_t from, size_t capacity) const;

  LineSource& in_;
  std::ostream& out_;
  Clock& clock_;
  std::array<char, kPieceBytes> piece_{};
  size_t length_ = 0;
  size_t pos_ = 0;
  bool ended_ = false;
};

// Typing stays hidden for the lifetime of this guard: echo goes off when it
// is made, before the prompt that asks for a password is written, and comes
// back when it goes.
class HiddenTyping final {
 public:
  explicit HiddenTyping(Console& console) : console_(console) { console_.hideTyping(); }
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;
  ~HiddenTyping() { console_.showTyping(); }

 private:
  Console& console_;
};

}  // namespace quorvan
