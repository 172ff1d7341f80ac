// The bytes of a stored field that could steer a terminal: a register may
// hold any bytes, and what shows a field must not pass these on as they are.
// One rule for every screen and report: C0 controls, DEL, C1 controls in
// UTF-8, and lone bytes 0x80 to 0x9F (a C1 control to an 8-bit terminal).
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

// The length of the valid UTF-8 sequence that starts at text[i] (1 for
// ASCII), or 0 when none does: overlong forms, surrogates and code points
// past U+10FFFF are not valid.
inline size_t utf8SequenceAt(std::string_view text, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const auto cont = [&](size_t k) { return i + k < text.size() && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// What starts at text[i], for what shows text a piece at a time from its
// start: a character (a whole UTF-8 sequence) or a lone byte, and whether a
// terminal could take it for a control, to be shown as \xHH a byte: a C0
// control byte or DEL (tab too: the caller decides on it), a C1 control in
// UTF-8, or a lone byte 0x80 to 0x9F. Every other piece is shown as it is.
struct TextPiece {
  size_t length = 1;
  bool steers = false;
};
inline TextPiece pieceAt(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return {1, isControlByte(text[i])};
  const size_t n = utf8SequenceAt(text, i);
  if (n > 0) return {n, isC1ControlAt(text, i)};
  return {1, c <= 0x9F};
}

}  // namespace quorvan
