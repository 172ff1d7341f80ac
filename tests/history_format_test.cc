// The bytes of history.txt: entries read back as written, the newest found
// from the end, and whatever a cut or a damaged byte leaves told apart.
#include "register/history_format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fakes.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("S001", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kBob = makeRecord("S002", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");

ReadAt readerOf(const std::string& bytes) {
  return [&bytes](char* buf, size_t n, uint64_t offset, size_t& got) {
    got = offset >= bytes.size() ? 0 : std::min<size_t>(n, bytes.size() - offset);
    if (got) std::memcpy(buf, bytes.data() + offset, got);
    return Status::Ok();
  };
}

ChangeHead headOf(uint64_t number, Operation op) {
  ChangeHead head;
  head.number = number;
  head.time = 1798107300 + static_cast<int64_t>(number);
  head.op = op;
  head.applied = Applied::kReplaced;
  head.before = {true, 2049, 77, 400};
  head.after = {true, 2049, 78, 200};
  head.user = "alice";
  return head;
}

// A history of three entries: an add, a modify and a delete of two.
std::string threeEntries() {
  std::string bytes = encodeHistoryHeader(1);
  ChangeItem add{ItemKind::kInserted, 1, {}, kAnn};
  bytes += encodeChange(headOf(1, Operation::kAdd), &add, 1);
  ChangeItem modify{ItemKind::kChanged, 1, kAnn, kBob};
  bytes += encodeChange(headOf(2, Operation::kModify), &modify, 1);
  ChangeItem removed[] = {{ItemKind::kRemoved, 1, kBob, {}}, {ItemKind::kRemoved, 2, kAnn, {}}};
  ChangeHead del = headOf(3, Operation::kDelete);
  del.backup = "";
  bytes += encodeChange(del, removed, 2);
  return bytes;
}

TEST(HistoryFormat, EntriesReadBackAsWritten) {
  const std::string bytes = threeEntries();
  EXPECT_EQ(bytes.substr(0, 17), "QUORVAN HISTORY1\n");
  HistoryReader reader(readerOf(bytes), bytes.size());
  ASSERT_TRUE(reader.start().ok());
  const Operation ops[] = {Operation::kAdd, Operation::kModify, Operation::kDelete};
  const size_t counts[] = {1, 1, 2};
  for (int i = 0; i < 3; ++i) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    ASSERT_TRUE(head.ok()) << head.status().reason();
    ASSERT_TRUE(head->has_value());
    EXPECT_EQ((*head)->number, static_cast<uint64_t>(i + 1));
    EXPECT_EQ((*head)->op, ops[i]);
    EXPECT_EQ((*head)->user, "alice");
    EXPECT_EQ((*head)->before.inode, 77u);
    size_t items = 0;
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      ASSERT_TRUE(item.ok()) << item.status().reason();
      if (!item->has_value()) break;
      ++items;
      if (i == 1) {
        EXPECT_EQ(bytesOf((*item)->before), bytesOf(kAnn));
        EXPECT_EQ(bytesOf((*item)->after), bytesOf(kBob));
      }
    }
    EXPECT_EQ(items, counts[i]);
    EXPECT_EQ(reader.entryAfter().inode, 78u);
    EXPECT_EQ(reader.entryAfter().size, 200u);
  }
  Result<std::optional<ChangeHead>> end = reader.nextHead();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

TEST(HistoryFormat, HeadsCanBeReadWithoutTheirItems) {
  const std::string bytes = threeEntries();
  HistoryReader reader(readerOf(bytes), bytes.size());
  ASSERT_TRUE(reader.start().ok());
  uint64_t n = 0;
  for (;;) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    ASSERT_TRUE(head.ok());
    if (!head->has_value()) break;
    EXPECT_EQ((*head)->number, ++n);
  }
  EXPECT_EQ(n, 3u);
}

TEST(HistoryFormat, TheNewestEntryIsFoundFromTheEnd) {
  const std::string bytes = threeEntries();
  Result<std::optional<uint64_t>> last = lastEntryStart(readerOf(bytes), bytes.size());
  ASSERT_TRUE(last.ok());
  ASSERT_TRUE(last->has_value());
  HistoryReader reader(readerOf(bytes), bytes.size());
  reader.seek(**last);
  Result<std::optional<ChangeHead>> head = reader.nextHead();
  ASSERT_TRUE(head.ok() && head->has_value());
  EXPECT_EQ((*head)->number, 3u);
  Result<DataIdentity> after = lastEntryAfter(readerOf(bytes), bytes.size());
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->inode, 78u);

  const std::string empty = encodeHistoryHeader(9);
  Result<std::optional<uint64_t>> none = lastEntryStart(readerOf(empty), empty.size());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(decodeHistoryHeader(empty), std::optional<uint64_t>(9));
}

TEST(HistoryFormat, ACutEntryIsToldAndTheWholeOnesBeforeItKept) {
  const std::string bytes = threeEntries();
  Result<std::optional<uint64_t>> last = lastEntryStart(readerOf(bytes), bytes.size());
  ASSERT_TRUE(last.ok() && last->has_value());
  const uint64_t start = **last;
  // Every cut inside the newest entry, and every damaged byte of it.
  for (size_t n = start + 1; n < bytes.size(); ++n) {
    const std::string cut = bytes.substr(0, n);
    Result<std::optional<uint64_t>> found = lastEntryStart(readerOf(cut), cut.size());
    EXPECT_FALSE(found.ok()) << n;
    Result<uint64_t> whole = wholeEntriesEnd(readerOf(cut), cut.size());
    ASSERT_TRUE(whole.ok()) << n;
    EXPECT_EQ(*whole, start) << n;

    std::string damaged = bytes;
    damaged[n] = static_cast<char>(damaged[n] ^ 0x01);
    HistoryReader reader(readerOf(damaged), damaged.size());
    reader.seek(start);
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    bool failed = !head.ok();
    while (!failed) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) failed = true;
      else if (!item->has_value()) break;
    }
    EXPECT_TRUE(failed) << n;
  }
  Result<uint64_t> whole = wholeEntriesEnd(readerOf(bytes), bytes.size());
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, bytes.size());
}

TEST(HistoryFormat, AnEntryCanBeWrittenAsAStreamOfPieces) {
  ChangeEncoder encoder;
  ChangeHead head = headOf(4, Operation::kImport);
  std::string streamed = encoder.begin(head);
  std::vector<ChangeItem> items;
  for (uint64_t i = 1; i <= 1000; ++i) {
    items.push_back({ItemKind::kInserted, i, {}, i % 2 ? kAnn : kBob});
    encoder.item(items.back(), streamed);
  }
  streamed += encoder.end(head.after);
  EXPECT_EQ(streamed, encodeChange(head, items.data(), items.size()));
}

TEST(HistoryFormat, OperationsHaveTheirNames) {
  const std::pair<Operation, const char*> names[] = {
      {Operation::kAdd, "add"},         {Operation::kModify, "modify"},   {Operation::kDelete, "delete"},
      {Operation::kImport, "import"},   {Operation::kReplace, "replace"}, {Operation::kRestore, "restore"},
      {Operation::kEdit, "edit"},       {Operation::kUndo, "undo"},
  };
  for (const auto& [op, name] : names) EXPECT_EQ(operationName(op), name);
}

}  // namespace
}  // namespace quorvan::testing
