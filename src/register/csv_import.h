// Reading records from a CSV file (RFC 4180) with the export's header row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "register/student_record.h"

namespace quorvan {

struct CsvImport {
  std::vector<studentRecord> records;
  // One message per fault, each starting "line N: ". Nothing may be imported
  // unless this is empty.
  std::vector<std::string> errors;
};

// Parses and validates the whole text. Columns are matched by header name,
// in any order; missing columns are empty. A row is refused for a field longer
// than its capacity, a line end or zero byte in a field, a blank in a token
// field (ID, Roll No., Phone No.), or a wrong number of columns.
CsvImport parseCsvImport(std::string_view text);

}  // namespace quorvan
