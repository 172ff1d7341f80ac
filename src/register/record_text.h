// Records as text for other programs: CSV (RFC 4180) and JSON lines.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "register/student_record.h"

namespace quorvan {

struct FieldName {
  std::string_view label;  // CSV header and screen label
  std::string_view key;    // JSON key: the record type's field name
  bool token;              // filled by a token read: never holds a blank
};

// In record order, matching kFields.
inline constexpr std::array<FieldName, 8> kFieldNames{{
    {"ID", "id", true},
    {"Full Name", "fullName", false},
    {"Class", "className", false},
    {"Branch", "branch", false},
    {"Address", "address", false},
    {"Email Address", "email", false},
    {"Roll No.", "rollNo", true},
    {"Phone No.", "phoneNo", true},
}};

// "ID,Full Name,...,Phone No." with its CRLF.
std::string csvHeader();
// One record as a CSV row with its CRLF; fields quoted where needed, bytes
// carried through unchanged.
std::string csvRow(const char* record);
// One record as a JSON object on one line with its LF. Bytes that are not
// valid UTF-8 are written as \u00XX escapes of their byte value.
std::string jsonLine(const char* record);

}  // namespace quorvan
