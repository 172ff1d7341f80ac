// A stored field as the program's screens show it: a register may hold any
// bytes, and none of them may steer the operator's terminal.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace quorvan {

// `text` with every C0 control byte but tab, DEL, every C1 control (U+0080
// to U+009F in UTF-8, two bytes) and every lone byte 0x80 to 0x9F (not part
// of a UTF-8 sequence; a C1 control to an 8-bit terminal) written as one
// \xHH a byte; every other byte, tabs and other bytes that are not UTF-8
// included, as it is.
std::string shownField(std::string_view text);

// Writes shownField(text).
void writeField(Console& con, std::string_view text);

}  // namespace quorvan
