// backup and restore: copies of data.txt, taken and put back under the lock.
#include <unistd.h>

#include "options.h"
#include "register/file_names.h"
#include "register/trusted_files.h"
#include "changes/database_backup.h"
#include "changes/database_restore.h"
#include "changes/register_backup.h"
#include "tool.h"
#include "unknown_outcome.h"

namespace quorvan::records {

namespace {

// A failure of the backup folder, naming the folder as the caller finds it
// (under -C, inside the register's folder).
Status aboutFolder(const Tool& tool, Status s, const std::string& folder) {
  return std::move(s).about(tool.pathOf(folder));
}

}  // namespace

int runBackup(Tool& tool, Args args) {
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args, {}, [](int, const char*) { return std::string(); }, operands);
  if (end) return *end;
  if (operands.size() > 1) return tool.usage("backup takes at most one DIR");
  std::string folder = operands.empty() ? "backups" : operands[0];
  bool made = false;
  if (operands.empty()) {
    Status s = tool.makeBackupFolder(&made);
    if (!s.ok()) return tool.fail("cannot make the backup folder", aboutFolder(tool, s, folder));
  } else if (Status own = checkBackupFolder(tool.fs, folder); !own.ok()) {
    // A folder others may write is no place for a backup a restore may trust.
    return isRefusedAsOthers(own) ? tool.fail(own.reason())
                                  : tool.fail("no backup made", aboutFolder(tool, own, folder));
  }
  Result<std::optional<std::string>> name = Result<std::optional<std::string>>(std::optional<std::string>());
  if (tool.database) {
    // The records of one snapshot; a register in a database is never
    // missing, only perhaps empty.
    Result<RecordSource> source = tool.registerSource();
    Result<std::string> written =
        source.ok() ? backupDatabaseRegister(tool.fs, *source->database(), tool.backupPlace(folder))
                    : Result<std::string>(source.status());
    if (written.ok()) name = std::optional<std::string>(*written);
    else name = written.status();
  } else {
    name = backupRegister(tool.fs, tool.backupPlace(folder));
  }
  if (!name.ok() || !name->has_value()) {
    // A backup job run in the wrong folder leaves nothing behind there.
    if (made) ::rmdir(folder.c_str());
    return name.ok() ? tool.noRegister() : tool.fail("no backup made: " + changeReason(name.status()));
  }
  // The report is the backup's name alone; told on standard error, it says
  // what it is.
  Status s = tool.out.add(tool.pathOf(**name) + "\n");
  if (s.ok()) s = tool.out.flush();
  if (s.ok()) return kSuccess;
  return tool.fail("backed up data.txt to " + tool.pathOf(**name) + "; cannot write to standard output", s);
}

int runRestore(Tool& tool, Args args) {
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args, {}, [](int, const char*) { return std::string(); }, operands);
  if (end) return *end;
  if (operands.size() != 1) return tool.usage("restore takes one FILE");
  Status made = tool.makeBackupFolder();
  if (!made.ok()) return tool.fail("cannot make the backup folder", aboutFolder(tool, made, "backups"));
  RestoreOutcome outcome;
  if (tool.database) {
    Result<std::unique_ptr<RegisterInDatabase>> db = RegisterInDatabase::open(*tool.database);
    if (!db.ok()) return tool.fail("nothing restored: " + db.status().reason());
    outcome = restoreInDatabase(**db, tool.fs, operands[0], tool.backupPlace("backups"), tool.user,
                                tool.pathOf(operands[0]));
  } else {
    outcome = restoreRegister(tool.fs, operands[0], tool.backupPlace("backups"), tool.user, tool.pathOf(operands[0]));
  }
  const std::string data(kDataFile);
  if (!outcome.outcome.made()) {
    // The backup stays: the one who asked may want it.
    const std::string why = notMade(outcome.outcome.status(), "nothing restored", data + " was restored");
    if (outcome.backup.empty()) return tool.fail(why);
    return tool.fail(why + "; " + data + " was backed up to " + tool.pathOf(outcome.backup));
  }
  std::string report;
  if (!outcome.backup.empty()) report += "backed up " + data + " to " + tool.pathOf(outcome.backup) + "\n";
  report += "restored " + data + " from " + tool.pathOf(operands[0]);
  if (!outcome.outcome.durable()) report += ", but not yet safe on disk: " + outcome.outcome.status().reason();
  report += "\n";
  return tool.reportChange(report, outcome.outcome.durable() ? kSuccess : kFailure);
}

}  // namespace quorvan::records
