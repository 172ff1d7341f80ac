// delete: the records named by their number or ID; the history holds them.
#include "options.h"
#include "register/file_names.h"
#include "selectors.h"
#include "tool.h"
#include "unknown_outcome.h"
#include "changes/database_delete.h"
#include "changes/register_delete.h"

namespace quorvan::records {

// Selectors are first collected, then resolved to records, and only then is anything deleted. The
// database and the file branch fill the same RecordDeletion, so the failure texts and the report
// below serve both.
int runDelete(Tool& tool, Args args) {
  std::vector<RecordSelector> selectors;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args,
                                        {{"record", required_argument, nullptr, kRecordOption},
                                         {"id", required_argument, nullptr, kIdOption}},
                                        [&](int code, const char* value) {
                                          return addSelector(code, value, selectors);
                                        },
                                        operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("delete takes no arguments but --record N and --id ID");
  // An empty selection is refused as a usage error, so a bare "delete" never reaches the register.
  if (selectors.empty()) return tool.usage("delete: name the records with --record N or --id ID");

  Selection selection;
  // A value here is the exit status of a refusal. It comes before the database is opened for the
  // deletion or the file is changed, so "nothing deleted" holds.
  if (std::optional<int> refused = findSelected(tool, selectors, "nothing deleted", selection)) return *refused;
  RecordDeletion done;
  if (tool.database) {
    Result<std::unique_ptr<RegisterInDatabase>> db = RegisterInDatabase::open(*tool.database);
    if (!db.ok()) return tool.fail("nothing deleted: " + db.status().reason());
    done = deleteSelectedInDatabase(**db, tool.fs, selection.records, tool.user);
  } else {
    done = deleteSelected(tool.fs, selection.records, tool.backupPlace("backups"), tool.user);
  }
  const Status& why = done.outcome.status();
  if (!done.outcome.made()) return tool.fail(notMade(why, "nothing deleted", "the records were deleted"));

  // Told on standard error too when standard output fails: it was done.
  std::string report;
  // The index counts from 0 and the report from 1: index 4 is told as "deleted record 5".
  for (const SelectedRecord& r : done.deleted)
    report += "deleted record " + std::to_string(r.index + 1) + ": " + recordName(r.image) + "\n";
  if (!done.outcome.durable()) report += "but not yet safe on disk: " + why.reason() + "\n";
  // A deletion that is made but not durable exits with failure although the records are gone, so a
  // caller must read the report before trying again.
  return tool.reportChange(report, done.outcome.durable() ? kSuccess : kFailure);
}

}  // namespace quorvan::records
