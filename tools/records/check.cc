// check: is data.txt sound, and which IDs and Full Names repeat.
#include "options.h"
#include "history_views/history_listing.h"
#include "register/history_log.h"
#include "reading/register_check.h"
#include "tool.h"

namespace quorvan::records {

// Checks the register first and the history after it, and exits with 0 only if both are in order.
// Findings go through the tool's output buffer as they come up, so a failure late in the check can
// follow lines already written.
int runCheck(Tool& tool, Args args) {
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args, {}, [](int, const char*) { return std::string(); }, operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("check takes no arguments");

  // Set by the callback below, because checkRecordFile hands back a failed write and a failed read
  // through the same Result.
  bool outputFailed = false;
  CheckStep failedAt = CheckStep::kRead;
  Result<RecordSource> source = tool.registerSource();
  if (!source.ok()) return tool.fail(source.status().reason());
  Result<RegisterReport> report = checkRecordFile(
      tool.fs, *source,
      [&](std::string_view line) {
        tool.out.buffer() += line;
        tool.out.buffer() += '\n';
        Status s = tool.out.flushIfFull();
        outputFailed = !s.ok();
        return s;
      },
      kCheckSortBytes, &failedAt);
  if (!report.ok()) {
    // Tested before failedAt, which starts as kRead: a full disk under standard output could
    // otherwise be blamed on data.txt.
    if (outputFailed) return tool.outputFailed(report.status());
    // The search for repeats sorts what does not fit in memory on a scratch file.
    if (failedAt == CheckStep::kSort)
      return tool.fail("cannot check " + std::string(kDataFile), report.status());
    return tool.fail("cannot read " + std::string(kDataFile), report.status());
  }
  if (report->missing) return tool.noRegister();
  // What the next change will settle in the history, and any entry of it
  // that is damaged. Nothing is written.
  bool historySound = true;
  Result<RegisterHistory> history = tool.registerHistory();
  if (!history.ok()) {
    tool.out.buffer() += "history.txt cannot be read: " + history.status().reason() + "\n";
    historySound = false;
  } else {
    using Found = HistorySettlement::Found;
    const Found found = history->settlement.found;
    if (found != Found::kNothing) tool.out.buffer() += history->settlement.description() + "\n";
    // Other findings are printed too, but these three alone turn the exit status to failure.
    historySound = found != Found::kUnknown && found != Found::kPending && found != Found::kDamaged;
    if (history->exists) {
      std::vector<DamagedEntry> damaged;
      // The callback does nothing with the heads; the walk is made for the damaged entries it
      // collects, and those are listed even if it stops early.
      const Status heads =
          forEachHead(history->read, history->length, [](const ChangeHead&) { return Status::Ok(); }, &damaged);
      if (!heads.ok()) {
        tool.out.buffer() += "history.txt cannot be read: " + heads.reason() + "\n";
        historySound = false;
      }
      for (const DamagedEntry& d : damaged) tool.out.buffer() += "history.txt: " + d.name + " is damaged\n";
      historySound = historySound && damaged.empty();
    }
  }
  // This verdict covers data.txt alone: with a damaged history it can say "is sound" while the
  // exit status is still a failure.
  Status s = tool.out.add(std::string(kDataFile) + (report->sound() ? " is sound\n" : " is damaged\n"));
  if (s.ok()) s = tool.out.flush();
  if (!s.ok()) return tool.outputFailed(s);
  return report->sound() && historySound ? kSuccess : kFailure;
}

}  // namespace quorvan::records
