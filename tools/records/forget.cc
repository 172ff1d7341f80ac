// forget: the named students erased from every file of the register, or with
// --dry-run, where they are. It asks nothing: a forget is typed on purpose.
#include <charconv>
#include <cstring>

#include "changes/database_forget.h"
#include "changes/register_forget.h"
#include "options.h"
#include "register/file_names.h"
#include "selectors.h"
#include "text/record_text.h"
#include "tool.h"
#include "unknown_outcome.h"

namespace quorvan::records {

namespace {

// Gathers the selectors into one ForgetRequest and hands it to one of three routes. A register in
// files goes to forgetStudents, which gets the dry-run flag inside the request; a database is
// searched through a read source for a dry run, or opened as RegisterInDatabase and erased from.
// Each route gives a ForgetResult, read in a fixed order: refusals, then whether the outcome was
// made, then the findings, which findingsReport words as done or as would-be.
constexpr int kId = 1000, kName = 1001, kRecord = 1002, kDryRun = 1003;

// "3", "1, 4-6": numbers in ascending order, runs joined.
std::string numberList(const std::vector<uint64_t>& numbers) {
  std::string out;
  // Each turn takes one run, with j moved to its end. For 1, 4, 5, 6 the first turn writes "1",
  // the second starts at 4, stops at 6 and writes "4-6". A repeated number is not joined: 4, 4
  // gives "4, 4".
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(numbers[i]);
    if (j > i) out += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return out;
}

std::string records(const std::vector<uint64_t>& numbers) {
  return (numbers.size() == 1 ? "record " : "records ") + numberList(numbers);
}

// What was (or would be) erased, and where, one line a file.
std::string findingsReport(const Tool& tool, const ForgetFindings& found, bool dryRun) {
  const std::string would = dryRun ? "would " : "";
  std::string out;
  for (const std::string& name : found.scratch) out += (dryRun ? "would remove " : "removed ") + tool.pathOf(name) + "\n";
  for (const ForgetFindings::InBackup& b : found.backups)
    out += would + (dryRun ? "erase " : "erased ") + records(b.records) + " from " + tool.pathOf(b.name) + "\n";
  if (!found.history.changes.empty()) {
    // These are change numbers, not record numbers, and all of them share one line.
    const std::vector<uint64_t>& c = found.history.changes;
    out += would + (dryRun ? "erase " : "erased ") + "the records of " + (c.size() == 1 ? "change " : "changes ") +
           numberList(c) + " from " + tool.pathOf(std::string(kHistoryFile)) + "\n";
  }
  for (const SelectedRecord& r : found.data) {
    out += would + (dryRun ? "delete " : "deleted ") + "record " + std::to_string(r.index + 1) + " from " +
           tool.pathOf(std::string(kDataFile));
    // The dry run names whom it found, so the selection can be checked.
    if (dryRun) out += ": " + recordName(r.image);
    out += "\n";
  }
  return out;
}

}  // namespace

int runForget(Tool& tool, Args args) {
  ForgetRequest request;
  request.user = tool.user;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(
      tool, args,
      {{"id", required_argument, nullptr, kId},
       {"name", required_argument, nullptr, kName},
       {"record", required_argument, nullptr, kRecord},
       {"dry-run", no_argument, nullptr, kDryRun}},
      [&](int code, const char* value) -> std::string {
        // A fresh selector for each option, so --id, --name and --record may be repeated and
        // mixed; they are kept in the order typed.
        ForgetSelector sel;
        switch (code) {
          case kDryRun:
            request.dryRun = true;
            // Returns before the push below, or --dry-run would add an empty selector and pass the
            // test that students were named.
            return {};
          case kId:
          case kName:
            sel.kind = code == kId ? ForgetSelector::Kind::kId : ForgetSelector::Kind::kName;
            sel.text = value;
            if (sel.text.empty()) return std::string(code == kId ? "--id" : "--name") + " takes a value that is not empty";
            break;
          case kRecord: {
            sel.kind = ForgetSelector::Kind::kRecord;
            const char* last = value + std::strlen(value);
            const auto [ptr, err] = std::from_chars(value, last, sel.number);
            // The whole text must be the number: "3x" stops at the x, so ptr is not last, and a
            // number too large sets err. "0" parses but is refused, as records count from 1.
            if (err != std::errc() || ptr != last || *value == '\0' || sel.number == 0)
              return "--record takes a record number (1 for the first), not '" + escapeControls(value, true) + "'";
            break;
          }
        }
        request.selectors.push_back(std::move(sel));
        return {};
      },
      operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("forget takes no arguments but --id ID, --name NAME and --record N");
  if (request.selectors.empty()) return tool.usage("forget: name the students with --id ID, --name NAME or --record N");

  ForgetResult result;
  if (!tool.database) {
    result = forgetStudents(tool.fs, request);
  } else if (request.dryRun) {
    Result<RecordSource> source = tool.registerSource();
    if (!source.ok()) return tool.fail("nothing forgotten: " + source.status().reason());
    result = findInDatabase(*source->database(), tool.fs, request);
  } else {
    Result<std::unique_ptr<RegisterInDatabase>> db = RegisterInDatabase::open(*tool.database);
    if (!db.ok()) return tool.fail("nothing forgotten: " + db.status().reason());
    result = forgetInDatabase(**db, tool.fs, request);
  }
  if (!result.refusals.empty()) {
    // Each refusal gets its own line, so all can be mended in one go; the last call gives the exit
    // status.
    for (const std::string& r : result.refusals) tool.fail(r);
    return tool.fail("nothing forgotten");
  }
  const Status& why = result.outcome.status();
  if (!result.outcome.made()) {
    // The match is on the status's own text as well as its kind, so rewording "open data.txt"
    // where it is made would lose this message.
    if (why.isNotFound() && why.what() == "open data.txt") return tool.noRegister();
    // Asked before begun: with the outcome unknown, neither "nothing forgotten" nor "not finished"
    // could be said truthfully.
    if (outcomeUnknown(why))
      return tool.fail(notMade(why, "", "the students were forgotten") + "; run it again to be sure");
    if (!result.begun) return tool.fail("nothing forgotten: " + changeReason(why));
    return tool.fail("forget not finished: " + why.reason() + "; what is erased stays erased: run it again to finish");
  }
  if (request.dryRun) {
    Status s = tool.out.add(findingsReport(tool, result.found, true));
    if (s.ok()) s = tool.out.flush();
    return s.ok() ? kSuccess : tool.outputFailed(s);
  }
  std::string report = findingsReport(tool, result.found, false);
  report += "recorded as change " + std::to_string(result.change) + " (forget)\n";
  // An outcome that is made still carries a status, which here says why it is not durable.
  if (!result.outcome.durable()) report += "but not yet safe on disk: " + why.reason() + "\n";
  return tool.reportChange(report, result.outcome.durable() ? kSuccess : kFailure);
}

}  // namespace quorvan::records
