// The order people expect a list in: the locale's collation (LC_COLLATE, as
// sort(1) and ls use it; in the C locale the order of code points), with a
// run of digits compared as the number it writes, so that classes come 7A,
// 7B, 9C, 10A, 12A.
#pragma once

#include <string>
#include <string_view>

namespace quorvan {

// Appends to `out` a key for `text`: the keys of two texts compare as bytes
// (memcmp, a prefix before the longer key) as the texts collate. A key never
// holds a zero byte, so a zero after it ends it for the comparison.
// The program's LC_COLLATE must be set (setlocale) before the first key.
void appendCollationKey(std::string& out, std::string_view text);

}  // namespace quorvan
