#include "console/console.h"

#include <string.h>  // explicit_bzero

#include <climits>

namespace quorvan {

namespace {

bool isBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

}  // namespace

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
  pending_.clear();
  pos_ = 0;
  in_.discardTypedAhead();
}

void Console::wipeConsumed() {
  if (pos_ > 0) explicit_bzero(pending_.data(), pos_);
}

void Console::wipePending() {
  if (!pending_.empty()) explicit_bzero(pending_.data(), pending_.size());
}

bool Console::fill(bool echo) {
  out_.flush();
  if (hasPending()) return true;
  if (ended_) return false;
  wipePending();
  pos_ = 0;
  if (!in_.readLine(pending_, echo) || pending_.empty()) {
    pending_.clear();
    ended_ = true;
    return false;
  }
  return true;
}

bool Console::waitKey() {
  if (!fill()) return false;
  ++pos_;
  return true;
}

void Console::delay(int ticks) {
  out_.flush();
  if (ticks > 0) clock_.sleepFor(ticks);
}

bool Console::readToken(std::string& word, bool secret) {
  for (;;) {
    if (!fill(!secret)) return false;
    if (!isBlank(peek())) break;
    ++pos_;
  }
  const size_t start = pos_;
  while (hasPending() && !isBlank(peek())) ++pos_;
  word.assign(pending_, start, pos_ - start);
  return true;
}

LineRead Console::readLine(std::string& text) {
  if (!fill()) return LineRead::kEnd;
  const size_t end = pending_.find('\n', pos_);
  const size_t stop = end == std::string::npos ? pending_.size() : end;
  if (stop == pos_) return LineRead::kEmpty;
  text.assign(pending_, pos_, stop - pos_);
  pos_ = stop;
  return LineRead::kText;
}

NumberRead Console::readNumber(int& value) {
  for (;;) {
    if (!fill()) return NumberRead::kEnd;
    if (!isBlank(peek())) break;
    ++pos_;
  }
  bool negative = false;
  if (peek() == '+' || peek() == '-') {
    negative = peek() == '-';
    ++pos_;
  }
  long long magnitude = 0;
  bool digits = false;
  bool overflow = false;
  while (hasPending() && peek() >= '0' && peek() <= '9') {
    digits = true;
    if (magnitude <= INT_MAX + 1LL) magnitude = magnitude * 10 + (peek() - '0');
    if (magnitude > INT_MAX + 1LL) overflow = true;
    ++pos_;
  }
  if (!digits) return NumberRead::kInvalid;
  const long long signedValue = negative ? -magnitude : magnitude;
  if (overflow || signedValue > INT_MAX || signedValue < INT_MIN) return NumberRead::kInvalid;
  value = static_cast<int>(signedValue);
  return NumberRead::kNumber;
}

}  // namespace quorvan
