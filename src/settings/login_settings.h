// The operator's login settings, "login.conf" beside the register:
//
//   # Quorvan login settings
//   user = NAME
//   password = HASH
//
// Blank lines and lines starting with # are ignored; both keys are required,
// once each. NAME is what the login can take as a user name (login_entry.h);
// HASH is a crypt(3) hash of a strong method; clear text is refused. As ssh
// does with its files, the program refuses a login.conf that group or others
// may write, or that is owned by anyone but the user running it or root.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/status.h"
#include "files/file_system.h"

namespace quorvan {

inline constexpr std::string_view kLoginSettingsFile = "login.conf";

struct LoginSettings {
  std::string user;
  std::string passwordHash;
};

// Parses the file's text. A failure's reason says what is wrong and where.
Result<LoginSettings> parseLoginSettings(std::string_view text);

// Whether a settings file with this owner and mode may be trusted by `user`.
Status checkSettingsFile(const FileInfo& info, uid_t user);

// Reads through `fs`, checks (checkSettingsFile for the user running the
// program) and parses the settings file `name` of its folder.
Result<LoginSettings> loadLoginSettings(FileSystem& fs, std::string_view name = kLoginSettingsFile);

// The settings file's text for a user and a hash.
std::string formatLoginSettings(const LoginSettings& settings);

}  // namespace quorvan
