/*
 * Walks the text one sequence at a time: the lead byte sets the length and the second byte's
 * range, and the index then jumps past the whole sequence. A refusal returns the lead's index,
 * even when a later byte is at fault.
 */
#include "database/utf8_text.h"

namespace quorvan {

std::optional<size_t> firstNonUtf8Byte(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    if (lead == 0) return i;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    // The bounds of the second byte exclude overlong forms, surrogates and
    // code points past U+10FFFF (RFC 3629's table).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    // Must come before the reads below: E2 82 at the end of the text needs 3 bytes and has 2.
    if (i + length > text.size()) return i;
    if (byte(i + 1) < low || byte(i + 1) > high) return i;
    for (size_t k = 2; k < length; ++k)
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return i;
    i += length;
  }
  return std::nullopt;
}

}  // namespace quorvan
