// The one change object on its own: a torn record the history says how to
// put back stops every writer until it is, replacements included; an undo
// in place is a modify's rewrite, whose outcome says what data.txt and the
// history hold after any failure; and the costs of a change: an import
// appends, an undo of the last records cuts them off.
#include "register/register_change.h"

#include <gtest/gtest.h>

#include <cstring>

#include "changes/register_backup.h"
#include "changes/register_delete.h"
#include "changes/register_undo.h"
#include "register/checksum.h"
#include "register/data_file.h"
#include "register/history_log.h"
#include "support/fakes.h"
#include "support/fault_file_system.h"
#include "support/memory_file_system.h"
#include "support/register_access.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kBob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kRob = makeRecord("B2", "Rob Ray", "12", "ME", "Dale", "rob@y", "9", "9");
const studentRecord kCy = makeRecord("C3", "Cy Dee", "12", "ME", "Dock", "cy@x", "1", "2");
const BackupPlace kPlace{"backups", "20261225-101500"};

std::string recordsOf(FileSystem& fs) {
  std::string records;
  EXPECT_TRUE(readEveryRecord(fs, &records).ok());
  return records;
}

// Ann and Bob, and a modify of Bob into Rob that a cut left torn: its
// entry synced, its record half written, its mark never made.
MemoryFileSystem tornByAModify() {
  MemoryFileSystem fs;
  fs.put("data.txt", bytesOf(kAnn) + bytesOf(kBob));
  EXPECT_TRUE(rewriteRecord(fs, 1, kBob, kRob, "ann").ok());
  std::string history = *fs.get("history.txt");
  history.resize(history.size() - kMarkSize);
  fs.put("history.txt", history);
  fs.put("data.txt", bytesOf(kAnn) + bytesOf(kRob).substr(0, 100) + bytesOf(kBob).substr(100));
  return fs;
}

TEST(RegisterChange, ATornRecordNotYetPutBackStopsEveryWriterReplacementsIncluded) {
  MemoryFileSystem disk = tornByAModify();
  const std::string torn = *disk.get("data.txt");
  const std::string history = *disk.get("history.txt");
  disk.put("saved.txt", bytesOf(kCy));
  // A moment when data.txt cannot be written: nothing can put it back.
  FaultyFileSystem fs(disk);
  fs.failEvery(Call::kWrite, EROFS);
  // Readers show it as the history says it was before, and write nothing.
  EXPECT_EQ(recordsOf(fs), bytesOf(kAnn) + bytesOf(kBob));
  studentRecord c{};
  Result<std::optional<uint64_t>> found = findRecord(fs, "Bob Ray", c);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::optional<uint64_t>(1));
  const struct {
    const char* label;
    std::function<Status()> run;
  } writers[] = {
      {"add", [&] { return appendRecord(fs, kCy, "ann"); }},
      {"modify", [&] { return rewriteRecord(fs, 0, kAnn, kCy, "ann"); }},
      {"delete", [&] { return deleteRecords(fs, "Ann Lee", c, "ann").outcome.status(); }},
      {"the workbench's delete", [&] { return deleteSelected(fs, {{0, kAnn}}, kPlace, "ann").outcome.status(); }},
      {"restore", [&] { return restoreRegister(fs, "saved.txt", kPlace, "ann").outcome.status(); }},
      {"import", [&] { return importRecords(fs, {kCy}).status(); }},
      {"undo", [&] { return undoChange(fs, std::nullopt, "ann", kPlace).outcome.status(); }},
  };
  for (const auto& w : writers) {
    const Status s = w.run();
    EXPECT_FALSE(s.ok()) << w.label;
    EXPECT_TRUE(s.is(ErrorKind::kConflict)) << w.label << ": " << s.reason();
    EXPECT_EQ(s.reason(), "change 1 left record 2 torn, and its old image could not be put back "
                          "(Read-only file system); nothing is written to the register until it is")
        << w.label;
    EXPECT_EQ(*disk.get("data.txt"), torn) << w.label;
    EXPECT_EQ(*disk.get("history.txt"), history) << w.label;
    EXPECT_EQ(disk.get("temp.txt"), nullptr) << w.label;
  }
  // Once it can be written, the next change puts the old image back first.
  ASSERT_TRUE(appendRecord(disk, kCy, "ann").ok());
  EXPECT_EQ(*disk.get("data.txt"), bytesOf(kAnn) + bytesOf(kBob) + bytesOf(kCy));
  Result<uint64_t> changes = countChanges(disk);
  ASSERT_TRUE(changes.ok());
  EXPECT_EQ(*changes, 1u);
}

