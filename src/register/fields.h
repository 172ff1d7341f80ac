// The eight fields of a record, in record order: where each lies, how wide it
// is, and how the forms, the list, the text formats and the import name and
// read it. Changing a width or adding a field is one line here plus the
// member of studentRecord it describes.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "register/student_record.h"

namespace quorvan {

// How an entry form reads a field.
enum class FieldRead {
  kToken,  // one word: never holds a blank; Enter alone keeps waiting
  kLine,   // the rest of the line; Enter alone keeps what the field held
           // (nothing in the add form, the old value in the re-entry form)
};

struct Field {
  size_t offset;            // from the start of the record
  size_t width;             // bytes in the record, the terminating zero included
  std::string_view prompt;  // what the entry forms ask
  FieldRead read;
  std::string_view label;   // what the record list shows before ": "
  std::string_view column;  // CSV header, import column and check messages
  std::string_view key;     // JSON key: the member's name
  std::string_view option;  // how quorvan-records names it (find --field, list --sort)
};

inline constexpr std::array<Field, 8> kFields{{
    {offsetof(studentRecord, id), sizeof(studentRecord::id),  //
     "Enter ID        :  ", FieldRead::kToken, "ID      ", "ID", "id", "id"},
    {offsetof(studentRecord, fullName), sizeof(studentRecord::fullName),  //
     "Full Name       :  ", FieldRead::kLine, "Full Name       ", "Full Name", "fullName", "name"},
    {offsetof(studentRecord, className), sizeof(studentRecord::className),  //
     "Class           :  ", FieldRead::kLine, "Class           ", "Class", "className", "class"},
    {offsetof(studentRecord, branch), sizeof(studentRecord::branch),  //
     "Branch          :  ", FieldRead::kLine, "Branch          ", "Branch", "branch", "branch"},
    {offsetof(studentRecord, address), sizeof(studentRecord::address),  //
     "Address         :  ", FieldRead::kLine, "Address         ", "Address", "address", "address"},
    {offsetof(studentRecord, email), sizeof(studentRecord::email),  //
     "Email Address   :  ", FieldRead::kLine, "Email Address   ", "Email Address", "email", "email"},
    {offsetof(studentRecord, rollNo), sizeof(studentRecord::rollNo),  //
     "Roll No.        :  ", FieldRead::kToken, "Roll No.        ", "Roll No.", "rollNo", "roll"},
    {offsetof(studentRecord, phoneNo), sizeof(studentRecord::phoneNo),  //
     "Phone No.       :  ", FieldRead::kToken, "Phone No.       ", "Phone No.", "phoneNo", "phone"},
}};

inline constexpr const Field& kIdField = kFields[0];
inline constexpr const Field& kFullNameField = kFields[1];
// Every field after the ID: what the re-entry form asks, the ID being fixed.
inline constexpr std::span<const Field> kFieldsAfterId = std::span(kFields).subspan(1);

// The fields tile the record: each starts where the one before it ends.
constexpr bool fieldsTileTheRecord() {
  size_t end = 0;
  for (const Field& f : kFields) {
    if (f.offset != end || f.width < 2) return false;
    end += f.width;
  }
  return end == kRecordSize;
}
static_assert(fieldsTileTheRecord(), "the fields lie end to end and fill the record");

// The text of `field` in the record at `record`.
inline std::string_view fieldText(const char* record, const Field& field) {
  return fieldText(record + field.offset, field.width);
}
inline std::string_view fieldText(const studentRecord& r, const Field& field) {
  return fieldText(reinterpret_cast<const char*>(&r), field);
}

// Stores `text` in `field` of `r`, as storeField does.
inline void storeField(studentRecord& r, const Field& field, std::string_view text) {
  storeField(reinterpret_cast<char*>(&r) + field.offset, field.width, text);
}

// Whether a record's Full Name is the typed name as the add form would have
// stored it, byte for byte: a name typed longer than the field is cut as
// storeField cuts it, so the name typed as it was entered finds its record.
// Inline: a scan calls it for every record of the file.
inline bool nameMatches(const char* recordBytes, std::string_view typed) {
  const std::string_view name = storedText(typed, kFullNameField.width);
  const char* field = recordBytes + kFullNameField.offset;
  if (name.empty()) return field[0] == '\0';
  // The first byte settles almost every record of a scan cheaply. The name
  // is shorter than the field, so its end lies inside it.
  return field[0] == name[0] && field[name.size()] == '\0' &&
         __builtin_memcmp(field, name.data(), name.size()) == 0;
}

}  // namespace quorvan
