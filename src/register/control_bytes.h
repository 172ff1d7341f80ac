// The bytes of a stored field that could steer a terminal: a register may
// hold any bytes, and what shows a field must not pass these on as they are.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvan {

// A C0 control byte (0x00 to 0x1F) or DEL (0x7F). Tab is one too, though a
// field or a CSV may carry it.
inline bool isControlByte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == 0x7F;
}

// Whether a C1 control (U+0080 to U+009F: 0xC2 and a second byte of 0x80 to
// 0x9F in UTF-8) starts at text[i]; a terminal may act on one as on an
// escape sequence.
inline bool isC1ControlAt(std::string_view text, size_t i) {
  if (i + 1 >= text.size() || static_cast<unsigned char>(text[i]) != 0xC2) return false;
  const auto second = static_cast<unsigned char>(text[i + 1]);
  return second >= 0x80 && second <= 0x9F;
}

}  // namespace quorvan
