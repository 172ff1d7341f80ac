// A record is 200 bytes of eight fixed-width text fields, laid end to end.
// Each field holds its text followed by a zero byte; the bytes after the zero
// mean nothing. A field read from a damaged file may lack the zero: its text is
// then the whole width.
#pragma once

#include <array>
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

// One field's place in the record.
struct FieldSpec {
  size_t offset;
  size_t width;
};

inline constexpr FieldSpec kIdField{0, 15};
inline constexpr FieldSpec kFullNameField{15, 30};
inline constexpr std::array<FieldSpec, 8> kFields{{
    {0, 15}, {15, 30}, {45, 10}, {55, 35}, {90, 50}, {140, 30}, {170, 15}, {185, 15}}};

// The field's text: up to its zero byte, or its whole width if it has none.
std::string_view fieldText(const char* field, size_t width);

template <size_t N>
std::string_view fieldText(const char (&field)[N]) {
  return fieldText(field, N);
}

// Stores `text` in a field: at most width - 1 bytes, never ending inside a UTF-8
// multi-byte character, followed by zeros to the field's end.
void storeField(char* field, size_t width, std::string_view text);

template <size_t N>
void storeField(char (&field)[N], std::string_view text) {
  storeField(field, N, text);
}

// The image a record is written as: every field's text, cut to fit where it has
// no terminating zero, with zeros after it, so no leftover bytes reach the file.
studentRecord recordImage(const studentRecord& r);

// Whether a record's Full Name is the typed name, byte for byte. Inline: a
// scan calls it for every record of the file.
inline bool nameMatches(const char* recordBytes, std::string_view name) {
  const char* field = recordBytes + kFullNameField.offset;
  // A name as long as the field could only equal a damaged field without its
  // zero, and a typed name of 30 bytes or more never matches.
  if (name.size() >= kFullNameField.width) return false;
  if (name.empty()) return field[0] == '\0';
  // The first byte settles almost every record of a scan cheaply.
  return field[0] == name[0] && field[name.size()] == '\0' &&
         __builtin_memcmp(field, name.data(), name.size()) == 0;
}

}  // namespace quorvan
