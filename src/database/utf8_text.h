// The database holds text as UTF-8 and refuses anything else, where data.txt
// takes whatever bytes a terminal typed: such bytes are refused before they
// are sent, with a reason the operator can act on.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvan {

// Where the first byte of `text` that does not belong to well-formed UTF-8
// lies (an overlong form, a surrogate, a code point past U+10FFFF or a cut
// sequence are not), or nothing when all of it is UTF-8. A zero byte counts
// as not text: PostgreSQL's text cannot hold it.
std::optional<size_t> firstNonUtf8Byte(std::string_view text);

}  // namespace quorvan
