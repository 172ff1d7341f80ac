/*
 * Derives the table's columns from kFields, in the order of the fields.
 */
#include "store/record_columns.h"

#include "register/fields.h"

namespace quorvan {

std::vector<TextColumn> recordColumns() {
  std::vector<TextColumn> columns;
  for (const Field& f : kFields) {
    std::string name;
    for (const char c : f.key) {
      if (c >= 'A' && c <= 'Z') {
        // So className becomes class_name.
        name += '_';
        name += static_cast<char>(c - 'A' + 'a');
      } else {
        name += c;
      }
    }
    // The last value compares addresses, so f must stay a reference; a copy would never match.
    columns.push_back({name, std::string(f.column), f.width - 1, &f == &kFullNameField});
  }
  return columns;
}

RegisterTables registerTablesIn(std::string schema) { return RegisterTables(std::move(schema), recordColumns()); }

}  // namespace quorvan
