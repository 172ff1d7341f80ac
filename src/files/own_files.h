// The one rule for a file of a register: it belongs to the user running the
// program or to root, and others cannot write it (a group may: an office
// group shares a register on purpose). A planted file would receive the
// operator's records, or send them elsewhere.
#pragma once

#include <string_view>

#include "base/status.h"
#include "files/file_system.h"

namespace quorvan {

// The rule for `info`, what lstat or fstat says of `name`. Otherwise a
// failure of kind kNotOurs, "<name> belongs to another user" or "<name> is
// writable by other users".
Status checkOwnFile(std::string_view name, const FileInfo& info);

// checkOwnFile for what `name` stands for in the folder of `fs` (not
// following a link); no such name is fine. A name that is neither a file nor
// a folder (a symbolic link, whose mode means nothing, or a FIFO) is checked
// for its owner only: whoever opens it refuses it for what it is.
Status checkOwnName(FileSystem& fs, std::string_view name);

}  // namespace quorvan
