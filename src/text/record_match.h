// Which records a find shows: the text as a part of one field or of any
// field, ignoring case (also beyond ASCII) unless asked to keep it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

struct MatchRule {
  std::string text;
  std::optional<size_t> field;  // index into kFields; any field when absent
  bool exact = false;           // the whole field, not a part of it
  bool caseSensitive = false;
};

// What the rule looks for, for a page's heading: "with “ann” in Full Name",
// "with ID “A1”", "with “ann” in any field (case-sensitive)".
std::string describeMatch(const MatchRule& rule);

class RecordMatcher final {
 public:
  explicit RecordMatcher(MatchRule rule);
  bool matches(const char* record) const;

 private:
  bool fieldMatches(std::string_view field) const;
  MatchRule rule_;
  std::string needle_;  // the text, folded unless case counts
};

}  // namespace quorvan
