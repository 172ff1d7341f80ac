#include "record_screens/shown_field.h"

#include <cstdio>

#include "register/control_bytes.h"

namespace quorvan {

namespace {

bool isC0OrDelete(unsigned char c) { return c != '\t' && isControlByte(static_cast<char>(c)); }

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
    } else if (isC1ControlAt(text, i)) {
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
    if (isC0OrDelete(c) || isC1ControlAt(text, i)) {
      con.write(shownField(text));
      return;
    }
  }
  con.write(text);
}

}  // namespace quorvan
