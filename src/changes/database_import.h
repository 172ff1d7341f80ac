// Importing a CSV into a register in a database: its rows appended to the
// records in one transaction, with the import's one history row, or none
// of them. Rows go to the server as they are read, so memory does not grow
// with the input.
#pragma once

#include "changes/database_register.h"
#include "changes/register_import.h"
#include "exchange/csv_import.h"
#include "files/file_system.h"

namespace quorvan {

// As importCsv does on data.txt, with the same outcome and the same history
// entry: the register's lock taken for the whole import, `request.underLock`
// called under it before a row is read, every row checked, nothing kept on a
// refusal. `fs` is the register's folder (its clock dates the entry; an
// input that is one of its files is refused). A replace backs up the
// register into `request.backup` first, under the same lock.
ImportOutcome importCsvIntoDatabase(RegisterInDatabase& db, FileSystem& fs, ByteSource& csv,
                                    const ImportRequest& request);

}  // namespace quorvan
