// The bytes that end a typed word: blank, tab, line feed, carriage return,
// vertical tab and form feed. A token read skips them and stops at them.
#pragma once

namespace quorvan {

inline constexpr bool isTokenBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

}  // namespace quorvan
