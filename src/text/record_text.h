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

// The text with every byte a terminal could take for a control (see
// register/control_bytes.h: C0 controls, DEL, C1 controls in UTF-8, lone
// bytes 0x80 to 0x9F) written as \xHH, one a byte (tabs too when `tabs`),
// so it can go to a terminal; every other byte as it is.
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
// One CSV field, quoted when it holds a comma, a quote or a line end. For a
// `terminal`, every byte that could steer it (as escapeControls tells them,
// tabs and line ends too) is written as \xHH first; otherwise every byte as
// stored.
void appendCsvField(std::string& out, std::string_view text, bool terminal = false);
// A JSON string with its quotes. For a `terminal`, every byte that could
// steer it is written as \xHH, in place of JSON's own escape for it.
void appendJsonString(std::string& out, std::string_view text, bool terminal = false);

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8Length(std::string_view s);
// Whether all of `s` is valid UTF-8.
bool isUtf8(std::string_view s);

}  // namespace quorvan
