// A record is 200 bytes of eight fixed-width text fields, laid end to end.
// Each field holds its text followed by a zero byte; the bytes after the zero
// mean nothing. A field read from a damaged file may lack the zero: its text is
// then the whole width.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvan {

struct studentRecord {
  char id[15];
  char fullName[30];
  char className[10];
  char branch[35];
  char address[50];
  char email[30];
  char rollNo[15];
  char phoneNo[15];
};

inline constexpr size_t kRecordSize = 200;
static_assert(sizeof(studentRecord) == kRecordSize, "a record is exactly 200 bytes");

// The field's text: up to its zero byte, or its whole width if it has none.
std::string_view fieldText(const char* field, size_t width);

template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return fieldText(field, N);
}

// The part of `text` that a field `width` bytes wide stores: at most
// width - 1 bytes, never ending inside a UTF-8 multi-byte character (a cut
// landing inside one backs up to its lead byte; bytes that are not UTF-8 are
// cut where they fall). A name typed to look a record up is cut the same way,
// so it is compared as it would have been stored. Inline: a scan cuts the
// name it compares for every record.
inline std::string_view storedText(std::string_view text, size_t width) {
  const size_t cap = width - 1;
  if (text.size() <= cap) return text;
  const auto continuation = [&](size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  size_t n = cap;
  for (int back = 0; back < 3 && n > 0 && continuation(n); ++back) --n;
  const bool leadByte = (static_cast<unsigned char>(text[n]) & 0xC0) == 0xC0;
  return text.substr(0, n < cap && leadByte ? n : cap);
}

// Stores `text` in a field: storedText, followed by zeros to the field's end.
void storeField(char* field, size_t width, std::string_view text);

template <size_t N>
void storeField(char (&field)[N], std::string_view text) {
  storeField(field, N, text);
}

// The image a record is written as: every field's text, cut to fit where it has
// no terminating zero, with zeros after it, so no leftover bytes reach the file.
studentRecord recordImage(const studentRecord& r);

}  // namespace quorvan
