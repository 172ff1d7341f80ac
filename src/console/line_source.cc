#include "console/line_source.h"

#include <string.h>  // explicit_bzero

#include <algorithm>

namespace quorvan {

bool readBoundedLine(LineSource& in, std::string& line, size_t capacity) {
  line.clear();
  // Room for all that is kept, so a password is never left behind in a
  // buffer that growing the string gave up.
  line.reserve(capacity);
  char piece[512];
  bool delivered = false;
  for (;;) {
    const size_t n = in.read(piece, sizeof piece);
    if (n == 0) break;
    delivered = true;
    const bool lineEnds = piece[n - 1] == '\n';
    const size_t text = lineEnds ? n - 1 : n;
    line.append(piece, std::min(text, capacity - line.size()));
    explicit_bzero(piece, n);
    if (lineEnds) break;
  }
  return delivered;
}

}  // namespace quorvan