// An undo of a modify is the modify's own rewrite: whatever call fails, what
// it says agrees with data.txt and the history, and "nothing undone" means
// nothing was.
TEST(RegisterChange, AnUndoInPlaceSaysWhatDataTxtAndTheHistoryHoldWhateverCallFails) {
  MemoryFileSystem start;
  start.put("data.txt", bytesOf(kAnn) + bytesOf(kBob));
  ASSERT_TRUE(rewriteRecord(start, 1, kBob, kRob, "ann").ok());
  const Disk modified = start.powerCut();
  const std::string before = bytesOf(kAnn) + bytesOf(kRob);
  const std::string undone = bytesOf(kAnn) + bytesOf(kBob);
  bool sawSyncFail = false;
  for (int n = 1;; ++n) {
    MemoryFileSystem disk(modified);
    FaultyFileSystem fs(disk);
    fs.failCall(n);
    const UndoOutcome out = undoChange(fs, std::nullopt, "ann", kPlace);
    // What the next change finds, once it has settled what the failure left.
    ASSERT_TRUE(settleAsTheNextChange(disk).ok()) << n;
    const std::string now = *disk.get("data.txt");
    Result<uint64_t> changes = countChanges(disk);
    ASSERT_TRUE(changes.ok()) << n;
    if (out.outcome.made()) {
      EXPECT_EQ(now, undone) << "call " << n;
      EXPECT_EQ(*changes, 2u) << "call " << n;
    } else {
      EXPECT_EQ(now, before) << "call " << n << ": " << out.outcome.status().reason();
      EXPECT_EQ(*changes, 1u) << "call " << n;
    }
    sawSyncFail = sawSyncFail || out.outcome.status().what() == "sync";
    if (!fs.failed()) {
      EXPECT_TRUE(out.outcome.durable()) << "completed at call " << n;
      break;
    }
    ASSERT_LT(n, 200);
  }
  EXPECT_TRUE(sawSyncFail);
}

// An import appends: no temp.txt, no copy of the register; its undo, while
// its records are the last, cuts them off.
TEST(RegisterChange, AnImportAppendsAndItsUndoCutsItsRecordsOff) {
  MemoryFileSystem disk;
  disk.put("data.txt", bytesOf(kAnn) + bytesOf(kBob));
  FaultyFileSystem fs(disk);
  ASSERT_TRUE(importRecords(fs, {kCy, kRob}).durable());
  EXPECT_EQ(*disk.get("data.txt"), bytesOf(kAnn) + bytesOf(kBob) + bytesOf(kCy) + bytesOf(kRob));
  for (Call call : fs.log()) {
    EXPECT_NE(call, Call::kRename);
    EXPECT_NE(call, Call::kCopy);
  }
  // The entry holds no image of what was appended.
  const std::string history = *disk.get("history.txt");
  EXPECT_EQ(history.find(bytesOf(kCy)), std::string::npos);
  fs.clearLog();
  const UndoOutcome out = undoChange(fs, std::nullopt, "ann", kPlace);
  ASSERT_TRUE(out.outcome.durable()) << out.outcome.status().reason();
  EXPECT_EQ(out.report, "undid change 1 (import): 2 records are gone");
  EXPECT_EQ(*disk.get("data.txt"), bytesOf(kAnn) + bytesOf(kBob));
  bool truncated = false;
  for (Call call : fs.log()) {
    EXPECT_NE(call, Call::kRename);
    truncated = truncated || call == Call::kTruncate;
  }
  EXPECT_TRUE(truncated);
  // And the undo of that undo brings them back from its entry.
  ASSERT_TRUE(undoChange(disk, 2, "ann", kPlace).outcome.durable());
  EXPECT_EQ(*disk.get("data.txt"), bytesOf(kAnn) + bytesOf(kBob) + bytesOf(kCy) + bytesOf(kRob));
}

}  // namespace
}  // namespace quorvan::testing

