// The operator's login settings, "login.conf" beside the register:
//
//   # Quorvan login settings
//   user = NAME
//   password = HASH
//
// Blank lines and lines starting with # are ignored; both keys are required,
// once each. HASH is a crypt(3) hash; clear text is refused.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvan {

inline constexpr std::string_view kLoginSettingsFile = "login.conf";

struct LoginSettings {
  std::string user;
  std::string passwordHash;
};

// Parses the file's text. A failure's reason says what is wrong and where.
Result<LoginSettings> parseLoginSettings(std::string_view text);

// Reads and parses the file at `path`.
Result<LoginSettings> loadLoginSettings(const std::string& path);

// The settings file's text for a user and a hash.
std::string formatLoginSettings(const LoginSettings& settings);

}  // namespace quorvan
