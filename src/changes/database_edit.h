// Changing chosen fields of records of a register in a database, in place:
// their rows rewritten in one transaction with the edit's history row.
#pragma once

#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "changes/database_register.h"
#include "changes/register_edit.h"
#include "files/file_system.h"

namespace quorvan {

// As editRecords does on data.txt: under the register's lock, refuses
// (nothing written) when a planned record is no longer what was read, else
// writes them all as one edit by `user`, dated by `fs`'s clock.
Outcome editRecordsInDatabase(RegisterInDatabase& db, FileSystem& fs, const std::vector<PlannedEdit>& plan,
                              std::string_view user);

}  // namespace quorvan
