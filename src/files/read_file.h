// Reads a whole small file of a folder (login.conf) through its FileSystem,
// so the fault fake covers the reading as it covers the writing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"
#include "files/file_system.h"

namespace quorvan {

// The bytes of `name`; fails with the system's reason, or when the file is
// larger than `maxBytes`. With `info`, also what fstat tells of the file that
// was read (the one opened, whatever its name points at later).
Result<std::string> readWholeFile(FileSystem& fs, std::string_view name, size_t maxBytes,
                                  FileInfo* info = nullptr);

}  // namespace quorvan
