// Importing a CSV into the register: appended to it, or replacing it, all
// rows or none, parsed and written in blocks straight into "temp.txt" so
// memory does not grow with the input.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"
#include "exchange/csv_import.h"
#include "changes/register_backup.h"

namespace quorvan {

struct ImportRequest {
  bool replace = false;  // the register becomes exactly the CSV's rows
  bool dryRun = false;   // check and count the rows only; nothing is written
  std::optional<char> separator;
  BackupPlace backup;    // where a replaced register is backed up first
  // Called once "data.txt" is open and locked, before a row is read (not in
  // a dry run): a look at the register under the import's own lock. A
  // failure stops the import with nothing written.
  std::function<Status()> underLock;
  // The input's file, when it is one, and how to name it: an input that is
  // one of the register's own files is refused.
  std::optional<FileInfo> input;
  std::string inputShown;
  std::string user;      // who imports, for the history
};

struct ImportOutcome {
  // Not done for a failure of the system, or when the CSV was refused; a dry
  // run that could read everything is done.
  Outcome outcome = Outcome::Done();
  uint64_t rows = 0;                // records the CSV holds
  std::vector<std::string> faults;  // the first 100 refusals, "line N, column C: ..."
  uint64_t faultCount = 0;
  std::string backupName;
};

// Takes the register's lock for the whole import. A dry run writes nothing,
// takes no lock and reads no record: what the rows would do to the register
// is the import review's to tell (import_review.h). The CSV is read once; every row is checked,
// and on any refusal "temp.txt" is removed and the register is untouched. The
// new register replaces "data.txt" as a delete does, keeping its mode, owner
// and group; a "data.txt" with other hard links is refused. A replace backs up
// the current register, under the same lock, just before the new one takes
// its place. Creates "data.txt" (mode 0600) if absent.
ImportOutcome importCsv(FileSystem& fs, ByteSource& csv, const ImportRequest& request);

}  // namespace quorvan
