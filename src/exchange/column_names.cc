/*
 * Matches headers to the columns of kFields with blanks trimmed and ASCII case folded, and lists
 * those same columns for messages, so the list follows the table.
 */
#include "exchange/column_names.h"

#include "register/fields.h"

namespace quorvan {

namespace {

std::string_view trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  // Blanks alone leave no start, and substr would throw on npos.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

// The column names are ASCII, so ASCII case is all there is to ignore.
bool sameName(std::string_view header, std::string_view name) {
  header = trimmed(header);
  // Equal sizes keep the loop, which runs to the name's length, inside the header.
  if (header.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (lower(header[i]) != lower(name[i])) return false;
  return true;
}

}  // namespace

std::optional<size_t> fieldByColumn(std::string_view header) {
  for (size_t f = 0; f < kFields.size(); ++f)
    if (sameName(header, kFields[f].column)) return f;
  return std::nullopt;
}

bool isRecordColumn(std::string_view header) { return sameName(header, "Record"); }

std::string acceptedColumns() {
  std::string list = "accepted columns: ";
  for (size_t f = 0; f < kFields.size(); ++f) {
    if (f > 0) list += ", ";
    list += kFields[f].column;
  }
  return list;
}

std::string counted(uint64_t n, std::string_view noun) {
  // Only an "s" is added, so the noun must form its plural that way; 0 gives "0 columns".
  return std::to_string(n) + " " + std::string(noun) + (n == 1 ? "" : "s");
}

}  // namespace quorvan
