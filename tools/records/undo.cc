// undo: puts back what a change of the history changed.
#include <cstdlib>

#include "options.h"
#include "changes/database_undo.h"
#include "changes/register_undo.h"
#include "tool.h"
#include "unknown_outcome.h"

namespace quorvan::records {

int runUndo(Tool& tool, Args args) {
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args, {}, [](int, const char*) { return std::string(); }, operands);
  if (end) return *end;
  if (operands.size() > 1) return tool.usage("undo takes at most one change number");
  std::optional<uint64_t> number;
  if (!operands.empty()) {
    const std::string& n = operands[0];
    // Digits only, because strtoull would also take a sign or leading blanks. At most 18 of them,
    // so the largest value, 999999999999999999, fits in 64 bits and the conversion cannot
    // overflow.
    if (n.empty() || n.size() > 18 || n.find_first_not_of("0123456789") != std::string::npos || n == "0")
      return tool.usage("undo: '" + n + "' is not a change number");
    number = std::strtoull(n.c_str(), nullptr, 10);
  }
  // Done before the undo starts, so a failure here ends the command with the register unchanged.
  Status made = tool.makeBackupFolder();
  if (!made.ok()) return tool.fail("cannot make the backup folder", made);
  UndoOutcome outcome;
  if (tool.database) {
    Result<std::unique_ptr<RegisterInDatabase>> db = RegisterInDatabase::open(*tool.database);
    if (!db.ok()) return tool.fail("nothing undone", db.status());
    outcome = undoInDatabase(**db, tool.fs, number, tool.user, tool.backupPlace("backups"));
  } else {
    outcome = undoChange(tool.fs, number, tool.user, tool.backupPlace("backups"));
  }
  // The order matters: a refusal carries its own message, then a change not made is explained, and
  // only a change that was made reaches the report.
  if (!outcome.refusal.empty()) return tool.fail(outcome.refusal);
  if (!outcome.outcome.made()) {
    if (outcome.noRegister) return tool.noRegister();
    // When the commit's result was lost, notMade says "not known whether the change was undone"
    // instead of "nothing undone".
    return tool.fail(notMade(outcome.outcome.status(), "nothing undone", "the change was undone"));
  }
  std::string report;
  if (!outcome.backup.empty()) report += "backed up data.txt to " + tool.pathOf(outcome.backup) + "\n";
  report += outcome.report;
  // A change made but not durable is still reported as made, with this suffix on the same line,
  // yet the command returns kFailure.
  if (!outcome.outcome.durable()) report += ", but not yet safe on disk: " + outcome.outcome.status().reason();
  report += "\n";
  return tool.reportChange(report, outcome.outcome.durable() ? kSuccess : kFailure);
}

}  // namespace quorvan::records
