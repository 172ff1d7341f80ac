// Which records a find shows: the text as a part of one field or of any
// field, and fields that must hold a text whole (--where), every condition
// at once, ignoring case and accents (also beyond ASCII) unless asked to
// keep them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

struct MatchRule {
  std::string text;
  std::optional<size_t> field;  // index into kFields; any field when absent
  bool exact = false;           // the whole field, not a part of it
  bool caseSensitive = false;
};

// --where FIELD=TEXT: the field holds TEXT whole; an empty TEXT holds for an
// empty field.
struct FieldCondition {
  size_t field = 0;  // index into kFields
  std::string text;
};

// What the rule looks for, for a page's heading: "with “ann” in Full Name",
// "with ID “A1”", "with “ann” in any field (case-sensitive)".
std::string describeMatch(const MatchRule& rule);
// The same for conditions, with the rule's text if any: "with Class “7A”
// and Branch “Science”".
std::string describeMatch(const std::optional<MatchRule>& rule, const std::vector<FieldCondition>& where,
                          bool caseSensitive);

// Matches a record against a rule and conditions. The texts are folded once;
// a field of plain ASCII is compared as it lies in the record, and only a
// field beyond ASCII is folded.
class RecordMatcher final {
 public:
  explicit RecordMatcher(const MatchRule& rule);
  RecordMatcher(const std::optional<MatchRule>& rule, const std::vector<FieldCondition>& where, bool caseSensitive);
  // Whether every condition holds (and the rule, if any).
  bool matches(const char* record) const;
  // Whether each of `count` records laid end to end at `records` matches,
  // as chosen[i] for the i-th (1 or 0); quicker than one by one, a block at
  // a time.
  void matchEach(const char* records, size_t count, std::vector<unsigned char>& chosen) const;

 private:
  struct Test {
    std::optional<size_t> field;  // any field when absent
    bool exact = false;
    std::string needle;  // folded unless case counts
    bool asciiNeedle;    // no byte of the needle beyond ASCII
  };
  void add(std::optional<size_t> field, bool exact, std::string_view text);
  // Whether a quick look over a whole record for the needle can rule it out
  // for the test.
  bool quickLookFits(const Test& test) const;
  bool fieldMatches(const Test& test, std::string_view field) const;
  std::vector<Test> tests_;
  bool caseSensitive_ = false;
};

}  // namespace quorvan
