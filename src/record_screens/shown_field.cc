#include "record_screens/shown_field.h"

#include <cstdio>

namespace quorvan {

namespace {

bool isC0OrDelete(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F.
bool startsC1(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void appendEscape(std::string& out, unsigned char c) {
  char esc[5];
  std::snprintf(esc, sizeof esc, "\\x%02x", c);
  out += esc;
}

}  // namespace

std::string shownField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isC0OrDelete(c)) {
      appendEscape(out, c);
    } else if (startsC1(text, i)) {
      appendEscape(out, c);
      appendEscape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

void writeField(Console& con, std::string_view text) {
  // Most fields hold nothing to escape: those are written as they are.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isC0OrDelete(c) || startsC1(text, i)) {
      con.write(shownField(text));
      return;
    }
  }
  con.write(text);
}

}  // namespace quorvan
