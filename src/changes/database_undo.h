// Undoing a change of the history of a register in a database: planned from
// its history rows (as history.txt would hold them) and checked against its
// records under the register's lock, then made as a change of its own in one
// transaction with its history row, as undoChange makes it on data.txt:
// records rewritten in place, the last ones cut off, the register rewritten,
// or the backup a replace made put back (after a backup of the register).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "changes/database_register.h"
#include "changes/register_undo.h"
#include "files/file_system.h"

namespace quorvan {

// As undoChange, with the same refusals and reports.
UndoOutcome undoInDatabase(RegisterInDatabase& db, FileSystem& fs, std::optional<uint64_t> number,
                           std::string_view user, const BackupPlace& place);

}  // namespace quorvan
