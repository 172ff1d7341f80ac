#include "store/record_rows.h"

#include <cstring>
#include <string>

namespace quorvan {

RecordRow rowOfImage(const char* image) {
  RecordRow row;
  studentRecord rebuilt{};
  char* out = reinterpret_cast<char*>(&rebuilt);
  for (size_t i = 0; i < kFields.size(); ++i) {
    const Field& f = kFields[i];
    // A field without its zero keeps its whole width in the image only: the
    // column holds what the record shows, cut as every write cuts it.
    row.fields[i] = storedText(fieldText(image + f.offset, f.width), f.width);
    std::memcpy(out + f.offset, row.fields[i].data(), row.fields[i].size());
  }
  if (std::memcmp(out, image, kRecordSize) != 0) row.image = std::string_view(image, kRecordSize);
  return row;
}

Result<studentRecord> recordOfRow(uint64_t place, std::span<const std::string_view> fields,
                                  std::optional<std::string_view> image) {
  studentRecord r{};
  auto damaged = [&](const std::string& why) {
    return Status::Failure(ErrorKind::kDamaged, "read record " + std::to_string(place),
                           "record " + std::to_string(place) + " in the database: " + why);
  };
  if (image) {
    if (image->size() != kRecordSize) return damaged("its image is not " + std::to_string(kRecordSize) + " bytes");
    std::memcpy(&r, image->data(), kRecordSize);
    return r;
  }
  if (fields.size() != kFields.size()) return damaged("it has not " + std::to_string(kFields.size()) + " fields");
  char* out = reinterpret_cast<char*>(&r);
  for (size_t i = 0; i < kFields.size(); ++i) {
    const Field& f = kFields[i];
    if (fields[i].size() >= f.width || fields[i].find('\0') != std::string_view::npos)
      return damaged("its " + std::string(f.column) + " does not fit the field");
    // An empty view may have no bytes at all to copy from.
    if (!fields[i].empty()) std::memcpy(out + f.offset, fields[i].data(), fields[i].size());
  }
  return r;
}

}  // namespace quorvan
