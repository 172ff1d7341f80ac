// The fate of the newest change after a cut, for each way a change reaches
// data.txt and each state data.txt can be found in.
#include "register/history_settle.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fakes.h"

namespace quorvan::testing {
namespace {

const studentRecord kOld = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kNew = makeRecord("B2", "Rob Ray", "12", "ME", "Dale", "rob@y", "9", "9");
const studentRecord kOther = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");

TEST(HistorySettle, EachChangeIsFoundMadeOrNotOrLeftAlone) {
  const DataIdentity oldFile{true, 1, 10, 400};
  const DataIdentity newFile{true, 1, 11, 200};
  struct Case {
    const char* label;
    Applied applied;
    DataIdentity before;
    std::vector<ChangeItem> items;
    DataIdentity now;
    std::vector<studentRecord> records;
    ChangeFate fate;
  } cases[] = {
      {"replaced: the new file", Applied::kReplaced, oldFile, {}, newFile, {}, ChangeFate::kMade},
      {"replaced: the old file", Applied::kReplaced, oldFile, {}, oldFile, {}, ChangeFate::kNotMade},
      {"replaced: a third file", Applied::kReplaced, oldFile, {}, {true, 1, 12, 0}, {}, ChangeFate::kUnknown},
      {"appended: there", Applied::kAppended, {true, 1, 10, 200}, {{ItemKind::kInserted, 2, {}, kNew}},
       {true, 1, 10, 400}, {kOther, kNew}, ChangeFate::kMade},
      {"appended: not there", Applied::kAppended, {true, 1, 10, 200}, {{ItemKind::kInserted, 2, {}, kNew}},
       {true, 1, 10, 200}, {kOther}, ChangeFate::kNotMade},
      {"appended: a partial record", Applied::kAppended, {true, 1, 10, 200}, {{ItemKind::kInserted, 2, {}, kNew}},
       {true, 1, 10, 317}, {kOther}, ChangeFate::kNotMade},
      {"appended: to a register it made", Applied::kAppended, {}, {{ItemKind::kInserted, 1, {}, kNew}},
       {true, 1, 10, 200}, {kNew}, ChangeFate::kMade},
      {"appended: the register never made", Applied::kAppended, {}, {{ItemKind::kInserted, 1, {}, kNew}}, {}, {},
       ChangeFate::kNotMade},
      {"appended: another record there", Applied::kAppended, {true, 1, 10, 200}, {{ItemKind::kInserted, 2, {}, kNew}},
       {true, 1, 10, 400}, {kOther, kOther}, ChangeFate::kUnknown},
      {"in place: new", Applied::kInPlace, {true, 1, 10, 400}, {{ItemKind::kChanged, 2, kOld, kNew}},
       {true, 1, 10, 400}, {kOther, kNew}, ChangeFate::kMade},
      {"in place: old", Applied::kInPlace, {true, 1, 10, 400}, {{ItemKind::kChanged, 2, kOld, kNew}},
       {true, 1, 10, 400}, {kOther, kOld}, ChangeFate::kNotMade},
      {"in place: another", Applied::kInPlace, {true, 1, 10, 400}, {{ItemKind::kChanged, 2, kOld, kNew}},
       {true, 1, 10, 400}, {kOther, kOther}, ChangeFate::kUnknown},
      {"in place: the record gone", Applied::kInPlace, {true, 1, 10, 400}, {{ItemKind::kChanged, 2, kOld, kNew}},
       {true, 1, 10, 200}, {kOther}, ChangeFate::kUnknown},
  };
  for (const Case& c : cases) {
    ChangeHead head;
    head.applied = c.applied;
    head.before = c.before;
    head.after = c.applied == Applied::kReplaced ? newFile : c.before;
    const RecordAt at = [&c](uint64_t n) -> Result<std::optional<studentRecord>> {
      if (n == 0 || n > c.records.size()) return std::optional<studentRecord>();
      return std::optional<studentRecord>(c.records[n - 1]);
    };
    Result<ChangeFate> fate = fateOfChange(head, c.items, c.now, at);
    ASSERT_TRUE(fate.ok()) << c.label;
    EXPECT_EQ(*fate, c.fate) << c.label;
  }
}

}  // namespace
}  // namespace quorvan::testing
