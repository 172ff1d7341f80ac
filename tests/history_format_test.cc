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

// The returned reader holds a reference to `bytes`, so the string must outlive it; a temporary
// would dangle. Each read is clipped at the end: with 10 bytes, asking for 8 at offset 6 gives 4.
// An offset at or past the end gives 0 bytes and still Ok, and testing that first keeps the
// unsigned subtraction from wrapping.
ReadAt readerOf(const std::string& bytes) {
  return [&bytes](char* buf, size_t n, uint64_t offset, size_t& got) {
    got = offset >= bytes.size() ? 0 : std::min<size_t>(n, bytes.size() - offset);
    if (got) std::memcpy(buf, bytes.data() + offset, got);
    return Status::Ok();
  };
}

// Builds a head whose states are fixed markers, not sums of real records. Sum 77 stands in
// `before` and 78 in `after`, so a test can tell which of the two came back.
ChangeHead headOf(uint64_t number, Operation op) {
  ChangeHead head;
  head.number = number;
  head.time = 1798107300 + static_cast<int64_t>(number);
  head.op = op;
  head.applied = Applied::kReplaced;
  // Existence, file size, start of the summed run, its length, and the sum: here bytes 200 to 399
  // of a 400-byte file.
  head.before = {true, 400, 200, 200, 77};
  head.after = {true, 200, 0, 200, 78};
  head.user = "alice";
  return head;
}

// A history of three entries: an add, a modify and a delete of two.
std::string threeEntries() {
  std::string bytes = encodeHistoryHeader(1);
  // An inserted item has only an after image and a removed one only a before image; a changed item
  // carries both.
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

// Reads the three entries front to back, draining the items of each before asking for its closing
// state.
TEST(HistoryFormat, EntriesReadBackAsWritten) {
  const std::string bytes = threeEntries();
  // 17 bytes are the 16 visible characters and the newline.
  EXPECT_EQ(bytes.substr(0, 17), "QUORVAN HISTORY2\n");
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
    EXPECT_EQ((*head)->before.sum, 77u);
    size_t items = 0;
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      ASSERT_TRUE(item.ok()) << item.status().reason();
      // An empty optional under an ok status ends the items of this entry; the next nextHead()
      // goes on to the following entry.
      if (!item->has_value()) break;
      ++items;
      // Only the modify, at index 1, has both images, so it shows that before and after are not
      // swapped.
      if (i == 1) {
        EXPECT_EQ(bytesOf((*item)->before), bytesOf(kAnn));
        EXPECT_EQ(bytesOf((*item)->after), bytesOf(kBob));
      }
    }
    EXPECT_EQ(items, counts[i]);
    EXPECT_EQ(reader.entryAfter().sum, 78u);
    EXPECT_EQ(reader.entryAfter().size, 200u);
  }
  // Running out of entries is no error: the result is ok and holds nothing.
  Result<std::optional<ChangeHead>> end = reader.nextHead();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

// nextItem() is never called here, so nextHead() itself has to get past the unread items to reach
// the next entry.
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
  // Without this count a reader that stopped early would pass, since the loop checks only the
  // heads it gets.
  EXPECT_EQ(n, 3u);
}

TEST(HistoryFormat, TheNewestEntryIsFoundFromTheEndWithOrWithoutItsMark) {
  std::string bytes = threeEntries();
  const size_t entriesEnd = bytes.size();
  // The unmarked pass must come first, because the second one appends the mark to the same string.
  for (bool marked : {false, true}) {
    // Sum 99 differs from the 78 in the entry itself, so the check below shows which of the two
    // was used.
    if (marked) bytes += encodeMark(3, {true, 600, 0, 600, 99});
    Result<std::optional<NewestEntry>> newest = readNewestEntry(readerOf(bytes), bytes.size());
    ASSERT_TRUE(newest.ok()) << newest.status().reason();
    ASSERT_TRUE(newest->has_value());
    EXPECT_TRUE((*newest)->whole);
    EXPECT_EQ((*newest)->marked, marked);
    // `end` is where the entry stops, not the file: it stays the same once a mark follows.
    EXPECT_EQ((*newest)->end, entriesEnd);
    EXPECT_EQ((*newest)->head.number, 3u);
    // The mark says what the change left.
    EXPECT_EQ((*newest)->head.after.sum, marked ? 99u : 78u);
    HistoryReader reader(readerOf(bytes), bytes.size());
    ASSERT_TRUE(reader.start().ok());
    // The start found from the end must also serve a forward reader, which jumps straight to entry
    // 3 after start() has accepted the header.
    reader.seekEntry((*newest)->start);
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    ASSERT_TRUE(head.ok() && head->has_value());
    EXPECT_EQ((*head)->number, 3u);
  }

  // A history with a header and no entry is valid: the search succeeds and finds nothing. The
  // number given to the header, 9, reads back from it.
  const std::string empty = encodeHistoryHeader(9);
  Result<std::optional<NewestEntry>> none = readNewestEntry(readerOf(empty), empty.size());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(decodeHistoryHeader(empty), std::optional<uint64_t>(9));
}

