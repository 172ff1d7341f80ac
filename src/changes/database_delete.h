// Deleting chosen records from a register in a database: their rows removed
// and the later records' places moved down, in one transaction with its
// history row, recorded as data.txt's replacement by a file without them.
#pragma once

#include <string_view>
#include <vector>

#include "changes/database_register.h"
#include "changes/register_delete.h"
#include "files/file_system.h"

namespace quorvan {

// As deleteSelected does on data.txt: under the register's lock, refuses
// (nothing done) when a record is no longer what was read; else removes
// them, the entry naming each record removed, as made by `user` at the time
// of `fs`'s clock.
RecordDeletion deleteSelectedInDatabase(RegisterInDatabase& db, FileSystem& fs,
                                        const std::vector<SelectedRecord>& records, std::string_view user);

}  // namespace quorvan
