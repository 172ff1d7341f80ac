#include "text/record_match.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "register/fields.h"
#include "text/record_text.h"
#include "text/text_fold.h"

// The quick looks over a record are made twice, for the processors of the
// last ten years (32 bytes at a time) and for any x86-64; the one that runs
// here is chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUORVAN_WIDE_LOOPS __attribute__((target_clones("avx2", "default")))
#else
#define QUORVAN_WIDE_LOOPS
#endif

namespace quorvan {

namespace {

constexpr std::array<unsigned char, 256> kLower = [] {
  std::array<unsigned char, 256> t{};
  for (size_t c = 0; c < t.size(); ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return t;
}();

// Whether `text` with its ASCII letters folded starts with the folded
// `needle`, at `at`.
bool foldedAt(std::string_view text, size_t at, std::string_view needle) {
  for (size_t j = 0; j < needle.size(); ++j)
    if (kLower[static_cast<unsigned char>(text[at + j])] != static_cast<unsigned char>(needle[j])) return false;
  return true;
}

// The folded `needle` in `text` whose ASCII letters are folded as they are
// compared: plain ASCII, or bytes that are not UTF-8, which fold byte by
// byte. Builds no string.
bool asciiFoldedMatch(std::string_view text, std::string_view needle, bool exact) {
  if (exact) return text.size() == needle.size() && foldedAt(text, 0, needle);
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const auto first = static_cast<unsigned char>(needle[0]);
  for (size_t i = 0, last = text.size() - needle.size(); i <= last; ++i)
    if (kLower[static_cast<unsigned char>(text[i])] == first && foldedAt(text, i, needle)) return true;
  return false;
}

bool plainMatch(std::string_view text, std::string_view needle, bool exact) {
  return exact ? text == needle : text.find(needle) != std::string_view::npos;
}

// What a byte is compared with to match a byte of a folded needle ignoring
// ASCII case: 0x20 set for a letter, since only A and a give a then.
unsigned char caseMask(char needleByte) {
  return needleByte >= 'a' && needleByte <= 'z' ? 0x20 : 0;
}

// The longest needle the quick look below takes: longer ones are looked for
// field by field.
constexpr size_t kLongestQuickNeedle = 32;

// Whether the needle's first two bytes are at place `i` of `bytes` and its
// last byte `span` bytes further on, either case of a letter; 0 or 1.
struct Ends {
  unsigned char first, second, last;
  unsigned char firstMask, secondMask, lastMask;
  size_t span;
  unsigned char at(const unsigned char* bytes, size_t i) const {
    return static_cast<unsigned char>(((bytes[i] | firstMask) == first) & ((bytes[i + 1] | secondMask) == second) &
                                      ((bytes[i + span] | lastMask) == last));
  }
};

// The places at which a needle of up to kLongestQuickNeedle bytes surely
// ends within the record.
constexpr size_t kQuickPlaces = kRecordSize - kLongestQuickNeedle;

Ends endsOf(std::string_view needle) {
  return {static_cast<unsigned char>(needle[0]),
          static_cast<unsigned char>(needle[1]),
          static_cast<unsigned char>(needle.back()),
          caseMask(needle[0]),
          caseMask(needle[1]),
          caseMask(needle.back()),
          needle.size() - 1};
}

// Whether the record may hold the folded ASCII needle of `ends` (of two to
// kLongestQuickNeedle bytes) in a field: whether some place has its first
// two bytes there and its last where it would end. Most records have none.
// The loops, over fixed counts of bytes with nothing but byte operations and
// no early exit, are made by the compiler to compare many places at a time.
// Sets `ascii` when every byte of the record is ASCII; the answer means
// nothing otherwise.
inline bool mayHold(const unsigned char* bytes, const Ends& ends, bool& ascii) {
  unsigned char seen = 0, any = 0;
  for (size_t i = 0; i < kRecordSize; ++i) any |= bytes[i];
  // The places whose last byte is surely in the record, by their first
  // byte; then the rest, by their last.
  for (size_t i = 0; i < kQuickPlaces; ++i) seen |= ends.at(bytes, i);
  for (size_t end = kQuickPlaces; end < kRecordSize; ++end) seen |= ends.at(bytes, end - ends.span);
  ascii = any < 0x80;
  return seen != 0;
}

// Whether every byte of the record is ASCII.
inline bool isAsciiRecord(const unsigned char* bytes) {
  unsigned char any = 0;
  for (size_t i = 0; i < kRecordSize; ++i) any |= bytes[i];
  return any < 0x80;
}

// The quick looks over `count` records laid end to end, one call for a block
// of them: `open[i]` stays 1 only where record i may match, a record beyond
// ASCII or one with a place for the needle (with a needle beyond ASCII, only
// a record beyond ASCII).
QUORVAN_WIDE_LOOPS void mayHoldEach(const char* records, size_t count, const Ends& ends, unsigned char* open) {
  for (size_t r = 0; r < count; ++r) {
    bool ascii = false;
    const bool may = mayHold(reinterpret_cast<const unsigned char*>(records) + r * kRecordSize, ends, ascii);
    open[r] = static_cast<unsigned char>(open[r] & (may || !ascii));
  }
}
QUORVAN_WIDE_LOOPS void beyondAsciiEach(const char* records, size_t count, unsigned char* open) {
  for (size_t r = 0; r < count; ++r)
    open[r] = static_cast<unsigned char>(
        open[r] & !isAsciiRecord(reinterpret_cast<const unsigned char*>(records) + r * kRecordSize));
}

std::string quoted(std::string_view text) { return "\xE2\x80\x9C" + std::string(text) + "\xE2\x80\x9D"; }

}  // namespace

RecordMatcher::RecordMatcher(const MatchRule& rule) : RecordMatcher(rule, {}, rule.caseSensitive) {}

RecordMatcher::RecordMatcher(const std::optional<MatchRule>& rule, const std::vector<FieldCondition>& where,
                             bool caseSensitive)
    : caseSensitive_(caseSensitive) {
  // The conditions on one field first: they rule out most records cheaply.
  for (const FieldCondition& c : where) add(c.field, true, c.text);
  if (rule) add(rule->field, rule->exact, rule->text);
}

void RecordMatcher::add(std::optional<size_t> field, bool exact, std::string_view text) {
  Test test{field, exact, caseSensitive_ ? std::string(text) : foldForSearch(text), false};
  test.asciiNeedle = isAscii(test.needle);
  tests_.push_back(std::move(test));
}

bool RecordMatcher::fieldMatches(const Test& test, std::string_view field) const {
  if (caseSensitive_) return plainMatch(field, test.needle, test.exact);
  if (isAscii(field) || !isUtf8(field)) return asciiFoldedMatch(field, test.needle, test.exact);
  const std::string folded = foldForSearch(field);
  return plainMatch(folded, test.needle, test.exact);
}

bool RecordMatcher::quickLookFits(const Test& test) const {
  // A text that a field holds, as a part or whole, the record holds too.
  if (caseSensitive_ || test.needle.empty()) return false;
  return !test.asciiNeedle || (test.needle.size() >= 2 && test.needle.size() <= kLongestQuickNeedle);
}

bool RecordMatcher::matches(const char* record) const {
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  for (const Test& test : tests_) {
    auto holds = [&](const Field& f) { return fieldMatches(test, fieldText(record, f)); };
    if (test.field) {
      if (!holds(kFields[*test.field])) return false;
      continue;
    }
    // Most records are plain ASCII without a place for the needle: a look
    // over their 200 bytes rules them out. A needle beyond ASCII is in none
    // of them. (A test of one field looks at that field alone instead.)
    if (!test.exact && quickLookFits(test)) {
      bool ascii = false;
      if (!test.asciiNeedle ? isAsciiRecord(bytes) : !mayHold(bytes, endsOf(test.needle), ascii) && ascii)
        return false;
    }
    bool held = false;
    for (const Field& f : kFields)
      if ((held = holds(f))) break;
    if (!held) return false;
  }
  return true;
}

void RecordMatcher::matchEach(const char* records, size_t count, std::vector<unsigned char>& chosen) const {
  chosen.assign(count, 1);
  // The quick looks first, over the whole block at once; then the records
  // they leave are matched one by one.
  for (const Test& test : tests_) {
    if (!quickLookFits(test)) continue;
    if (test.asciiNeedle)
      mayHoldEach(records, count, endsOf(test.needle), chosen.data());
    else
      beyondAsciiEach(records, count, chosen.data());
  }
  for (size_t r = 0; r < count; ++r)
    if (chosen[r]) chosen[r] = matches(records + r * kRecordSize);
}

std::string describeMatch(const MatchRule& rule) {
  std::string where = rule.field ? std::string(kFields[*rule.field].column) : std::string(rule.exact ? "a field" : "any field");
  std::string text = rule.exact ? "with " + where + " " + quoted(rule.text) : "with " + quoted(rule.text) + " in " + where;
  if (rule.caseSensitive) text += " (case-sensitive)";
  return text;
}

std::string describeMatch(const std::optional<MatchRule>& rule, const std::vector<FieldCondition>& where,
                          bool caseSensitive) {
  std::string text;
  if (rule) {
    MatchRule plain = *rule;
    plain.caseSensitive = false;
    text = describeMatch(plain);
  }
  for (const FieldCondition& c : where) {
    const std::string column(kFields[c.field].column);
    const std::string one = c.text.empty() ? column + " empty" : column + " " + quoted(c.text);
    text += text.empty() ? "with " + one : " and " + one;
  }
  if (caseSensitive) text += " (case-sensitive)";
  return text;
}

}  // namespace quorvan
