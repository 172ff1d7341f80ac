// A settings line without the blanks around it: spaces, tabs and a carriage
// return (a file written on Windows), as login.conf and database.conf read it.
#pragma once

#include <string_view>

namespace quorvan {

inline std::string_view trimBlanks(std::string_view s) {
  const size_t start = s.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(" \t\r");
  return s.substr(start, end - start + 1);
}

}  // namespace quorvan
