// history: the changes made to the register, one change in full, and the
// forgetting of old ones.
#include <cerrno>
#include <cstdlib>

#include "options.h"
#include "changes/database_register.h"
#include "changes/register_retention.h"
#include "register/history_log.h"
#include "register/trusted_files.h"
#include "history_views/history_listing.h"
#include "history_views/history_view.h"
#include "tool.h"
#include "unknown_outcome.h"

namespace quorvan::records {

namespace {

// Parses the options and then takes one of three routes that cannot be combined: forgetting
// changes before a moment, showing one change, or listing. --forget-before and --forget-older-than
// both end as the same moment in forgetBefore. Showing and listing read from the history that
// registerHistory returns and write through tool.out's buffer, flushed as it fills. Listing may go
// over the history twice, first to measure and then to write.
constexpr int kId = 1000, kName = 1001, kSince = 1002, kLast = 1003, kFormat = 1004, kShow = 1005,
              kForgetBefore = 1006, kFields = 1007, kForgetOlderThan = 1008;

std::optional<uint64_t> parseCount(const char* value) {
  const std::string v = value;
  // Eighteen digits at most stay below the limit of 64 bits, so strtoull cannot overflow and errno
  // need not be looked at. The digit test also keeps out "-1", which strtoull would accept and
  // wrap to a huge number.
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::strtoull(v.c_str(), nullptr, 10);
}

std::string badDate(const char* option, const char* value) {
  return std::string(option) + " takes a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS][+HH:MM], not '" + value + "'";
}

int listChanges(Tool& tool, const RegisterHistory& snapshot, const HistoryFilter& filter, HistoryLayout kind,
                ChangeColumns columns) {
  // A table fits the terminal, or COLUMNS, as list's does.
  std::unique_ptr<ChangeLayout> layout =
      makeChangeLayout(kind, tool.heading, tool.tableWidth.value_or(0), std::move(columns), tool.terminal);
  const ReadAt& read = snapshot.read;
  // A history that does not exist counts as length 0, so the layout's begin and end still run and
  // the listing comes out without changes.
  const uint64_t length = snapshot.exists ? snapshot.length : 0;
  // Such a layout must see every row before it writes the first. Both passes use the same length
  // and filter, so the rows measured are the rows written.
  if (layout->measures()) {
    Status s = forEachChange(read, length, filter, [&](const ChangeRow& row) {
      layout->measure(row);
      return Status::Ok();
    });
    if (!s.ok()) return tool.fail("cannot read history.txt", s);
  }
  layout->begin(tool.out.buffer());
  bool outputFailed = false;
  std::vector<DamagedEntry> damaged;
  Status s = forEachChange(
      read, length, filter,
      [&](const ChangeRow& row) {
        layout->row(row, tool.out.buffer());
        Status written = tool.out.flushIfFull();
        // Remembers that the failure came from writing, since the status returned by forEachChange
        // alone does not say whether reading or writing failed.
        outputFailed = !written.ok();
        return written;
      },
      &damaged);
  if (!s.ok()) return outputFailed ? tool.outputFailed(s) : tool.fail("cannot read history.txt", s);
  layout->end(tool.out.buffer());
  // Flushed before the damaged entries are named, so a listing that could not be written is
  // reported as that failure instead.
  s = tool.out.flush();
  if (!s.ok()) return tool.outputFailed(s);
  // Every other change is listed; the damaged ones are named.
  for (const DamagedEntry& d : damaged) tool.fail("history.txt: " + d.name + " is damaged and is not listed");
  // Damaged entries make the exit status a failure even though the other changes were listed, so a
  // script can notice the gap.
  return damaged.empty() ? kSuccess : kFailure;
}

}  // namespace

int runHistory(Tool& tool, Args args) {
  HistoryFilter filter;
  // Left empty rather than set to a default, so that the check for options that go alone can tell
  // whether --format was given.
  std::optional<HistoryLayout> layout;
  std::optional<uint64_t> show;
  std::optional<ChangeColumns> columns;
  std::optional<int64_t> forgetBefore;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(
      tool, args,
      {{"id", required_argument, nullptr, kId},
       {"name", required_argument, nullptr, kName},
       {"since", required_argument, nullptr, kSince},
       {"last", required_argument, nullptr, kLast},
       {"format", required_argument, nullptr, kFormat},
       {"show", required_argument, nullptr, kShow},
       {"forget-before", required_argument, nullptr, kForgetBefore},
       {"forget-older-than", required_argument, nullptr, kForgetOlderThan},
       {"fields", required_argument, nullptr, kFields}},
      [&](int code, const char* value) -> std::string {
        switch (code) {
          case kId:
            filter.id = value;
            return {};
          case kName:
            filter.name = value;
            return {};
          case kSince:
            filter.since = parseDateOption(value);
            return filter.since ? "" : badDate("--since", value);
          case kLast:
            filter.last = parseCount(value);
            return filter.last ? "" : std::string("--last takes a number, not '") + value + "'";
          case kFormat:
            layout = historyLayoutByName(value);
            return layout ? "" : std::string("--format takes table, csv, json, jsonl, html, not '") + value + "'";
          case kShow:
            show = parseCount(value);
            return show ? "" : std::string("--show takes a change number, not '") + value + "'";
          case kForgetBefore:
            // The test is whether a moment is already set, so --forget-before given twice is
            // refused as well.
            if (forgetBefore) return "--forget-before and --forget-older-than go alone";
            forgetBefore = parseDateOption(value);
            return forgetBefore ? "" : badDate("--forget-before", value);
          case kForgetOlderThan: {
            if (forgetBefore) return "--forget-before and --forget-older-than go alone";
            // Days back from now, on the clock the history's times come from.
            const std::optional<uint64_t> days = parseCount(value);
            // parseCount allows 18 digits, which times 86400 would overflow 64 bits. A million
            // days is 86,400,000,000 seconds and fits easily.
            if (!days || *days > 1'000'000)
              return std::string("--forget-older-than takes a number of days, not '") + value + "'";
            // Signed arithmetic, so that a count reaching back before the clock's zero gives a
            // negative moment instead of wrapping. 30 days is 2,592,000 seconds back; 0 days is
            // now.
            forgetBefore = static_cast<int64_t>(tool.fs.clock().utcSeconds()) - static_cast<int64_t>(*days) * 86400;
            return {};
          }
          case kFields:
            columns = parseChangeColumns(value);
            return columns ? ""
                           : std::string("--fields takes change, time, user, operation, records, summary, "
                                         "each once, separated by commas, not '") +
                                 value + "'";
        }
        return {};
      },
      operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("history: unexpected argument '" + operands[0] + "'");
  const bool filtered = filter.id || filter.name || filter.since || filter.last || layout || columns;
  // Tests whether the options are present, not their values, so --show 0 also counts as given.
  if ((show && (forgetBefore || filtered)) || (forgetBefore && filtered))
    return tool.usage("history: --show and --forget-before go alone");

  if (forgetBefore) {
    RetentionResult outcome;
    if (tool.database) {
      Result<std::unique_ptr<RegisterInDatabase>> db = RegisterInDatabase::open(*tool.database);
      if (!db.ok()) return tool.fail("nothing forgotten", db.status());
      outcome = forgetOlderThanIn(**db, tool.user, tool.fs.clock(), *forgetBefore);
      // Backups are touched after the rows are gone, so a forgetting that fails leaves them in
      // place.
      if (outcome.outcome.made()) {
        // The backups the history still names, as it is now the rows are gone.
        Result<RegisterHistory> history = tool.registerHistory();
        // Kept in the outcome rather than returned: the changes are already forgotten, and the
        // report must still say so.
        if (!history.ok()) outcome.backups = history.status();
        else
          removeBackupsBefore(tool.fs, *forgetBefore, std::string(kBackupFolder), history->read,
                              history->exists ? history->length : 0, outcome);
      }
    } else {
      outcome = forgetOlderThan(tool.fs, *forgetBefore, std::string(kBackupFolder));
    }
    if (!outcome.outcome.made()) {
      const Status& why = outcome.outcome.status();
      // Asked first, because "nothing forgotten" would be a false promise when the outcome is
      // unknown.
      if (outcomeUnknown(why)) return tool.fail("not known whether the old changes were forgotten: " + why.reason());
      return tool.fail("nothing forgotten", why);
    }
    std::string report = std::to_string(outcome.forgotten) + (outcome.forgotten == 1 ? " change" : " changes") +
                         " forgotten, " + std::to_string(outcome.kept) + " kept";
    if (!outcome.outcome.durable()) report += ", but not yet safe on disk: " + outcome.outcome.status().reason();
    report += "\n";
    for (const std::string& name : outcome.removedBackups) report += "removed " + tool.pathOf(name) + "\n";
    if (!outcome.backups.ok()) {
      // The report of what was forgotten goes out before the error about the backups. Its status
      // is saved, as the call to fail in between is made for its message.
      const int status = tool.reportChange(report, kFailure);
      tool.fail("older backups not removed", outcome.backups);
      return status;
    }
    return tool.reportChange(report, outcome.outcome.durable() ? kSuccess : kFailure);
  }

  Result<RecordSource> source = tool.registerSource();
  if (!source.ok()) return tool.fail(source.status().reason());
  Result<RegisterHistory> snapshot = tool.registerHistory();
  if (!snapshot.ok()) return tool.fail("cannot read history.txt", snapshot.status());
  if (show) {
    if (!snapshot->exists) return tool.fail("there is no change " + std::to_string(*show) + " in history.txt");
    // The change is written into the output buffer, and the callback lets it be flushed along the
    // way, so a large change need not be held whole.
    Status s = showChange(snapshot->read, snapshot->length, *show, tool.out.buffer(),
                          [&] { return tool.out.flushIfFull(); });
    if (!s.ok()) {
      if (s.is(ErrorKind::kNotFound)) return tool.fail(s.reason());
      return tool.fail("cannot show change " + std::to_string(*show), s);
    }
    s = tool.out.flush();
    return s.ok() ? kSuccess : tool.outputFailed(s);
  }
  // Without --format, a terminal gets a table and a pipe or file gets CSV; without --fields, all
  // columns are shown.
  return listChanges(tool, *snapshot, filter, layout.value_or(tool.terminal ? HistoryLayout::kTable : HistoryLayout::kCsv),
                     columns.value_or(allChangeColumns()));
}

}  // namespace quorvan::records
