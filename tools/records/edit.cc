// edit: chosen fields of one record, or of every record --where chooses,
// changed in place as one change, recorded in the history first.
#include "options.h"
#include "register/fields.h"
#include "selectors.h"
#include "tool.h"
#include "unknown_outcome.h"
#include "where.h"
#include "history_views/history_view.h"
#include "text/record_text.h"
#include "changes/database_edit.h"
#include "changes/register_edit.h"
#include "store/database_store.h"

namespace quorvan::records {

namespace {

// Turns the options into field values and a choice of records, then carries the change out. Option
// handlers merely collect; runEdit afterwards checks how the options combine and whether each
// value fits. Then two paths part: editWhere scans the register, gathers a plan and applies it as
// one change, while a single --record or --id goes through findSelected and is changed alone. Both
// build the new image with withValues, use editLine to tell a real change from none in a dry run,
// and choose between database and files by tool.database.
constexpr int kSetOption = 2002, kDryRunOption = 2003;

// Returns "" when the option is taken, else the message to show. The split is at the first '=', so
// the value may hold more of them or be empty: "name=A=B" sets name to "A=B", and "phone=" sets
// phone to an empty text.
std::string parseSet(const char* value, std::vector<FieldValue>& values) {
  const std::string text = value;
  const size_t eq = text.find('=');
  // A missing '=' and an unknown field name both end as nullopt, so one message below answers for
  // both.
  const std::optional<size_t> field = eq == std::string::npos ? std::nullopt : fieldByOption(text.substr(0, eq));
  if (!field)
    return "--set takes FIELD=VALUE, FIELD one of id, name, class, branch, address, email, roll, phone; not '" +
           escapeControls(text, true) + "'";
  // The resolved field is compared, not the spelling typed. Without this, two values for one field
  // would both go into the list and the result would hang on their order.
  for (const FieldValue& v : values)
    if (v.field == *field) return "--set " + text.substr(0, eq) + " is given twice";
  values.push_back({*field, text.substr(eq + 1)});
  return {};
}

// The record's fields, one a line under a heading.
void appendRecord(std::string& out, const std::string& heading, const studentRecord& record) {
  out += heading + "\n";
  for (const Field& f : kFields) {
    const std::string_view text = fieldText(record, f);
    std::string line = "  " + std::string(f.column);
    if (!text.empty()) {
      // The value starts at column 17: "  Class" is 7 characters and gets 10 spaces. A longer
      // heading would be cut by resize. An empty field skips this, so its line has no trailing
      // spaces.
      line.resize(17, ' ');
      line += escapeControls(text, true);
    }
    out += line + "\n";
  }
}

std::string quotedField(const studentRecord& record, const Field& f) {
  return "\"" + escapeControls(fieldText(record, f), true) + "\"";
}

// `record 3 C3 "Cy Dee": Class "7A" -> "8A"`, every field that changes; ""
// when none does.
std::string editLine(const SelectedRecord& record, const studentRecord& updated) {
  std::string changes;
  for (const Field& f : kFields) {
    // Compared by text, so setting Class to "7A" where it already is "7A" adds nothing. The empty
    // result is what callers take to mean that the record is already as asked.
    if (fieldText(record.image, f) == fieldText(updated, f)) continue;
    changes += (changes.empty() ? "" : ", ") + std::string(f.column) + " " + quotedField(record.image, f) + " -> " +
               quotedField(updated, f);
  }
  if (changes.empty()) return {};
  // The index counts from 0, the number shown from 1: index 2 is record 3.
  return "record " + std::to_string(record.index + 1) + " " + recordName(record.image) + ": " + changes + "\n";
}

std::string countOf(uint64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

// "2 records changed, 1 already as asked".
std::string summary(uint64_t changing, uint64_t already, const char* verb) {
  std::string out = countOf(changing) + " " + verb;
  if (already > 0) out += ", " + std::to_string(already) + " already as asked";
  return out + "\n";
}

// edit --where: every record the conditions choose, in one change; with
// `dryRun`, only the lines that say what would change.
int editWhere(Tool& tool, const RecordQuery& query, const std::vector<FieldValue>& values, bool dryRun) {
  const RecordMatcher matcher = query.matcher();
  // The records to change and their new images: what the history records
  // of the change. A dry run keeps none; its lines go out as they come.
  std::vector<PlannedEdit> plan;
  uint64_t matched = 0, changing = 0;
  // The scan hands back one status for a failed read and for a failed write by the callback; this
  // flag tells them apart afterwards.
  bool outputFailed = false;
  Result<RecordSource> source = tool.registerSource();
  if (!source.ok()) return tool.fail("cannot read data.txt", source.status());
  Status s = forEachMatching(
      tool.fs, [&](const char* record) { return matcher.matches(record); },
      [&](const SelectedRecord& record) {
        // Counted before the test for a change, so that matched - changing is the number already
        // as asked: 3 matched and 2 changing leave 1.
        ++matched;
        const studentRecord updated = withValues(record.image, values);
        const std::string line = editLine(record, updated);
        if (line.empty()) return Status::Ok();
        ++changing;
        if (!dryRun) {
          // Both images are kept, so memory grows with the number of records that change, not with
          // the size of the register.
          plan.push_back({record, updated});
          return Status::Ok();
        }
        Status w = tool.out.add(line);
        outputFailed = !w.ok();
        return w;
      },
      *source);
  // Must come before the test of s, which is not ok in this case too and would be reported as a
  // failure to read data.txt.
  if (outputFailed) return tool.outputFailed(s);
  if (!s.ok()) {
    if (s.isNotFound()) return tool.noRegister();
    return tool.fail("cannot read data.txt", s);
  }
  // No match is a failure; records that match but already hold the values are not, and reach the
  // summary.
  if (matched == 0) return tool.fail("nothing changed: no record matches");
  if (dryRun) return tool.reportChange(summary(changing, matched - changing, "would change"), kSuccess);

  // Just a starting value, replaced in both branches. The plan can be empty here, when every
  // matched record is already as asked, and is passed on all the same.
  Outcome done = Outcome::Done();
  if (tool.database) {
    Result<std::unique_ptr<RegisterInDatabase>> db = RegisterInDatabase::open(*tool.database);
    if (!db.ok()) return tool.fail("nothing changed: " + db.status().reason());
    done = editRecordsInDatabase(**db, tool.fs, plan, tool.user);
  } else {
    done = editRecords(tool.fs, plan, tool.user);
  }
  if (!done.made()) return tool.fail(notMade(done.status(), "nothing changed", "the records were changed"));
  std::string report;
  // The lines are made from the plan after the change is known to be made, so none claims an edit
  // that was refused.
  for (const PlannedEdit& p : plan) report += editLine(p.record, p.updated);
  report += summary(changing, matched - changing, "changed");
  if (!done.durable()) report += "but not yet safe on disk: " + done.status().reason() + "\n";
  // A change that is made but not durable is still reported in full, yet the exit status is a
  // failure.
  return tool.reportChange(report, done.durable() ? kSuccess : kFailure);
}

}  // namespace

int runEdit(Tool& tool, Args args) {
  std::vector<RecordSelector> selectors;
  std::vector<FieldValue> values;
  RecordQuery query;
  bool dryRun = false;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args,
                                        {{"record", required_argument, nullptr, kRecordOption},
                                         {"id", required_argument, nullptr, kIdOption},
                                         {"set", required_argument, nullptr, kSetOption},
                                         {"where", required_argument, nullptr, kWhereOption},
                                         {"case-sensitive", no_argument, nullptr, kCaseSensitiveOption},
                                         {"dry-run", no_argument, nullptr, kDryRunOption}},
                                        [&](int code, const char* value) -> std::string {
                                          if (code == kSetOption) return parseSet(value, values);
                                          if (code == kWhereOption) return addWhere(value, query.where);
                                          if (code == kCaseSensitiveOption) {
                                            query.caseSensitive = true;
                                          } else if (code == kDryRunOption) {
                                            dryRun = true;
                                          } else {
                                            return addSelector(code, value, selectors);
                                          }
                                          return {};
                                        },
                                        operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("edit takes no arguments but its options");
  if (!query.where.empty() && !selectors.empty())
    return tool.usage("edit: choose the records with --where, or one with --record N or --id ID, not both");
  // No selector and two or more are refused alike. The code below counts on this when it takes the
  // front record of the selection.
  if (query.where.empty() && selectors.size() != 1)
    return tool.usage("edit: name one record with --record N or --id ID");
  if (values.empty()) return tool.usage("edit: say what to change with --set FIELD=VALUE");
  // A value that does not fit refuses the whole edit before anything is read.
  for (const FieldValue& v : values) {
    // Values are tried in the order given, and the first fault ends the run; later ones are not
    // reported.
    const std::string fault = fieldValueFault(v.field, v.value);
    if (!fault.empty()) return tool.fail("nothing changed: " + fault);
  }
  if (!query.where.empty()) return editWhere(tool, query, values, dryRun);

  Selection selection;
  if (std::optional<int> refused = findSelected(tool, selectors, "nothing changed", selection)) return *refused;
  const SelectedRecord& record = selection.records.front();
  const studentRecord updated = withValues(record.image, values);
  if (dryRun) {
    const std::string line = editLine(record, updated);
    // An empty line means nothing differs, so the counts swap: "0 records would change, 1 already
    // as asked".
    return tool.reportChange(line + summary(line.empty() ? 0 : 1, line.empty() ? 1 : 0, "would change"), kSuccess);
  }
  const std::string number = "record " + std::to_string(record.index + 1);
  // On a database, the store's modify, recorded as an edit: where it was
  // read, or at the first record that still holds the image read.
  const Outcome done = tool.database ? DatabaseStore(*tool.database, tool.fs.clock())
                                           .changeRecord(record.index, record.image, updated, tool.user, Operation::kEdit)
                                     : editSelected(tool.fs, record, updated, tool.user);
  if (!done.made()) return tool.fail(notMade(done.status(), "nothing changed", "the record was changed"));

  // record.image and updated are what the register's history records of
  // this change.
  std::string report;
  appendRecord(report, number + " before:", record.image);
  appendRecord(report, number + " after:", updated);
  if (!done.durable()) report += "but not yet safe on disk: " + done.status().reason() + "\n";
  // Written here rather than through reportChange, so that a failed write can be answered with the
  // record's name and the fields that changed.
  Status s = tool.out.add(report);
  if (s.ok()) s = tool.out.flush();
  if (s.ok()) return done.durable() ? kSuccess : kFailure;
  // The record is changed all the same: standard error says so.
  const std::string fields = changedFields(record.image, updated);
  return tool.fail(number + " " + recordName(updated) + " changed" + (fields.empty() ? "" : ": " + fields) +
                       "; cannot write to standard output",
                   s);
}

}  // namespace quorvan::records
