// Records as text for other programs: CSV (RFC 4180) and JSON lines.
#pragma once

#include <string>
#include <string_view>

#include "register/fields.h"

namespace quorvan {

// "ID,Full Name,...,Phone No." with its CRLF.
std::string csvHeader();
// One record as a CSV row with its CRLF; fields quoted where needed, bytes
// carried through unchanged.
std::string csvRow(const char* record);
// One record as a JSON object on one line with its LF. Bytes that are not
// valid UTF-8 are written as \u00XX escapes of their byte value.
std::string jsonLine(const char* record);

}  // namespace quorvan
