// A backup of a register in a database: the records of one snapshot written
// as data.txt would hold them, into the backup folder as backup makes one of
// data.txt, so restore and check read it as any other backup.
#pragma once

#include <string>

#include "base/status.h"
#include "changes/register_backup.h"
#include "files/file_system.h"
#include "store/database_snapshot.h"

namespace quorvan {

// Writes every record `snapshot` holds into a new backup at `place` (a
// folder of the register's file system `fs`) and returns its name. A
// failure of the backup itself names the folder; one of reading the
// records does not.
Result<std::string> backupDatabaseRegister(FileSystem& fs, DatabaseSnapshot& snapshot, const BackupPlace& place);

}  // namespace quorvan
