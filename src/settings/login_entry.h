// What a user name or a password may be. The login reads each as one word
// (a token read) and accepts at most 128 bytes, so quorvan-passwd and
// login.conf take exactly that and nothing that could never be typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan {

inline constexpr size_t kMaxLoginEntryBytes = 128;

// Why `entry` cannot be a user name or a password, e.g. "the password is
// longer than 128 bytes", or "" when it can: 1 to 128 bytes, none of them a
// zero byte or a token blank (blank, tab, line feed, carriage return, vertical
// tab, form feed). `what` names the entry: "user name" or "password".
std::string loginEntryFault(std::string_view entry, std::string_view what);

inline bool isLoginEntry(std::string_view entry) { return loginEntryFault(entry, "entry").empty(); }

}  // namespace quorvan
