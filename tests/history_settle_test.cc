// The fate of the newest change after a cut, for each way a change reaches
// data.txt and each state data.txt can be found in, decided by content.
#include "register/history_settle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "register/content_sum.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

// kOld and kNew share the id B2 and differ in every other field: they are one record before and
// after a change. kOther is the neighbour that the change leaves alone.
const studentRecord kOld = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kNew = makeRecord("B2", "Rob Ray", "12", "ME", "Dale", "rob@y", "9", "9");
const studentRecord kOther = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");

// Records are joined with no header or separator, so record n, counted from 1, starts at (n - 1) *
// kRecordSize.
std::string recordsOf(std::initializer_list<studentRecord> records) {
  std::string out;
  for (const studentRecord& r : records) out += bytesOf(r);
  return out;
}

// The state of `bytes` with the run [at, at + length) summed.
DataState stateOf(const std::string& bytes, uint64_t at, uint64_t length) {
  // The run must lie inside `bytes`: substr() throws when `at` is past the end, and clips a run
  // that is too long while the state would still record the full length. The state keeps only the
  // sum, so `bytes` may be a temporary.
  return {true, bytes.size(), at, length, ContentSum::of(std::string_view(bytes).substr(at, length))};
}
// For a change that replaces the file, the run covers all of it, so a difference in any byte
// counts.
DataState wholeOf(const std::string& bytes) { return stateOf(bytes, 0, bytes.size()); }

// kOld torn into kNew: its first half new, the rest old.
std::string torn() {
  std::string t = bytesOf(kOld);
  // Copies the struct's raw bytes over the front of the record, which relies on bytesOf() giving a
  // full record in the same layout.
  std::memcpy(t.data(), &kNew, kRecordSize / 2);
  return t;
}

