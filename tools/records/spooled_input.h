// The input of an import, readable to its end without waiting on anyone: the
// import holds the register's lock while it reads its rows, so a pipe, a
// FIFO, a terminal or a device is copied aside first, before the lock is
// taken, and a slow writer never keeps the program waiting.
#pragma once

#include "base/status.h"
#include "base/unique_fd.h"

namespace quorvan::records {

// `fd` itself (a new descriptor of it) when it is a regular file; otherwise
// everything it delivers, copied to a ScratchFile (in ScratchFile::folder())
// and read from its start. A failure to make or write the copy (a full disk,
// say) leaves no file behind and sets `copyFailed`; any other is the
// input's own.
Result<UniqueFd> spoolUnlessRegular(int fd, bool& copyFailed);

}  // namespace quorvan::records
