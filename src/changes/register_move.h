// Moving a register between its folder and the PostgreSQL database its
// database.conf names, without a byte of a record or of the history changed.
//
// Into the database: under data.txt's lock, held for the whole move, the
// folder is settled as by any change (a journal of the earlier format, a
// history of the earlier version, a cut entry), every record and every
// history entry is checked (text that is not UTF-8, a damaged history or a
// partial record refuse the move before anything is sent), and then the
// tables are created and filled in one transaction. Only once it is
// committed do data.txt and history.txt go into backups/, as
// data.txt.moved-STAMP and history.txt.moved-STAMP.
//
// Back to the folder: under the register's lock in the database, the
// records (by place) and the history rows (by change) are read and written
// through temp.txt as history.txt and data.txt, each synced, and only then
// is database.conf renamed to database.conf.moved. Just before the rename
// the transaction marks the register moved out (register_marks.h) and
// commits: the tables stay for readers and for the operator to drop, and
// every change made there from then on is refused.
//
// Each history row holds the bytes of one entry and its mark as history.txt
// holds them, so the history is copied, not encoded again. The number in
// history.txt's header (the next change's when it holds no entry) is kept in
// a table of its own, history_start, so the header comes back as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "files/file_system.h"

namespace quorvan {

// The names the moved files take in the backup folder.
std::string movedDataName(std::string_view stamp);     // "data.txt.moved-STAMP"
std::string movedHistoryName(std::string_view stamp);  // "history.txt.moved-STAMP"
inline constexpr std::string_view kMovedDatabaseConf = "database.conf.moved";

struct MoveToDatabaseRequest {
  std::string_view user;   // who moves it, for the settling of a cut change
  std::string_view stamp;  // YYYYMMDD-HHMMSS, for the names in backups/
  std::string backupFolder = "backups";
};

struct MoveResult {
  // NotDone: nothing moved, the register is where it was. NotDurable: the
  // register is in its new place, but the step `status()` names did not
  // finish (a file not moved out of the way, a folder not synced).
  Outcome outcome = Outcome::Done();
  // Not done, but the connection was lost during the commit: the database
  // may hold the register all the same.
  bool outcomeUnknown = false;
  uint64_t records = 0;
  uint64_t changes = 0;  // history entries moved
  std::string schema;
  std::string server;  // "HOST port PORT"
  // Where data.txt and history.txt went (empty for one that was not there
  // or not moved): into backups/, or for a move to the folder their names.
  std::string dataMovedTo, historyMovedTo;
};

// `fs` is the register's folder; its database.conf names the database.
MoveResult moveToDatabase(FileSystem& fs, const MoveToDatabaseRequest& request);
MoveResult moveToFolder(FileSystem& fs);

}  // namespace quorvan
