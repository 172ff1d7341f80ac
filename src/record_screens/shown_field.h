// A stored field as the program's screens show it: a register may hold any
// bytes, and none of them may steer the operator's terminal.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

namespace quorvan {

// `text` with every C0 control byte but tab, DEL, and every C1 control
// (U+0080 to U+009F in UTF-8, two bytes) written as one \xHH a byte; every
// other byte, tabs and text that is not UTF-8 included, as it is.
std::string shownField(std::string_view text);

// Writes shownField(text).
void writeField(Console& con, std::string_view text);

}  // namespace quorvan
