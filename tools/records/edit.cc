// edit: chosen fields of one record, changed in place through the journal.
#include "options.h"
#include "register/fields.h"
#include "selectors.h"
#include "tool.h"
#include "history_views/history_view.h"
#include "text/record_text.h"
#include "changes/register_edit.h"

namespace quorvan::records {

namespace {

constexpr int kSetOption = 2002;

std::string parseSet(const char* value, std::vector<FieldValue>& values) {
  const std::string text = value;
  const size_t eq = text.find('=');
  const std::optional<size_t> field = eq == std::string::npos ? std::nullopt : fieldByOption(text.substr(0, eq));
  if (!field)
    return "--set takes FIELD=VALUE, FIELD one of id, name, class, branch, address, email, roll, phone; not '" +
           escapeControls(text, true) + "'";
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
      line.resize(17, ' ');
      line += escapeControls(text, true);
    }
    out += line + "\n";
  }
}

}  // namespace

int runEdit(Tool& tool, Args args) {
  std::vector<RecordSelector> selectors;
  std::vector<FieldValue> values;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args,
                                        {{"record", required_argument, nullptr, kRecordOption},
                                         {"id", required_argument, nullptr, kIdOption},
                                         {"set", required_argument, nullptr, kSetOption}},
                                        [&](int code, const char* value) {
                                          if (code == kSetOption) return parseSet(value, values);
                                          return addSelector(code, value, selectors);
                                        },
                                        operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("edit takes no arguments but its options");
  if (selectors.size() != 1) return tool.usage("edit: name one record with --record N or --id ID");
  if (values.empty()) return tool.usage("edit: say what to change with --set FIELD=VALUE");
  for (const FieldValue& v : values) {
    const std::string fault = fieldValueFault(v.field, v.value);
    if (!fault.empty()) return tool.fail("nothing changed: " + fault);
  }

  Selection selection;
  if (std::optional<int> refused = findSelected(tool, selectors, "nothing changed", selection)) return *refused;
  const SelectedRecord& record = selection.records.front();
  const studentRecord updated = withValues(record.image, values);
  const std::string number = "record " + std::to_string(record.index + 1);
  Status s = editSelected(tool.fs, record, updated, tool.user);
  if (!s.ok()) return tool.fail("nothing changed: " + s.reason());

  // record.image and updated are what the register's history records of
  // this change.
  std::string report;
  appendRecord(report, number + " before:", record.image);
  appendRecord(report, number + " after:", updated);
  s = tool.out.add(report);
  if (s.ok()) s = tool.out.flush();
  if (s.ok()) return kSuccess;
  // The record is changed all the same: standard error says so.
  const std::string fields = changedFields(record.image, updated);
  return tool.fail(number + " " + recordName(updated) + " changed" + (fields.empty() ? "" : ": " + fields) +
                       "; cannot write to standard output",
                   s);
}

}  // namespace quorvan::records
