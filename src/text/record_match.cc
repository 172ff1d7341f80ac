#include "text/record_match.h"

#include "register/fields.h"
#include "text/text_fold.h"

namespace quorvan {

RecordMatcher::RecordMatcher(MatchRule rule)
    : rule_(std::move(rule)), needle_(rule_.caseSensitive ? rule_.text : foldCase(rule_.text)) {}

bool RecordMatcher::fieldMatches(std::string_view field) const {
  if (rule_.caseSensitive) return rule_.exact ? field == needle_ : field.find(needle_) != std::string_view::npos;
  const std::string folded = foldCase(field);
  return rule_.exact ? folded == needle_ : folded.find(needle_) != std::string::npos;
}

std::string describeMatch(const MatchRule& rule) {
  const std::string quoted = "\xE2\x80\x9C" + rule.text + "\xE2\x80\x9D";
  std::string where = rule.field ? std::string(kFields[*rule.field].column) : std::string(rule.exact ? "a field" : "any field");
  std::string text = rule.exact ? "with " + where + " " + quoted : "with " + quoted + " in " + where;
  if (rule.caseSensitive) text += " (case-sensitive)";
  return text;
}

bool RecordMatcher::matches(const char* record) const {
  if (rule_.field) return fieldMatches(fieldText(record + kFields[*rule_.field].offset, kFields[*rule_.field].width));
  for (const Field& f : kFields)
    if (fieldMatches(fieldText(record + f.offset, f.width))) return true;
  return false;
}

}  // namespace quorvan
