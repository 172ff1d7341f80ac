// Reads a whole file outside the register (login.conf, a CSV to import).
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace quorvan {

// The file's bytes; fails with the system's reason, or when the file is
// larger than `maxBytes`.
Result<std::string> readWholeFile(const std::string& path, size_t maxBytes);

}  // namespace quorvan
