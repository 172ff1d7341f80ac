// The register's history for a reading command, wherever it is kept: its
// history.txt (openHistory: looked at under the lock, read without it), or
// the history rows of the command's snapshot of its database, copied in
// change order to an unnamed scratch file as the bytes history.txt would
// hold. The history's readers read either the same way, in bounded memory.
// Nothing of the register is written.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "files/file_system.h"
#include "register/history_format.h"
#include "register/history_log.h"
#include "store/database_snapshot.h"

namespace quorvan {

struct RegisterHistory {
  bool exists = false;  // no history.txt, or no history row
  uint64_t length = 0;  // the bytes to read
  HistorySettlement settlement;
  ReadAt read;          // reads the history; valid as long as this is
};

// The register's history: from `database` when the register is in one,
// else from the folder of `fs`.
Result<RegisterHistory> openRegisterHistory(FileSystem& fs, DatabaseSnapshot* database);

}  // namespace quorvan
