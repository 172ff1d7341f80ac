// Writes "login.conf" safely: a temporary file with mode 0600, synced, then
// renamed over the old one, and the folder synced.
#pragma once

#include <string>

#include "base/status.h"
#include "settings/login_settings.h"

namespace quorvan {

// `folder` holds the settings file; "." for the current folder.
Status writeLoginSettings(const std::string& folder, const LoginSettings& settings);

}  // namespace quorvan
