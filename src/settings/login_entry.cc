/*
 * Tests an entry against the login's rules in a fixed order and returns the message for the first
 * one it breaks.
 */
#include "settings/login_entry.h"

#include <algorithm>

#include "base/token_blank.h"

namespace quorvan {

std::string loginEntryFault(std::string_view entry, std::string_view what) {
  const std::string the = "the " + std::string(what);
  if (entry.empty()) return the + " is empty";
  // Bytes count, not characters: 65 two-byte UTF-8 characters are 130 bytes and too long.
  if (entry.size() > kMaxLoginEntryBytes)
    return the + " is longer than " + std::to_string(kMaxLoginEntryBytes) + " bytes";
  if (entry.find('\0') != std::string_view::npos) return the + " holds a zero byte";
  if (std::any_of(entry.begin(), entry.end(), isTokenBlank))
    return the +
           " must be one word, without blanks, tabs, line feeds, carriage returns, vertical tabs "
           "or form feeds";
  return "";
}

}  // namespace quorvan