// Each row sets the states and items of a recorded change against one content of data.txt and
// names the fate expected.
TEST(HistorySettle, EachChangeIsFoundMadeOrNotOrMixedOrLeftAlone) {
  const std::string oldFile = recordsOf({kOther, kOld});
  const std::string newFile = recordsOf({kOther});
  const std::string one = recordsOf({kOther});
  const std::string two = recordsOf({kOther, kNew});
  // The run before an append is the last record already there, and the run after it is the new
  // record. Both are needed: in the row where kOld stands in place of kOther, the new record is
  // there, yet the fate is unknown because the record before it no longer matches.
  const DataState appendBefore = stateOf(one, 0, kRecordSize);
  const DataState appendAfter = stateOf(two, kRecordSize, kRecordSize);
  // Two records of 200 bytes, with an empty run and no sum: an edit in place is decided by the
  // images in its items.
  const DataState inPlace{true, 400, 0, 0, 0};
  // The item's number is the record's place counted from 1, so 2 means the record that starts at
  // kRecordSize.
  const std::vector<ChangeItem> added{{ItemKind::kInserted, 2, {}, kNew}};
  const std::vector<ChangeItem> changed{{ItemKind::kChanged, 2, kOld, kNew}};
  // The same changes after a forget erased their images: the states' sums
  // of the records are what is left to decide by.
  const DataState erasedBefore{true, 400, 0, 0, ContentSum::of(bytesOf(kOld))};
  const DataState erasedAfter{true, 400, 0, 0, ContentSum::of(bytesOf(kNew))};
  // Only the kind and the number are left, so these items say where to look but not what to expect
  // there.
  const std::vector<ChangeItem> changedErased{forgottenItem(ItemKind::kChanged, 2)};
  const std::vector<ChangeItem> addedErased{forgottenItem(ItemKind::kInserted, 2)};
  struct Case {
    const char* label;
    Applied applied;
    DataState before, after;
    std::vector<ChangeItem> items;
    std::optional<std::string> now;  // absent: no data.txt
    // kMade means the content fits the state after, kNotMade the state before. kMixed is a change
    // begun but not finished: 117 bytes of a new record behind one whole record end between the
    // two sizes. kUnknown means the content cannot be tied to the change, and nothing is guessed.
    ChangeFate fate;
    // Last and with a default, so that only the rows for a forget need to name it.
    Operation op = Operation::kModify;
  } cases[] = {
      {"replaced: the new file", Applied::kReplaced, wholeOf(oldFile), wholeOf(newFile), {}, newFile, ChangeFate::kMade},
      {"replaced: the old file", Applied::kReplaced, wholeOf(oldFile), wholeOf(newFile), {}, oldFile, ChangeFate::kNotMade},
      // The same size as the old one, another content: no guess by size.
      {"replaced: a third file of the old size", Applied::kReplaced, wholeOf(oldFile), wholeOf(newFile), {},
       recordsOf({kNew, kNew}), ChangeFate::kUnknown},
      {"replaced: data.txt moved aside", Applied::kReplaced, wholeOf(oldFile), wholeOf(newFile), {}, std::nullopt,
       ChangeFate::kUnknown},
      {"replaced: a register it made, still empty", Applied::kReplaced, {}, wholeOf(newFile), {}, std::string(),
       ChangeFate::kNotMade},
      {"appended: there", Applied::kAppended, appendBefore, appendAfter, added, two, ChangeFate::kMade},
      {"appended: not there", Applied::kAppended, appendBefore, appendAfter, added, one, ChangeFate::kNotMade},
      {"appended: a partial record", Applied::kAppended, appendBefore, appendAfter, added,
       one + bytesOf(kNew).substr(0, 117), ChangeFate::kMixed},
      {"appended: to a register it made", Applied::kAppended, {}, stateOf(recordsOf({kNew}), 0, kRecordSize), added,
       recordsOf({kNew}), ChangeFate::kMade},
      {"appended: the register never made", Applied::kAppended, {}, stateOf(recordsOf({kNew}), 0, kRecordSize), added,
       std::nullopt, ChangeFate::kNotMade},
      {"appended: another record there", Applied::kAppended, appendBefore, appendAfter, added,
       recordsOf({kOther, kOther}), ChangeFate::kUnknown},
      {"appended: the record before it changed", Applied::kAppended, appendBefore, appendAfter, added,
       recordsOf({kOld, kNew}), ChangeFate::kUnknown},
      {"appended by an import, its mark lost", Applied::kAppended, appendBefore, {}, {}, two, ChangeFate::kMixed},
      {"in place: new", Applied::kInPlace, inPlace, inPlace, changed, recordsOf({kOther, kNew}), ChangeFate::kMade},
      {"in place: old", Applied::kInPlace, inPlace, inPlace, changed, recordsOf({kOther, kOld}), ChangeFate::kNotMade},
      {"in place: torn", Applied::kInPlace, inPlace, inPlace, changed, bytesOf(kOther) + torn(), ChangeFate::kMixed},
      {"in place: another", Applied::kInPlace, inPlace, inPlace, changed, recordsOf({kOther, kOther}),
       ChangeFate::kUnknown},
      {"in place: the record gone", Applied::kInPlace, inPlace, inPlace, changed, recordsOf({kOther}),
       ChangeFate::kUnknown},
      {"in place, erased: new", Applied::kInPlace, erasedBefore, erasedAfter, changedErased, recordsOf({kOther, kNew}),
       ChangeFate::kMade},
      {"in place, erased: old", Applied::kInPlace, erasedBefore, erasedAfter, changedErased, recordsOf({kOther, kOld}),
       ChangeFate::kNotMade},
      // Without the images a torn record cannot be put back: left for check.
      {"in place, erased: torn", Applied::kInPlace, erasedBefore, erasedAfter, changedErased, bytesOf(kOther) + torn(),
       ChangeFate::kUnknown},
      {"in place, erased: another", Applied::kInPlace, erasedBefore, erasedAfter, changedErased,
       recordsOf({kOther, kOther}), ChangeFate::kUnknown},
      {"appended, erased: there", Applied::kAppended, appendBefore, appendAfter, addedErased, two, ChangeFate::kMade},
      {"appended, erased: a partial record", Applied::kAppended, appendBefore, appendAfter, addedErased,
       one + bytesOf(kNew).substr(0, 117), ChangeFate::kMixed},
      {"forget of no record: data.txt as it found it", Applied::kInPlace, {true, 400, 0, 0, ContentSum().value()},
       {true, 400, 0, 0, ContentSum().value()}, {}, recordsOf({kOther, kOld}), ChangeFate::kMade, Operation::kForget},
      {"forget of no record: no data.txt, none before", Applied::kInPlace, {}, {}, {}, std::nullopt, ChangeFate::kMade,
       Operation::kForget},
      {"forget of no record: data.txt changed since", Applied::kInPlace, {true, 400, 0, 0, ContentSum().value()},
       {true, 400, 0, 0, ContentSum().value()}, {}, recordsOf({kOther}), ChangeFate::kUnknown, Operation::kForget},
      {"cut: cut", Applied::kTruncated, stateOf(two, kRecordSize, kRecordSize), stateOf(one, 0, kRecordSize), {}, one,
       ChangeFate::kMade},
      {"cut: not cut", Applied::kTruncated, stateOf(two, kRecordSize, kRecordSize), stateOf(one, 0, kRecordSize), {},
       two, ChangeFate::kNotMade},
  };
  for (const Case& c : cases) {
    ChangeHead head;
    head.applied = c.applied;
    head.op = c.op;
    head.before = c.before;
    head.after = c.after;
    // A missing file and an empty one give the same empty string here; only the flag in `now`
    // keeps them apart. For a replaced file that decides the fate: missing can be unknown where
    // empty is not made.
    const std::string bytes = c.now.value_or("");
    // The reader refers to `bytes`, which lives until the end of this round, and gives short reads
    // at the end of the content as a file would.
    DataNow now{c.now.has_value(), bytes.size(), [&bytes](char* buf, size_t n, uint64_t offset, size_t& got) {
                  got = offset >= bytes.size() ? 0 : std::min<size_t>(n, bytes.size() - offset);
                  if (got) std::memcpy(buf, bytes.data() + offset, got);
                  return Status::Ok();
                }};
    // Hands over the items in order, stops at the first visit that fails and returns its status,
    // so an error in the visitor is not lost.
    const EachItem items = [&c](const std::function<Status(const ChangeItem&)>& visit) {
      for (const ChangeItem& item : c.items) {
        Status s = visit(item);
        if (!s.ok()) return s;
      }
      return Status::Ok();
    };
    Result<ChangeFate> fate = fateOfChange(head, items, now);
    // A failed status ends the test, since there is no fate to compare; a wrong fate below only
    // marks its row and lets the others run.
    ASSERT_TRUE(fate.ok()) << c.label;
    EXPECT_EQ(*fate, c.fate) << c.label;
  }
}

// The sum must depend on the bytes and their order alone, not on how many calls to add() brought
// them.
TEST(ContentSum, TheSameBytesSumTheSameHoweverTheyAreCut) {
  std::string bytes;
  // The cast keeps the low 8 bits: the bytes run 3, 10, 17 and so on, and i = 37 gives 262, stored
  // as 6.
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7 + 3);
  const uint64_t whole = ContentSum::of(bytes);
  // 31, 32 and 33 lie on both sides of a 32-byte step, 200 divides the 1000 bytes evenly, and 999
  // leaves a last piece of a single byte. substr() clips that last piece.
  for (size_t piece : {1, 3, 31, 32, 33, 200, 999}) {
    ContentSum sum;
    for (size_t at = 0; at < bytes.size(); at += piece) sum.add(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(sum.value(), whole) << piece;
  }
  std::string other = bytes;
  // One flipped bit in the middle, and below it one byte missing at the end, must each change the
  // sum.
  other[500] ^= 1;
  EXPECT_NE(ContentSum::of(other), whole);
  EXPECT_NE(ContentSum::of(bytes.substr(0, 999)), whole);
}

}  // namespace
}  // namespace quorvan::testing
