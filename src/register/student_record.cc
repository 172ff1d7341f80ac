#include "register/student_record.h"

#include <cstring>

#include "register/fields.h"

namespace quorvan {

std::string_view fieldText(const char* field, size_t width) {
  const void* zero = std::memchr(field, 0, width);
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : width;
  return {field, n};
}

namespace {

bool isContinuationByte(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// The longest prefix of `text` of at most `cap` bytes that does not split a
// UTF-8 character: a cut landing inside a character backs up to its lead byte.
// Bytes that are not UTF-8 are cut where they fall.
size_t fittingLength(std::string_view text, size_t cap) {
  if (text.size() <= cap) return text.size();
  size_t n = cap;
  for (int back = 0; back < 3 && n > 0 && isContinuationByte(text[n]); ++back) --n;
  const bool leadByte = (static_cast<unsigned char>(text[n]) & 0xC0) == 0xC0;
  return n < cap && leadByte ? n : cap;
}

}  // namespace

void storeField(char* field, size_t width, std::string_view text) {
  const size_t n = fittingLength(text, width - 1);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, width - n);
}

studentRecord recordImage(const studentRecord& r) {
  studentRecord image{};
  const auto* from = reinterpret_cast<const char*>(&r);
  auto* to = reinterpret_cast<char*>(&image);
  for (const Field& f : kFields) storeField(to + f.offset, f.width, fieldText(from, f));
  return image;
}

}  // namespace quorvan
