/*
 * Walks each field up to its terminating zero, noting which kinds of bytes it meets, and then
 * turns those marks into notices. An all-zero record gets a single notice and no field is looked
 * at; a damaged field is passed over without one.
 */
#include "reading/record_notices.h"

#include <cstring>

#include "register/fields.h"
#include "text/record_text.h"

namespace quorvan {

namespace {

bool isBlankByte(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

std::vector<std::string> recordNotices(const char* record) {
  std::vector<std::string> notices;
  static const char kZeros[kRecordSize] = {};
  if (std::memcmp(record, kZeros, kRecordSize) == 0) {
    notices.emplace_back("every byte is zero");
    return notices;
  }
  for (const Field& f : kFields) {
    const char* bytes = record + f.offset;
    const void* zero = std::memchr(bytes, 0, f.width);
    if (zero == nullptr) continue;  // damage
    const std::string_view text(bytes, static_cast<size_t>(static_cast<const char*>(zero) - bytes));
    bool blank = false, high = false;
    int control = -1;
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c > ' ' && c < 0x7F) continue;  // the common case
      if (ch == '\n') {
        // Overrides a control byte found earlier, so that the whole field is skipped below.
        control = -2;  // damage
        break;
      }
      high = high || c >= 0x80;
      blank = blank || isBlankByte(ch);
      // Keeps the first control byte, the one the notice shows. A tab counts as a blank instead.
      if (isControlByte(ch) && ch != '\t' && control < 0) control = c;
    }
    if (control == -2) continue;
    const std::string column(f.column);
    if (control >= 0)
      notices.push_back(column + " has the control byte " +
                        escapeControls(std::string(1, static_cast<char>(control)), true));
    if (high && !isUtf8(text)) notices.push_back(column + " has bytes that are not UTF-8");
    if (blank && f.read == FieldRead::kToken) notices.push_back(column + " has a blank");
    // The field is recognised by its address, so kFullNameField must be the element of kFields
    // itself and not a copy.
    if (&f == &kFullNameField && !text.empty() && (isBlankByte(text.front()) || isBlankByte(text.back())))
      notices.push_back(column + " has a leading or trailing blank");
  }
  return notices;
}

}  // namespace quorvan
