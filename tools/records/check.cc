// check: is data.txt sound, and which IDs and Full Names repeat.
#include "options.h"
#include "register/history_log.h"
#include "reading/register_check.h"
#include "tool.h"

namespace quorvan::records {

int runCheck(Tool& tool, Args args) {
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args, {}, [](int, const char*) { return std::string(); }, operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("check takes no arguments");

  bool outputFailed = false;
  CheckStep failedAt = CheckStep::kRead;
  Result<RegisterReport> report = checkRecordFile(
      tool.fs, RecordSource::theRegister(),
      [&](std::string_view line) {
        tool.out.buffer() += line;
        tool.out.buffer() += '\n';
        Status s = tool.out.flushIfFull();
        outputFailed = !s.ok();
        return s;
      },
      kCheckSortBytes, &failedAt);
  if (!report.ok()) {
    if (outputFailed) return tool.outputFailed(report.status());
    // The search for repeats sorts what does not fit in memory on a scratch file.
    if (failedAt == CheckStep::kSort)
      return tool.fail("cannot check " + std::string(kDataFile), report.status());
    return tool.fail("cannot read " + std::string(kDataFile), report.status());
  }
  if (report->missing) return tool.noRegister();
  // What settling the history found, when it found anything.
  Result<HistorySnapshot> history = openHistory(tool.fs);
  if (!history.ok()) {
    tool.out.buffer() += "history.txt cannot be read: " + history.status().reason() + "\n";
  } else if (history->settlement.found != HistorySettlement::Found::kNothing) {
    tool.out.buffer() += history->settlement.description() + "\n";
  }
  Status s = tool.out.add(std::string(kDataFile) + (report->sound() ? " is sound\n" : " is damaged\n"));
  if (s.ok()) s = tool.out.flush();
  if (!s.ok()) return tool.outputFailed(s);
  return report->sound() ? kSuccess : kFailure;
}

}  // namespace quorvan::records
