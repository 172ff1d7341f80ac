// The retention of the history: the changes older than a time forgotten,
// and with them the backups made before it, so no record stays longer than
// asked in either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"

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

}  // namespace quorvan
