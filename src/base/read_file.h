// Reads a whole file outside the register (login.conf, a CSV to import).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "base/status.h"

namespace quorvan {

// The file's bytes; fails with the system's reason, or when the file is
// larger than `maxBytes`. With `info`, also what fstat tells of the file that
// was read (the one opened, whatever its name points at later).
Result<std::string> readWholeFile(const std::string& path, size_t maxBytes,
                                  struct stat* info = nullptr);

}  // namespace quorvan
