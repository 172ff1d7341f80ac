/*
 * Reads and writes fixed-width text fields in place: recordImage starts from a zeroed record and
 * carries each field's text over through fieldText and storeField.
 */
#include "register/student_record.h"

#include <cstring>

#include "register/fields.h"

namespace quorvan {

std::string_view fieldText(const char* field, size_t width) {
  const void* zero = std::memchr(field, 0, width);
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : width;
  return {field, n};
}

void storeField(char* field, size_t width, std::string_view text) {
  const std::string_view stored = storedText(text, width);
  std::memcpy(field, stored.data(), stored.size());
  std::memset(field + stored.size(), 0, width - stored.size());
}

studentRecord recordImage(const studentRecord& r) {
  studentRecord image{};
  const auto* from = reinterpret_cast<const char*>(&r);
  auto* to = reinterpret_cast<char*>(&image);
  // A 15-byte field without a zero reads as 15 bytes but is stored as at most 14 and a zero.
  for (const Field& f : kFields) storeField(to + f.offset, f.width, fieldText(from, f));
  return image;
}

}  // namespace quorvan
