// Forgetting students: every trace of them erased from the register's files
// (data.txt, history.txt, the backups in backups/ and any scratch file left
// by a killed change).
//
// A forget runs under one taking of data.txt's lock, in an order that a
// rerun after a kill at any moment finishes: scratch files go first, then
// each backup that holds a student is rewritten without them, then the
// history (history_forget.h), and last data.txt loses them as a delete,
// recorded as the forget itself. Until that last step the students are still
// where --record found them. Every file is replaced whole (written under a
// scratch name in its own folder, synced, renamed, the folder synced), so no
// byte of theirs stays in a file; what the file system does with the freed
// blocks is beyond it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "files/file_system.h"
#include "reading/record_selection.h"
#include "register/history_forget.h"

namespace quorvan {

// --id ID, --name NAME (a record's whole Full Name) or --record N (the record
// of data.txt, by its number from 1).
struct ForgetSelector {
  enum class Kind { kId, kName, kRecord };
  Kind kind = Kind::kId;
  std::string text;
  uint64_t number = 0;
};

struct ForgetRequest {
  std::vector<ForgetSelector> selectors;
  bool dryRun = false;  // find and tell, change nothing
  std::string_view user;
  std::string backupFolder = "backups";
};

// Where the students are (a dry run) or were.
struct ForgetFindings {
  std::vector<SelectedRecord> data;  // records of data.txt
  HistoryFindings history;
  struct InBackup {
    std::string name;               // "backups/data-....txt"
    std::vector<uint64_t> records;  // numbers from 1
  };
  std::vector<InBackup> backups;
  // Leftovers of killed changes, which may hold anyone: removed.
  std::vector<std::string> scratch;
};

struct ForgetResult {
  Outcome outcome = Outcome::Done();
  // Why nothing was done: a selector that names nobody, in any file.
  std::vector<std::string> refusals;
  ForgetFindings found;
  // Some file was changed already: a failure after it leaves the rest to a
  // rerun.
  bool begun = false;
  uint64_t change = 0;  // the forget's number in the history, once made
};

ForgetResult forgetStudents(FileSystem& fs, const ForgetRequest& request);

}  // namespace quorvan
