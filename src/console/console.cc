/*
 * Reads keys, words, lines and numbers from one buffer of input, and writes text to the output.
 * The bytes from pos_ to length_ are still unread; fill() makes sure there is one before a read
 * begins, and more() brings the next piece when a word or line runs past the end. Input is wiped
 * from the buffer before it is dropped or overwritten.
 */
#include "console/console.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/token_blank.h"

namespace quorvan {

Console::~Console() { wipePending(); }

void Console::newlines(int count) {
  for (int i = 0; i < count; ++i) out_ << '\n';
}

void Console::clearScreen() {
  // Cursor home, then erase the display.
  out_ << "\033[H\033[2J";
  out_.flush();
}

void Console::flushInput() {
  wipePending();
  length_ = 0;
  pos_ = 0;
  in_.discardTypedAhead();
}

void Console::wipeConsumed() {
  if (pos_ > 0) explicit_bzero(piece_.data(), pos_);
}

void Console::wipePending() {
  if (length_ > 0) explicit_bzero(piece_.data(), length_);
}

// Flushes first, so a prompt is visible before the program waits. Once the input has ended, later
// calls return false without reading again.
bool Console::fill() {
  out_.flush();
  if (hasPending()) return true;
  if (ended_) return false;
  if (!more()) {
    ended_ = true;
    return false;
  }
  return true;
}

// Wipes before reading, since a shorter piece would leave the end of the old one in the buffer.
bool Console::more() {
  wipePending();
  pos_ = 0;
  length_ = in_.read(piece_.data(), piece_.size());
  return length_ > 0;
}

// Input beyond the capacity is consumed but not kept, so the rest of a long word or line does not
// turn up in the next read.
void Console::keep(std::string& to, size_t from, size_t capacity) const {
  const size_t room = capacity > to.size() ? capacity - to.size() : 0;
  to.append(piece_.data() + from, std::min(pos_ - from, room));
}

bool Console::waitKey() {
  if (!fill()) return false;
  ++pos_;
  return true;
}

void Console::delay(int ms) {
  out_.flush();
  if (ms > 0) clock_.sleepFor(ms);
}

bool Console::readToken(std::string& word, size_t capacity) {
  for (;;) {
    if (!fill()) return false;
    if (!isTokenBlank(peek())) break;
    ++pos_;
  }
  word.clear();
  // Room for all that is kept: growing would leave copies behind unwiped.
  word.reserve(capacity);
  for (;;) {
    const size_t start = pos_;
    while (hasPending() && !isTokenBlank(peek())) ++pos_;
    keep(word, start, capacity);
    // Unread bytes mean the word stopped at a blank, which stays in the buffer; otherwise it may
    // go on in the next piece.
    if (hasPending() || !more()) return true;
  }
}

LineRead Console::readLine(std::string& text, size_t capacity) {
  if (!fill()) return LineRead::kEnd;
  // The line feed is left unread here, as it is after a line with text.
  if (peek() == '\n') return LineRead::kEmpty;
  text.clear();
  text.reserve(capacity);
  for (;;) {
    const size_t start = pos_;
    const void* end = std::memchr(piece_.data() + pos_, '\n', length_ - pos_);
    pos_ = end ? static_cast<size_t>(static_cast<const char*>(end) - piece_.data()) : length_;
    keep(text, start, capacity);
    if (hasPending() || !more()) return LineRead::kText;
  }
}

NumberRead Console::readNumber(int& value) {
  for (;;) {
    if (!fill()) return NumberRead::kEnd;
    if (!isTokenBlank(peek())) break;
    ++pos_;
  }
  bool negative = false;
  if (peek() == '+' || peek() == '-') {
    negative = peek() == '-';
    ++pos_;
  }
  long long magnitude = 0;
  bool digits = false;
  while (pendingOrMore() && peek() >= '0' && peek() <= '9') {
    digits = true;
    // Once past the range of an int the magnitude stops growing, and stays
    // past it: the check below refuses it.
    if (magnitude <= INT_MAX + 1LL) magnitude = magnitude * 10 + (peek() - '0');
    ++pos_;
  }
  if (!digits) return NumberRead::kInvalid;
  const long long signedValue = negative ? -magnitude : magnitude;
  // The magnitude may reach 2147483648, which fits only with a minus sign.
  if (signedValue > INT_MAX || signedValue < INT_MIN) return NumberRead::kInvalid;
  value = static_cast<int>(signedValue);
  return NumberRead::kNumber;
}

}  // namespace quorvan
