/*
 * Finds the column limit for a table from the terminal behind a descriptor, or from the
 * environment when there is none.
 */
#include "text/table_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace quorvan {

std::optional<size_t> tableWidth(int fd) {
  if (::isatty(fd) == 1) {
    struct winsize size {};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size_t{size.ws_col};
    return std::nullopt;
  }
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr || *columns == '\0') return std::nullopt;
  size_t n = 0;
  const char* end = columns + std::strlen(columns);
  // The whole value must be a number above 0: 80x, -5 and an overflowing one all mean no limit.
  const auto [ptr, ec] = std::from_chars(columns, end, n);
  if (ec != std::errc() || ptr != end || n == 0) return std::nullopt;
  return n;
}

}  // namespace quorvan
