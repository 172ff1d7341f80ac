/*
 * Turns field text into CSV fields, JSON strings and hex-escaped text. Escaping works on the
 * pieces that pieceAt finds, each with a length and a mark for whether it steers a terminal; a
 * steering piece is written out byte by byte as hex. The functions share no state, so they can be
 * called in any order.
 */
#include "text/record_text.h"

#include <cstdio>

namespace quorvan {

namespace {

void appendHexEscape(std::string& out, const char* form, unsigned char c) {
  char esc[8];
  std::snprintf(esc, sizeof esc, form, c);
  out += esc;
}

// Whether a byte of the text could steer a terminal.
bool steersSomewhere(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const TextPiece piece = pieceAt(text, i);
    if (piece.steers) return true;
    i += piece.length;
  }
  return false;
}

}  // namespace

void appendCsvField(std::string& out, std::string_view text, bool terminal) {
  if (terminal && steersSomewhere(text)) {
    // The text is escaped once and passed on with `terminal` off, so the call goes one level deep.
    // Line ends are hex escapes by then and need no quotes, but a comma or a quote still does.
    appendCsvField(out, escapeControls(text, true));
    return;
  }
  // A plain loop: fields are short, and a search per special byte costs more.
  bool quote = false;
  for (char ch : text) quote |= ch == ',' || ch == '"' || ch == '\r' || ch == '\n';
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  size_t from = 0;
  // Each turn copies up to and including a quote, then adds a second one: a"b becomes "a""b".
  for (size_t q; (q = text.find('"', from)) != std::string_view::npos; from = q + 1) {
    out.append(text, from, q + 1 - from);
    out += '"';
  }
  out.append(text, from);
  out += '"';
}

std::optional<size_t> fieldByOption(std::string_view option) {
  for (size_t f = 0; f < kFields.size(); ++f)
    if (kFields[f].option == option) return f;
  return std::nullopt;
}

std::string escapeControls(std::string_view text, bool tabs) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const TextPiece piece = pieceAt(text, i);
    if (piece.steers && (tabs || text[i] != '\t')) {
      for (size_t k = 0; k < piece.length; ++k)
        appendHexEscape(out, "\\x%02x", static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text, i, piece.length);
    }
    i += piece.length;
  }
  return out;
}

// An empty text and an invalid start both give 0, so a caller that steps by the result must handle
// 0 itself or it would never move on.
size_t utf8Length(std::string_view s) { return s.empty() ? 0 : utf8SequenceAt(s, 0); }

bool isUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8Length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void appendJsonString(std::string& out, std::string_view text, bool terminal) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // This comes before JSON's own escapes, so for a terminal a steering line feed is written
    // \x0a, not \n. Printable ASCII skips the lookup.
    if (terminal && (c < 0x20 || c >= 0x7F)) {
      const TextPiece piece = pieceAt(text, i);
      if (piece.steers) {
        for (size_t k = 0; k < piece.length; ++k)
          appendHexEscape(out, "\\x%02x", static_cast<unsigned char>(text[i + k]));
        i += piece.length;
        continue;
      }
    }
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
      ++i;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c < 0x80) {
      appendHexEscape(out, "\\u%04x", c);
      ++i;
    } else if (const size_t n = utf8Length(text.substr(i)); n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      appendHexEscape(out, "\\u%04x", c);
      ++i;
    }
  }
  out += '"';
}

}  // namespace quorvan
