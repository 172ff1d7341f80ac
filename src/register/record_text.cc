/*
 * Turns a record into a CSV row or a JSON line by walking kFields in order, so the header, rows
 * and objects agree on field order. Each field's text comes from fieldText and passes through one
 * escaping helper: CSV keeps the bytes and at most quotes them, while JSON tests them as UTF-8.
 */
#include "register/record_text.h"

#include <cstdio>

namespace quorvan {

namespace {

// Inner quotes are doubled, so a"b becomes "a""b"; text with no comma, quote, CR or LF is returned
// bare.
std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  // Needs a non-empty `s`, as this read is unchecked; cont checks the length, so a sequence cut
  // off by the end gives 0.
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

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  char esc[8];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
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
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      ++i;
    } else if (const size_t n = utf8Length(text.substr(i)); n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      ++i;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string csvHeader() {
  std::string out;
  for (const Field& f : kFields) {
    if (!out.empty()) out += ',';
    out += f.column;
  }
  return out + "\r\n";
}

std::string csvRow(const char* record) {
  std::string out;
  for (size_t i = 0; i < kFields.size(); ++i) {
    // Tests the position, not whether `out` is empty, since an empty first field still needs its
    // comma.
    if (i > 0) out += ',';
    out += csvField(fieldText(record, kFields[i]));
  }
  return out + "\r\n";
}

std::string jsonLine(const char* record) {
  std::string out = "{";
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += kFields[i].key;
    out += "\":";
    out += jsonString(fieldText(record, kFields[i]));
  }
  return out + "}\n";
}

}  // namespace quorvan
