// The retention of the history: the changes older than a time forgotten,
// and with them the backups made before it, so no record stays longer than
// asked in either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "base/status.h"
#include "base/clock.h"
#include "files/file_system.h"
#include "register/history_format.h"

namespace quorvan {

// history --forget-before: the changes older than `time` forgotten
// (forgetHistoryBefore), then every backup in `folder` whose name says it was
// made before `time` removed, but those a kept change names (its undo needs
// them).
struct RetentionResult {
  Outcome outcome = Outcome::Done();
  uint64_t forgotten = 0;
  uint64_t kept = 0;
  std::vector<std::string> removedBackups;
  // Why the old backups were not all removed, the history forgotten all the same.
  Status backups = Status::Ok();
};
RetentionResult forgetOlderThan(FileSystem& fs, int64_t time, const std::string& folder = "backups");

class RegisterInDatabase;

// The same on a register in a database: its history rows older than `time`
// deleted in one change transaction (under the register's lock, a register
// moved out refused), the next change's number kept in history_start so the
// numbering goes on after the newest one forgotten. The backups are left to
// removeBackupsBefore, given the history as it is once this is committed.
RetentionResult forgetOlderThanIn(RegisterInDatabase& database, std::string_view user, Clock& clock, int64_t time);

// Every backup in `folder` made before `time` removed, but those a change of
// the history (`size` bytes read by `read`) names; into `out`.
void removeBackupsBefore(FileSystem& fs, int64_t time, const std::string& folder, const ReadAt& read, uint64_t size,
                         RetentionResult& out);

}  // namespace quorvan
