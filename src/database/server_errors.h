// What kind of failure a server's error is, from its SQLSTATE code: callers
// decide on the kind, never on the server's message, which follows the
// server's language setting.
#pragma once

#include <string_view>

#include "base/status.h"

namespace quorvan {

// The kind of an error with the five-character SQLSTATE `code`; kIo for a
// code or class not known here.
ErrorKind kindOfSqlState(std::string_view code);

}  // namespace quorvan
