#include "text/record_text.h"

#include <cstdio>

namespace quorvan {

namespace {

void appendHexEscape(std::string& out, const char* form, unsigned char c) {
  char esc[8];
  std::snprintf(esc, sizeof esc, form, c);
  out += esc;
}

}  // namespace

void appendCsvField(std::string& out, std::string_view text) {
  // A plain loop: fields are short, and a search per special byte costs more.
  bool quote = false;
  for (char ch : text) quote |= ch == ',' || ch == '"' || ch == '\r' || ch == '\n';
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  size_t from = 0;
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
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (isC1ControlAt(text, i)) {
      appendHexEscape(out, "\\x%02x", static_cast<unsigned char>(ch));
      appendHexEscape(out, "\\x%02x", static_cast<unsigned char>(text[++i]));
    } else if (isControlByte(ch) && (tabs || ch != '\t')) {
      appendHexEscape(out, "\\x%02x", static_cast<unsigned char>(ch));
    } else {
      out += ch;
    }
  }
  return out;
}

size_t utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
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

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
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

void appendCsvHeader(std::string& out, bool numbered) {
  if (numbered) out += "Record,";
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (i > 0) out += ',';
    out += kFields[i].column;
  }
  out += "\r\n";
}

void appendCsvRow(std::string& out, const char* record, std::optional<uint64_t> number) {
  if (number) {
    out += std::to_string(*number);
    out += ',';
  }
  bool allEmpty = true;
  for (const Field& f : kFields) allEmpty = allEmpty && record[f.offset] == '\0';
  if (allEmpty) out += "\"\"";
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (i > 0) out += ',';
    appendCsvField(out, fieldText(record + kFields[i].offset, kFields[i].width));
  }
  out += "\r\n";
}

void appendJsonLine(std::string& out, const char* record, std::optional<uint64_t> number) {
  out += '{';
  if (number) {
    out += "\"record\":";
    out += std::to_string(*number);
    out += ',';
  }
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += kFields[i].key;
    out += "\":";
    appendJsonString(out, fieldText(record + kFields[i].offset, kFields[i].width));
  }
  out += "}\n";
}

}  // namespace quorvan
