// The search for repeated texts, against a plain count in a map: in memory
// and through runs on a scratch file, the same repeats in the same order.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "reading/repeat_finder.h"

namespace quorvan::testing {
namespace {

struct Found {
  int key;
  std::string text;
  uint64_t count;
  std::vector<uint32_t> first;
  std::vector<std::string> labels;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  os << f.key << " \"" << f.text << "\" x" << f.count << ":";
  for (size_t i = 0; i < f.first.size(); ++i) os << ' ' << f.first[i] << " (" << f.labels[i] << ")";
  return os;
}

// Each record's two keys; the second is the first's label, as a name is
// an ID's.
using Texts = std::vector<std::array<std::string, 2>>;

std::vector<Found> found(const Texts& records, size_t memory) {
  RepeatFinder finder(memory, ExternalSort::kSmallestSortMemory);
  for (size_t i = 0; i < records.size(); ++i)
    for (uint8_t k = 0; k < 2; ++k) EXPECT_TRUE(finder.add(k, i, records[i][k], k == 0 ? records[i][1] : "").ok());
  std::vector<Found> all;
  Status s = finder.drain([&](const RepeatFinder::Repeat& r) {
    all.push_back({r.key, std::string(r.text), r.count, std::vector<uint32_t>(r.first.begin(), r.first.end()),
                   std::vector<std::string>(r.labels.begin(), r.labels.end())});
    return Status::Ok();
  });
  EXPECT_TRUE(s.ok()) << s.reason();
  return all;
}

// What the finder should find: a map of every text's records.
std::vector<Found> counted(const Texts& records) {
  std::vector<Found> all;
  for (int k = 0; k < 2; ++k) {
    std::map<std::string, std::vector<uint32_t>> where;
    for (size_t i = 0; i < records.size(); ++i) where[records[i][k]].push_back(static_cast<uint32_t>(i));
    std::vector<Found> key;
    for (const auto& [text, at] : where) {
      if (at.size() < 2) continue;
      Found f{k, text, at.size(), std::vector<uint32_t>(at.begin(), at.begin() + std::min<size_t>(10, at.size())), {}};
      for (uint32_t i : f.first) f.labels.push_back(k == 0 ? records[i][1] : "");
      key.push_back(f);
    }
    std::sort(key.begin(), key.end(), [](const Found& a, const Found& b) { return a.first[0] < b.first[0]; });
    all.insert(all.end(), key.begin(), key.end());
  }
  return all;
}

TEST(RepeatFinding, InMemoryAndThroughRunsOnDiskTheRepeatsOfEachKeyComeInTheOrderOfTheirFirstRecord) {
  std::mt19937 random(2026);
  Texts records;
  for (int i = 0; i < 60000; ++i) {
    // IDs mostly unique; names from a small set, some a prefix of others,
    // one text long and repeated far apart, and the empty text.
    std::string id = "S" + std::to_string(random() % 50000);
    std::string name = "Name " + std::to_string(random() % 3000);
    if (i % 1000 == 5) name = std::string(29, 'N');
    if (i % 777 == 0) name = "Name 1";
    if (i % 501 == 0) name.clear();
    records.push_back({id, name});
  }
  const std::vector<Found> expected = counted(records);
  ASSERT_GT(expected.size(), 3000u);
  EXPECT_EQ(found(records, kRepeatTextBytes), expected);
  EXPECT_EQ(found(records, ExternalSort::kSmallestSortMemory), expected);
}

TEST(RepeatFinding, TextsThatDifferInCaseOrBlanksOrLengthAreNotTheSame) {
  const Texts records = {{"A", "x"}, {"A ", "x"}, {"a", "xy"}, {"A", "x y"}, {"", "xy"}, {"", ""}};
  EXPECT_EQ(found(records, kRepeatTextBytes),
            (std::vector<Found>{{0, "A", 2, {0, 3}, {"x", "x y"}},
                                {0, "", 2, {4, 5}, {"xy", ""}},
                                {1, "x", 2, {0, 1}, {"", ""}},
                                {1, "xy", 2, {2, 4}, {"", ""}}}));
}

TEST(RepeatFinding, ARecordNumberPastThirtyTwoBitsIsRefused) {
  RepeatFinder finder;
  EXPECT_TRUE(finder.add(0, UINT32_MAX, "x").ok());
  EXPECT_EQ(finder.add(0, uint64_t{UINT32_MAX} + 1, "x").reason(), "more records than a check can number");
}

}  // namespace
}  // namespace quorvan::testing
