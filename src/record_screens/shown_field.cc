#include "record_screens/shown_field.h"

#include <cstdio>

#include "register/control_bytes.h"

namespace quorvan {

namespace {

void appendEscape(std::string& out, unsigned char c) {
  char esc[5];
  std::snprintf(esc, sizeof esc, "\\x%02x", c);
  out += esc;
}

// Whether the piece at text[i] is shown escaped: a tab is shown as it is.
bool escaped(std::string_view text, size_t i, const TextPiece& piece) { return piece.steers && text[i] != '\t'; }

}  // namespace

std::string shownField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const TextPiece piece = pieceAt(text, i);
    if (escaped(text, i, piece)) {
      for (size_t k = 0; k < piece.length; ++k) appendEscape(out, static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text, i, piece.length);
    }
    i += piece.length;
  }
  return out;
}

void writeField(Console& con, std::string_view text) {
  // Most fields hold nothing to escape: those are written as they are.
  for (size_t i = 0; i < text.size();) {
    const TextPiece piece = pieceAt(text, i);
    if (escaped(text, i, piece)) {
      con.write(shownField(text));
      return;
    }
    i += piece.length;
  }
  con.write(text);
}

}  // namespace quorvan
