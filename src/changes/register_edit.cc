#include "changes/register_edit.h"

#include <fcntl.h>

#include "register/data_file.h"
#include "register/fields.h"
#include "text/record_text.h"

namespace quorvan {

namespace {

bool isBlankByte(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

std::string fieldValueFault(size_t field, std::string_view value) {
  const Field& f = kFields[field];
  const std::string column(f.column);
  for (char ch : value) {
    if (ch == '\n' || ch == '\r') return column + " holds a line end";
    if (isControlByte(ch) && ch != '\t')
      return column + " holds the control byte " + escapeControls(std::string(1, ch), true);
  }
  if (value.size() > f.width - 1)
    return column + " is " + std::to_string(value.size()) + " bytes, more than its " + std::to_string(f.width - 1);
  if (!isUtf8(value)) return column + " holds bytes that are not UTF-8";
  if (f.read == FieldRead::kToken && value.find_first_of(" \t") != std::string_view::npos)
    return column + " holds a blank";
  if (&f == &kFullNameField && !value.empty() && (isBlankByte(value.front()) || isBlankByte(value.back())))
    return "a Full Name with a leading or trailing blank";
  return {};
}

studentRecord withValues(const studentRecord& record, const std::vector<FieldValue>& values) {
  studentRecord updated = recordImage(record);
  for (const FieldValue& v : values) storeField(updated, kFields[v.field], v.value);
  return updated;
}

Status editSelected(FileSystem& fs, const SelectedRecord& record, const studentRecord& updated,
                    std::string_view user) {
  // The register's own rewrite: under its lock it finds the record as it was
  // read (or refuses), journals both images, records the edit and writes the
  // new one.
  return rewriteRecord(fs, record.index, record.image, updated, user, Operation::kEdit);
}

}  // namespace quorvan
