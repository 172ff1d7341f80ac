// Records as text for other programs and for people: CSV (RFC 4180), JSON
// lines, and escapes that keep a field's control bytes off a terminal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "register/control_bytes.h"
#include "register/fields.h"

namespace quorvan {

// The field a command-line name (id, name, class, ...) stands for.
std::optional<size_t> fieldByOption(std::string_view option);

// The text with every control byte and every C1 control written as \xHH,
// one a byte (tabs too when `tabs`), so it can go to a terminal.
std::string escapeControls(std::string_view text, bool tabs);

// "ID,Full Name,...,Phone No." with its CRLF; with `numbered`, a first column
// "Record".
void appendCsvHeader(std::string& out, bool numbered);
// One record as a CSV row with its CRLF; fields quoted where needed, bytes
// carried through unchanged. A record whose fields are all empty quotes its
// first field, so the row does not read back as a blank line. `number` (from
// 1) goes first when given.
void appendCsvRow(std::string& out, const char* record, std::optional<uint64_t> number = {});
// One record as a JSON object on one line with its LF, the record number
// first when given. Bytes that are not valid UTF-8 are written as \u00XX
// escapes of their byte value.
void appendJsonLine(std::string& out, const char* record, std::optional<uint64_t> number = {});
// One CSV field, quoted when it holds a comma, a quote or a line end.
void appendCsvField(std::string& out, std::string_view text);
// A JSON string with its quotes.
void appendJsonString(std::string& out, std::string_view text);

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8Length(std::string_view s);
// Whether all of `s` is valid UTF-8.
bool isUtf8(std::string_view s);

}  // namespace quorvan
