// How wide a table may be where it is going: a terminal's width, or what
// COLUMNS says for a table written elsewhere (a pipe, a file).
#pragma once

#include <cstddef>
#include <optional>

namespace quorvan {

// On a terminal, its width in columns as the terminal tells it (TIOCGWINSZ);
// elsewhere COLUMNS when it is set to a number; else no limit (a pager such
// as less -S, or a file, takes lines of any length).
std::optional<size_t> tableWidth(int fd);

}  // namespace quorvan
