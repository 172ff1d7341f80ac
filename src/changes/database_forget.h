// Forgetting students of a register in a database: every trace of them
// erased from its rows (the records, and the images its history rows hold)
// in the forget's one transaction, and from the backups and scratch files
// of its folder before it, in the order a rerun after a kill finishes.
#pragma once

#include "changes/database_register.h"
#include "changes/register_forget.h"
#include "files/file_system.h"
#include "store/database_snapshot.h"

namespace quorvan {

// As forgetStudents does on data.txt and history.txt, with the same
// findings, refusals and outcome. A dry run reads `snapshot` and writes
// nothing; a forget takes the register's lock through `db` and reads what
// it finds under it.
ForgetResult forgetInDatabase(RegisterInDatabase& db, FileSystem& fs, const ForgetRequest& request);
ForgetResult findInDatabase(DatabaseSnapshot& snapshot, FileSystem& fs, const ForgetRequest& request);

}  // namespace quorvan
