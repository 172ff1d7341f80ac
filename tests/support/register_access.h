// The whole-register accesses of quorvan-records, made as it makes them: a
// read of every record through the register reader, an import, and a
// reading of the history.
#pragma once

#include <string>
#include <vector>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"
#include "register/history_format.h"
#include "register/student_record.h"

namespace quorvan::testing {

// Reads every whole record of "data.txt" in order, each block under the
// register's lock, as a reader does (settling nothing); appends their bytes
// to `records` when given. A missing "data.txt" has none.
Status readEveryRecord(FileSystem& fs, std::string* records = nullptr);

// Settles what a cut or a failure left, as the next change to the register
// does under its lock, and changes nothing else.
Status settleAsTheNextChange(FileSystem& fs);

// Counts the changes the history holds as a reader sees them (none without
// a history).
Result<uint64_t> countChanges(FileSystem& fs);

// Every change's head of the history `read` reads, oldest first.
Result<std::vector<ChangeHead>> readHeads(const ReadAt& read, uint64_t length);

// Imports `records` at the end of the register (or, with `replace`, in its
// place), from a CSV of them as the export writes it.
Outcome importRecords(FileSystem& fs, const std::vector<studentRecord>& records, bool replace = false);

}  // namespace quorvan::testing
