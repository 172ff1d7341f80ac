// Writes "login.conf" safely, as every file is replaced: a scratch file with
// "login.conf.tmp" with mode 0600, synced, then renamed over the old one,
// and the folder synced.
#pragma once

#include "base/outcome.h"
#include "files/file_system.h"
#include "settings/login_settings.h"

namespace quorvan {

// Writes the settings file into the folder of `fs`, keeping the owner and
// group of the file it replaces where the system allows it.
Outcome writeLoginSettings(FileSystem& fs, const LoginSettings& settings);

}  // namespace quorvan
