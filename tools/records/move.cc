// move: the register into the database database.conf names, or back into
// its folder as data.txt and history.txt. It asks nothing: a move is typed
// on purpose, and either way nothing is lost if it stops half-way.
#include <unistd.h>

#include "changes/register_move.h"
#include "database/database_conf.h"
#include "options.h"
#include "register/file_names.h"
#include "tool.h"

namespace quorvan::records {

namespace {

// Both codes lie above any character value, so neither can be mistaken for 'h', '?' or ':', which
// parseOptions() handles itself.
constexpr int kToDatabase = 1000, kToFolder = 1001;

// Only 1 takes the singular: 0 gives "0 records", 1 gives "1 record".
std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string whatMoved(const MoveResult& r) {
  return counted(r.records, "record", "records") + " and " + counted(r.changes, "history entry", "history entries");
}

}  // namespace

// Parses the direction, then runs one of two moves. A move that was not made is told on standard
// error; one that was made goes through reportChange(), which still tells it there if standard
// output fails.
int runMove(Tool& tool, Args args) {
  std::optional<int> direction;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(
      tool, args, {{"to-database", no_argument, nullptr, kToDatabase}, {"to-folder", no_argument, nullptr, kToFolder}},
      [&](int code, const char*) -> std::string {
        // The same direction given twice is accepted; only the opposite one is refused.
        if (direction && *direction != code) return "--to-database and --to-folder go one at a time";
        direction = code;
        return {};
      },
      operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("move takes no arguments but --to-database or --to-folder");
  if (!direction) return tool.usage("move: say where to, with --to-database or --to-folder");

  if (*direction == kToDatabase) {
    // Remembers whether this run created backups/, so that a refused move removes only a folder of
    // its own making.
    bool made = false;
    if (Status s = tool.makeBackupFolder(&made); !s.ok()) return tool.fail("nothing moved", s);
    const MoveResult r = moveToDatabase(tool.fs, {tool.user, tool.stamp});
    const Status& why = r.outcome.status();
    if (!r.outcome.made()) {
      // A refused move leaves no trace, not even the folder it made for later.
      if (made) ::rmdir("backups");
      // The text is compared as well as the kind, so something else not found is not reported as a
      // missing register.
      if (why.isNotFound() && why.what() == "open data.txt") return tool.noRegister();
      // Must come before the plain refusal below: "nothing moved" could be untrue here.
      if (r.outcomeUnknown)
        return tool.fail("the move may have been made: " + why.reason() +
                         "; data.txt and history.txt are left in place: run move --to-database again, and if it "
                         "says the schema already holds a register, the move was made");
      return tool.fail("nothing moved: " + why.reason());
    }
    std::string report = "moved " + whatMoved(r) + " into the database at " + r.server + ", schema " + r.schema + "\n";
    if (!r.historyMovedTo.empty()) report += "history.txt moved to " + tool.pathOf(r.historyMovedTo) + "\n";
    if (!r.dataMovedTo.empty()) report += "data.txt moved to " + tool.pathOf(r.dataMovedTo) + "\n";
    // A name in dataMovedTo means data.txt has already left the folder and only its safety on disk
    // is in doubt. Without one, the user is told to finish the move by hand.
    if (!r.outcome.durable() && !r.dataMovedTo.empty()) {
      report += "but not yet safe on disk: " + why.reason() + "\n";
    } else if (!r.outcome.durable()) {
      // The database holds the register: the folder's copy must not be worked on.
      report += "but not finished: " + why.reason() +
                "; the register is in the database: move what the folder still holds of data.txt and history.txt "
                "into backups/\n";
    }
    // A move that was made but is not durable still exits with failure, so a script notices it.
    return tool.reportChange(report, r.outcome.durable() ? kSuccess : kFailure);
  }

  const MoveResult r = moveToFolder(tool.fs);
  const Status& why = r.outcome.status();
  if (!r.outcome.made()) return tool.fail("nothing moved: " + why.reason());
  std::string report = "moved " + whatMoved(r) + " from the database at " + r.server + ", schema " + r.schema +
                       ", into " + tool.pathOf(r.dataMovedTo);
  if (!r.historyMovedTo.empty()) report += " and " + tool.pathOf(r.historyMovedTo);
  // main() picks the database when it finds database.conf, so the rename is what turns later
  // commands back to the folder.
  report += "\n" + tool.pathOf(std::string(kDatabaseConfFile)) + " renamed to " +
            tool.pathOf(std::string(kMovedDatabaseConf)) + "; the schema's tables are left as they were, marked as moved out\n";
  if (!r.outcome.durable()) report += "but not yet safe on disk: " + why.reason() + "\n";
  return tool.reportChange(report, r.outcome.durable() ? kSuccess : kFailure);
}

}  // namespace quorvan::records
