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
#include <functional>
#include <optional>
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

// The steps of a forget, for a register kept elsewhere than data.txt and
// history.txt: where its records and its history are read from.
using RecordVisit = std::function<void(uint64_t index, const studentRecord& record)>;
struct ForgetSources {
  uint64_t records = 0;
  // Record `number` (from 1), or nothing past the last.
  std::function<Result<std::optional<studentRecord>>(uint64_t number)> recordAt;
  // Every record in order.
  std::function<Status(const RecordVisit& visit)> eachRecord;
  struct History {
    ReadAt read;
    uint64_t length = 0;
  };
  std::optional<History> history;  // nothing when there is none
};
// Finds whom the request names and where they are (out.found), or the
// refusals (out.refusals, and the failure kNotFound) when a selector names
// nobody; `images` then holds every image to erase.
Status findForgotten(FileSystem& fs, const ForgetRequest& request, const ForgetSources& sources,
                     ForgottenImages& images, ForgetResult& out);
// The first steps of a forget: the scratch files found removed and the
// backups found rewritten without them; out.begun once a file is changed,
// `outcome` combined with each.
Status eraseOutsideRegister(FileSystem& fs, const ForgetRequest& request, ForgetResult& out, Outcome& outcome);
// Keeps the first outcome that is not done, else the first not durable.
void combine(Outcome& into, Outcome next);

}  // namespace quorvan