namespace quorvan::testing {
namespace {

void put(std::string& out, uint64_t v, int bytes = 8) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// An entry of the earlier version's history, as it wrote them.
std::string earlierEntry(uint64_t number, Operation op, Applied applied, uint64_t sizeBefore, uint64_t sizeAfter,
                         const std::vector<ChangeItem>& items) {
  std::string head = "QVCH";
  put(head, 0, 4);
  put(head, number);
  put(head, 1798107300 + number);
  head.push_back(static_cast<char>(op));
  head.push_back(static_cast<char>(applied));
  put(head, 0);
  head.push_back(1);
  put(head, 2049);
  put(head, 77);
  put(head, sizeBefore);
  put(head, 3, 2);
  head += "ann";
  put(head, 0, 2);
  const size_t length = head.size() + 8;
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  put(head, checksumOf(head));
  std::string entry = head;
  for (const ChangeItem& item : items) {
    entry.push_back(static_cast<char>(item.kind));
    put(entry, item.number);
    if (item.hasBefore()) entry += bytesOf(item.before);
    if (item.hasAfter()) entry += bytesOf(item.after);
  }
  entry.push_back('E');
  put(entry, items.size());
  entry.push_back(1);
  put(entry, 2049);
  put(entry, 77);
  put(entry, sizeAfter);
  put(entry, entry.size() + 16);
  put(entry, checksumOf(entry));
  return entry;
}

// A register in use has a history of the earlier version: the first change
// converts it, every change kept with its records, and goes on after it.
TEST(RegisterChange, AHistoryOfTheEarlierVersionIsConvertedByTheFirstChange) {
  std::string history = "QUORVAN HISTORY1\n";
  put(history, 1);
  put(history, checksumOf(history));
  history += earlierEntry(1, Operation::kAdd, Applied::kAppended, 200, 400, {{ItemKind::kInserted, 2, {}, kBob}});
  history += earlierEntry(2, Operation::kModify, Applied::kInPlace, 400, 400, {{ItemKind::kChanged, 2, kBob, kRob}});
  // A cut left the start of a third.
  const std::string cut = earlierEntry(3, Operation::kAdd, Applied::kAppended, 400, 600, {{ItemKind::kInserted, 3, {}, kCy}});
  history += cut.substr(0, 150);
  MemoryFileSystem fs;
  fs.put("data.txt", bytesOf(kAnn) + bytesOf(kRob));
  fs.put("history.txt", history);
  // Readers say what the next change does, and write nothing.
  Result<HistorySnapshot> seen = openHistory(fs);
  ASSERT_FALSE(seen.ok());
  EXPECT_EQ(seen.status().reason(),
            "history.txt was written by an earlier version of quorvan; the next change to the register converts it");
  EXPECT_TRUE(checkHistoryTakesChanges(fs).ok());
  EXPECT_EQ(*fs.get("history.txt"), history);

  ASSERT_TRUE(appendRecord(fs, kCy, "ann").ok());
  Result<HistorySnapshot> snapshot = openHistory(fs);
  ASSERT_TRUE(snapshot.ok()) << snapshot.status().reason();
  HistoryReader reader(readerOf(snapshot->file), snapshot->length);
  ASSERT_TRUE(reader.start().ok());
  std::vector<std::pair<uint64_t, Operation>> changes;
  for (;;) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    ASSERT_TRUE(head.ok());
    if (!head->has_value()) break;
    changes.emplace_back((*head)->number, (*head)->op);
    Result<std::optional<ChangeItem>> item = reader.nextItem();
    ASSERT_TRUE(item.ok() && item->has_value());
    if ((*head)->number == 2) {
      EXPECT_EQ(bytesOf((*item)->before), bytesOf(kBob));
    }
  }
  EXPECT_TRUE(reader.damaged().empty());
  EXPECT_EQ(changes, (std::vector<std::pair<uint64_t, Operation>>{
                         {1, Operation::kAdd}, {2, Operation::kModify}, {3, Operation::kAdd}}));
  // The converted modify is undone as any other.
  const UndoOutcome out = undoChange(fs, 2, "ann", kPlace);
  ASSERT_TRUE(out.outcome.durable()) << out.outcome.status().reason();
  EXPECT_EQ(*fs.get("data.txt"), bytesOf(kAnn) + bytesOf(kBob) + bytesOf(kCy));
}

}  // namespace
}  // namespace quorvan::testing
