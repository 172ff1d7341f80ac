// A record as a row of the table "records" and back: its fields' text in the
// columns' order (record_columns.h), and its whole image only when that text
// does not make it (bytes past a field's zero, a field without one, left by
// an earlier version), so a record goes into the database and comes back
// without a byte changed.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "base/status.h"
#include "register/fields.h"
#include "register/student_record.h"

namespace quorvan {

struct RecordRow {
  std::array<std::string_view, kFields.size()> fields;  // views into the image given
  std::optional<std::string_view> image;                // the whole image, or nothing
};

// The row of the record whose 200 bytes are at `image` (which must outlive
// the row).
RecordRow rowOfImage(const char* image);
inline RecordRow rowOf(const studentRecord& r) { return rowOfImage(reinterpret_cast<const char*>(&r)); }

// The record a row holds: its image when it has one, else its fields' text
// with zeros after each. A field longer than its column's capacity or an
// image of another size is damage (kDamaged), naming the record.
Result<studentRecord> recordOfRow(uint64_t place, std::span<const std::string_view> fields,
                                  std::optional<std::string_view> image);

}  // namespace quorvan
