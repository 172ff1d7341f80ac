// Restoring a register in a database from a backup (a file of records as
// data.txt holds them): the register backed up first, then its rows
// replaced by the file's records, in one transaction with its history row.
#pragma once

#include <string_view>

#include "changes/database_register.h"
#include "changes/register_backup.h"
#include "files/file_system.h"

namespace quorvan {

// As restoreRegister does on data.txt: `file` (a name of the register's
// folder, shown as `shown`) opened once and checked before anything is
// made, the register backed up into `place` under its lock, the restore
// recorded as made by `user` at the time of `fs`'s clock.
RestoreOutcome restoreInDatabase(RegisterInDatabase& db, FileSystem& fs, std::string_view file, const BackupPlace& place,
                                 std::string_view user, std::string_view shown);

}  // namespace quorvan
