// What every command of quorvan-records works with, and the commands.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "files/file_system.h"
#include "register/file_names.h"
#include "register/history_log.h"
#include "exchange/record_format.h"
#include "changes/register_backup.h"
#include "database/database_conf.h"
#include "reading/register_history.h"
#include "reading/register_reader.h"
#include "store/database_snapshot.h"

namespace quorvan::records {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsageError = 2;

struct Tool {
  FileSystem& fs;         // the register's folder
  std::string folder;     // that folder as the user named it, for messages
  std::string prefix;     // what makes a name of the folder a path from the caller's folder ("" or "DIR/")
  Output& out;
  bool terminal = false;  // standard output is a terminal
  std::optional<size_t> tableWidth;  // the widest a table's line may be; no limit when absent
  PageHeading heading;    // for printable pages
  std::string stamp;      // the local time as YYYYMMDD-HHMMSS, for backups
  std::string user;       // who runs the tool, as the history names them
  // The folder's database.conf, when its register is in a database; learned
  // once, before the command runs.
  std::optional<DatabaseConf> database = {};
  // The command's one snapshot of that database, once opened.
  std::unique_ptr<DatabaseSnapshot> snapshot = {};

  // "quorvan-records: <message>" on standard error; returns kFailure.
  int fail(const std::string& message) const;
  // The failure of a system call, with its reason.
  int fail(const std::string& what, const Status& s) const { return fail(what + ": " + s.reason()); }
  // A failed write to standard output.
  int outputFailed(const Status& s) const { return fail("cannot write to standard output", s); }
  // Writes `report`, lines that tell of a change made to the register, to
  // standard output and returns `status`. When that write fails, the change
  // stands all the same: standard error says what was made, the lines joined
  // by "; ", then why the report failed ("2 records imported into data.txt;
  // cannot write to standard output: ..."), and the result is kFailure.
  int reportChange(const std::string& report, int status) const;
  // "no data.txt in DIR".
  int noRegister() const { return fail("no " + std::string(kDataFile) + " in " + folder); }
  // A usage error, with a pointer to --help; returns kUsageError.
  int usage(const std::string& message) const;
  // Says on standard error that records a cut left torn were shown as the
  // history says they were before; nothing when none were.
  void tellTorn(const HistorySettlement& settlement) const;
  BackupPlace backupPlace(const std::string& folderName) const { return {folderName, stamp, pathOf(folderName)}; }
  // Makes the default backup folder, "backups" in the register's folder, with
  // mode 0700 unless it exists; `made` tells whether it was made now.
  Status makeBackupFolder(bool* made = nullptr) const;
  // The register to read: its data.txt, or the command's snapshot of its
  // database, opened at the first call and the same for the rest of the
  // command.
  Result<RecordSource> registerSource();
  // The register's history to read: history.txt, or the snapshot's rows.
  Result<RegisterHistory> registerHistory();
  // A name of the register's folder as a path from the caller's folder.
  std::string pathOf(const std::string& name) const { return name.starts_with('/') ? name : prefix + name; }
};

// The words after the command's name, as getopt_long wants them: args[0] is
// the command itself.
using Args = std::vector<char*>;

int runList(Tool& tool, Args args);
int runFind(Tool& tool, Args args);
int runExport(Tool& tool, Args args);
int runStats(Tool& tool, Args args);
int runCheck(Tool& tool, Args args);
int runImport(Tool& tool, Args args);
int runBackup(Tool& tool, Args args);
int runRestore(Tool& tool, Args args);
int runDelete(Tool& tool, Args args);
int runEdit(Tool& tool, Args args);
int runHistory(Tool& tool, Args args);
int runUndo(Tool& tool, Args args);
int runForget(Tool& tool, Args args);
int runMove(Tool& tool, Args args);

}  // namespace quorvan::records
