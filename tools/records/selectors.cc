/*
 * Turns --record and --id into selectors and looks their records up in the register. addSelector()
 * only checks the form of a value; whether such a record exists is settled in findSelected(),
 * which lets the command go on only when nothing was refused.
 */
#include "selectors.h"

#include <charconv>
#include <cstring>

#include "register/fields.h"
#include "text/record_text.h"

namespace quorvan::records {

std::string addSelector(int code, const char* value, std::vector<RecordSelector>& selectors) {
  RecordSelector sel;
  if (code == kIdOption) {
    sel.kind = RecordSelector::Kind::kId;
    sel.id = value;
    selectors.push_back(std::move(sel));
    return {};
  }
  const char* end = value + std::strlen(value);
  const auto [ptr, err] = std::from_chars(value, end, sel.number);
  // "12x" stops short of the end, a number too large sets err, and 0 is refused because records
  // count from 1.
  if (err != std::errc() || ptr != end || *value == '\0' || sel.number == 0)
    return "--record takes a record number (1 for the first), not '" + escapeControls(value, true) + "'";
  selectors.push_back(sel);
  return {};
}

std::optional<int> findSelected(Tool& tool, const std::vector<RecordSelector>& selectors, const std::string& verb,
                                Selection& selection) {
  Result<RecordSource> source = tool.registerSource();
  if (!source.ok()) return tool.fail("cannot read data.txt", source.status());
  Result<Selection> found = selectRecords(tool.fs, selectors, *source);
  if (!found.ok()) {
    if (found.status().isNotFound()) return tool.noRegister();
    return tool.fail("cannot read data.txt", found.status());
  }
  selection = std::move(*found);
  if (selection.refusals.empty()) return std::nullopt;
  // Every refusal is told before the closing line, and a single one is enough to stop the whole
  // command.
  for (const std::string& r : selection.refusals) tool.fail(r);
  return tool.fail(verb);
}

std::string recordName(const studentRecord& record) {
  return escapeControls(fieldText(record, kIdField), true) + " \"" +
         escapeControls(fieldText(record, kFullNameField), true) + "\"";
}

}  // namespace quorvan::records
