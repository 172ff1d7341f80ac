// A record's fields as text for other programs and for people: CSV fields
// (RFC 4180), JSON strings, and escapes that keep a field's control bytes off
// a terminal. Whole rows are laid out by exchange/record_format.h.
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
