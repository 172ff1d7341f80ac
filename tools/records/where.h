// --where FIELD=TEXT and --case-sensitive, the options that choose records
// by what their fields hold, for find, list, export, stats and edit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text/record_match.h"

namespace quorvan::records {

inline constexpr int kWhereOption = 2100, kCaseSensitiveOption = 2101;

// Adds the condition of one --where; returns an error message or "".
std::string addWhere(const char* value, std::vector<FieldCondition>& where);

// The records chosen: by the conditions and find's TEXT, if any; every
// record when there are neither.
struct RecordQuery {
  std::optional<MatchRule> text;
  std::vector<FieldCondition> where;
  bool caseSensitive = false;
  bool choosesAll() const { return !text && where.empty(); }
  RecordMatcher matcher() const { return RecordMatcher(text, where, caseSensitive); }
  // For a page's heading: "with Class “7A” and Branch “Science”".
  std::string describe() const { return describeMatch(text, where, caseSensitive); }
};

}  // namespace quorvan::records
