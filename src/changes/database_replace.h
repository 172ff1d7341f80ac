// Replacing every record of a register in a database (import --replace,
// restore): the register before it backed up into the backup folder as
// backup makes one, then its rows replaced by the new records, in the one
// transaction of the change with its history row, which names the backup
// and the records that went, came and changed, as data.txt's replacement
// names them.
#pragma once

#include <cstdint>
#include <string>

#include "base/outcome.h"
#include "changes/register_backup.h"
#include "files/file_system.h"
#include "store/database_change.h"

namespace quorvan {

struct DatabaseReplacement {
  Outcome outcome = Outcome::Done();
  std::string backup;  // the backup of the register replaced, once made
};

// Backs up the register `change` holds locked into `place`, then replaces
// its records with the first `newSize` bytes of `records` (whole records),
// recorded as `op` (undoing `undoes`, if not 0). A failure of the backup
// names its folder.
DatabaseReplacement replaceAllInDatabase(DatabaseChange& change, FileSystem& fs, Operation op, const BackupPlace& place,
                                         const File& records, uint64_t newSize, uint64_t undoes = 0);

}  // namespace quorvan