TEST(HistoryFormat, ACutEntryIsToldAndTheWholeOnesBeforeItKept) {
  const std::string bytes = threeEntries();
  Result<std::optional<NewestEntry>> last = readNewestEntry(readerOf(bytes), bytes.size());
  ASSERT_TRUE(last.ok() && last->has_value());
  const uint64_t start = (*last)->start;
  // Every cut inside the newest entry.
  for (size_t n = start + 1; n < bytes.size(); ++n) {
    const std::string cut = bytes.substr(0, n);
    Result<std::optional<NewestEntry>> found = readNewestEntry(readerOf(cut), cut.size());
    ASSERT_TRUE(found.ok()) << n;
    ASSERT_TRUE(found->has_value()) << n;
    EXPECT_FALSE((*found)->whole) << n;
    EXPECT_FALSE((*found)->framed) << n;
    EXPECT_EQ((*found)->start, start) << n;
    // The head tells the change's number once it is whole.
    const uint64_t headLength = static_cast<unsigned char>(bytes[start + kFrameSize]);
    EXPECT_EQ((*found)->lastNumber, n >= start + kFrameSize + headLength ? 3u : 2u) << n;
  }
}

// One damaged byte anywhere in an entry: that entry is stepped over and
// named, and every other entry is read as written.
TEST(HistoryFormat, ADamagedEntryIsSteppedOverAndNamed) {
  const std::string bytes = threeEntries();
  HistoryReader whole(readerOf(bytes), bytes.size());
  ASSERT_TRUE(whole.start().ok());
  // A first pass over the undamaged bytes learns where each entry starts.
  std::vector<uint64_t> starts;
  for (;;) {
    Result<std::optional<ChangeHead>> head = whole.nextHead();
    ASSERT_TRUE(head.ok());
    if (!head->has_value()) break;
    starts.push_back(whole.entryStart());
  }
  ASSERT_EQ(starts.size(), 3u);
  // The file's end closes the list, so starts[entry + 1] is also valid for the last entry.
  starts.push_back(bytes.size());
  for (size_t entry = 0; entry < 3; ++entry) {
    for (uint64_t n = starts[entry]; n < starts[entry + 1]; ++n) {
      std::string damaged = bytes;
      // Flipping one bit with XOR changes the byte whatever its value, so no round tests undamaged
      // data.
      damaged[n] = static_cast<char>(damaged[n] ^ 0x20);
      HistoryReader reader(readerOf(damaged), damaged.size());
      ASSERT_TRUE(reader.start().ok());
      std::vector<uint64_t> read;
      for (;;) {
        Result<std::optional<ChangeHead>> head = reader.nextHead();
        // Damage is not reported as a failed status: the reader stays ok and goes on with the next
        // entry.
        ASSERT_TRUE(head.ok()) << n;
        if (!head->has_value()) break;
        read.push_back((*head)->number);
        // The items are drained too, so damage that touched a neighbouring entry's items would
        // show here.
        for (;;) {
          Result<std::optional<ChangeItem>> item = reader.nextItem();
          ASSERT_TRUE(item.ok()) << n;
          if (!item->has_value()) break;
        }
      }
      // `entry` counts from 0 and changes from 1. With entry 1 damaged, the heads read must be 1
      // and 3, mayHold(2) must point to the damaged stretch, and mayHold(1) and mayHold(3) must be
      // null.
      std::vector<uint64_t> others;
      for (uint64_t c = 1; c <= 3; ++c)
        if (c != entry + 1) others.push_back(c);
      EXPECT_EQ(read, others) << "entry " << entry + 1 << ", byte " << n;
      ASSERT_EQ(reader.damaged().size(), 1u) << n;
      EXPECT_NE(reader.mayHold(entry + 1), nullptr) << n;
      for (uint64_t c : others) EXPECT_EQ(reader.mayHold(c), nullptr) << n << " change " << c;
    }
  }
}

TEST(HistoryFormat, AFileThatIsNoHistoryOfOursIsRefusedAsNotOurs) {
  // One input is longer than the 17-byte opening line and one shorter, so a file too short to hold
  // it is refused with the same kind of error.
  for (const std::string& bytes : {std::string(40, 'x'), std::string("my notes\n")}) {
    Result<std::optional<NewestEntry>> newest = readNewestEntry(readerOf(bytes), bytes.size());
    ASSERT_FALSE(newest.ok()) << bytes;
    EXPECT_TRUE(newest.status().is(ErrorKind::kNotOurs)) << bytes;
    HistoryReader reader(readerOf(bytes), bytes.size());
    EXPECT_TRUE(reader.start().is(ErrorKind::kNotOurs)) << bytes;
  }
}

// Encoding piece by piece must give exactly the bytes that encodeChange() gives for the whole list
// at once.
TEST(HistoryFormat, AnEntryCanBeWrittenAsAStreamOfPieces) {
  ChangeEncoder encoder;
  ChangeHead head = headOf(4, Operation::kImport);
  std::string streamed = encoder.begin(head);
  std::vector<ChangeItem> items;
  for (uint64_t i = 1; i <= 1000; ++i) {
    items.push_back({ItemKind::kInserted, i, {}, i % 2 ? kAnn : kBob});
    encoder.item(items.back(), streamed);
  }
  streamed += encoder.end(head.before, head.after);
  // The first kFrameSize bytes from begin() only hold the place; the frame is asked for after
  // end(), when the whole entry has passed through the encoder, and then put over them.
  streamed.replace(0, kFrameSize, encoder.frame());
  EXPECT_EQ(streamed, encodeChange(head, items.data(), items.size()));
}

TEST(HistoryFormat, AForgottenItemKeepsItsKindAndNumberAndNoByteOfItsImages) {
  std::string bytes = encodeHistoryHeader(1);
  // Three forgotten items, one of each kind, stand before one that keeps its image, so the reader
  // has to tell item by item whether images follow.
  const ChangeItem items[] = {forgottenItem(ItemKind::kChanged, 3), forgottenItem(ItemKind::kRemoved, 4),
                              forgottenItem(ItemKind::kInserted, 5), {ItemKind::kInserted, 6, {}, kBob}};
  bytes += encodeChange(headOf(9, Operation::kForget), items, std::size(items));
  EXPECT_EQ(bytes.find("Ann"), std::string::npos);
  HistoryReader reader(readerOf(bytes), bytes.size());
  ASSERT_TRUE(reader.start().ok());
  Result<std::optional<ChangeHead>> head = reader.nextHead();
  ASSERT_TRUE(head.ok() && head->has_value()) << head.status().reason();
  EXPECT_EQ((*head)->op, Operation::kForget);
  for (const ChangeItem& want : items) {
    Result<std::optional<ChangeItem>> item = reader.nextItem();
    ASSERT_TRUE(item.ok() && item->has_value());
    EXPECT_EQ((*item)->kind, want.kind);
    EXPECT_EQ((*item)->number, want.number);
    EXPECT_EQ((*item)->forgotten, want.forgotten);
    EXPECT_EQ((*item)->hasBefore(), want.hasBefore());
    EXPECT_EQ(bytesOf((*item)->after), bytesOf(want.after));
  }
  // Nothing may be left after the four items.
  Result<std::optional<ChangeItem>> end = reader.nextItem();
  EXPECT_TRUE(end.ok() && !end->has_value());
  // Found from the end as any other entry is.
  Result<std::optional<uint64_t>> last = lastEntryStart(readerOf(bytes), bytes.size());
  // The only entry begins right behind the header.
  EXPECT_TRUE(last.ok() && last->value() == kHistoryHeaderSize);
}

TEST(HistoryFormat, OperationsHaveTheirNames) {
  // A new operation needs its own row: the loop checks just the rows listed and would not notice a
  // missing one.
  const std::pair<Operation, const char*> names[] = {
      {Operation::kAdd, "add"},         {Operation::kModify, "modify"},   {Operation::kDelete, "delete"},
      {Operation::kImport, "import"},   {Operation::kReplace, "replace"}, {Operation::kRestore, "restore"},
      {Operation::kEdit, "edit"},       {Operation::kUndo, "undo"},       {Operation::kForget, "forget"},
  };
  for (const auto& [op, name] : names) EXPECT_EQ(operationName(op), name);
}

}  // namespace
}  // namespace quorvan::testing
