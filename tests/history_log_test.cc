// history.txt on a disk that loses power: a change recorded before it is
// made, an entry whose change never came removed by the next settling, and
// the start of an entry a cut left behind cut off.
#include "register/history_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "register/data_file.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "history_views/history_listing.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kBob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kCy = makeRecord("C3", "Cy Dee", "12", "ME", "Dock", "cy@x", "1", "2");

// The changes history.txt holds, by number.
std::vector<uint64_t> changesIn(MemoryFileSystem& fs) {
  std::vector<uint64_t> numbers;
  const std::string* bytes = fs.get("history.txt");
  if (!bytes) return numbers;
  const std::string copy = *bytes;
  const ReadAt read = [&copy](char* buf, size_t n, uint64_t offset, size_t& got) {
    got = offset >= copy.size() ? 0 : std::min<size_t>(n, copy.size() - offset);
    if (got) std::memcpy(buf, copy.data() + offset, got);
    return Status::Ok();
  };
  Result<std::vector<ChangeHead>> heads = readHeads(read, copy.size());
  EXPECT_TRUE(heads.ok()) << heads.status().reason();
  if (heads.ok())
    for (const ChangeHead& h : *heads) numbers.push_back(h.number);
  return numbers;
}

// data.txt locked, as an access holds it.
OpenRegister openData(MemoryFileSystem& fs) {
  Result<OpenRegister> reg = openRegister(fs, O_RDWR, false);
  EXPECT_TRUE(reg.ok());
  return std::move(*reg);
}

// Records an add of `record` and appends it, as the program's add does.
Status recordedAdd(MemoryFileSystem& fs, const studentRecord& record) {
  OpenRegister data = openData(fs);
  ChangeRecording recording(data);
  ChangeHead head = newChangeHead(data, Operation::kAdd, Applied::kAppended, "ann");
  DataIdentity after = head.before;
  after.size += kRecordSize;
  Status s = recording.begin(head);
  if (s.ok()) s = recording.add({ItemKind::kInserted, head.before.size / kRecordSize + 1, {}, record});
  if (s.ok()) s = recording.commit(after);
  if (s.ok()) s = data.file.writeAll(&record, kRecordSize, head.before.size);
  if (s.ok()) s = data.file.sync();
  if (s.ok()) recording.keep();
  return s;
}

Result<HistorySettlement> settle(MemoryFileSystem& fs) {
  OpenRegister data = openData(fs);
  return settleHistory(data, true);
}

TEST(HistoryLog, ARecordedChangeThatWasNeverMadeIsRemovedByTheNextSettling) {
  MemoryFileSystem fs;
  fs.put("data.txt", bytesOf(kAnn));
  ASSERT_TRUE(recordedAdd(fs, kBob).ok());
  EXPECT_EQ(changesIn(fs), (std::vector<uint64_t>{1}));
  // Recorded, synced, and then the program died before data.txt changed.
  {
    OpenRegister data = openData(fs);
    ChangeRecording recording(data);
    ChangeHead head = newChangeHead(data, Operation::kAdd, Applied::kAppended, "ann");
    ASSERT_TRUE(recording.begin(head).ok());
    ASSERT_TRUE(recording.add({ItemKind::kInserted, 3, {}, kCy}).ok());
    ASSERT_TRUE(recording.commit(head.before).ok());
    recording.keep();
  }
  EXPECT_EQ(changesIn(fs), (std::vector<uint64_t>{1, 2}));
  Result<HistorySettlement> settled = settle(fs);
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled->found, HistorySettlement::Found::kDropped);
  EXPECT_EQ(settled->change, 2u);
  EXPECT_EQ(changesIn(fs), (std::vector<uint64_t>{1}));
  // The number goes on from the newest change that was made.
  ASSERT_TRUE(recordedAdd(fs, kCy).ok());
  EXPECT_EQ(changesIn(fs), (std::vector<uint64_t>{1, 2}));
  settled = settle(fs);
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled->found, HistorySettlement::Found::kNothing);
}

TEST(HistoryLog, AnAbandonedChangeLeavesNoEntry) {
  MemoryFileSystem fs;
  fs.put("data.txt", bytesOf(kAnn));
  ASSERT_TRUE(recordedAdd(fs, kBob).ok());
  const std::string before = *fs.get("history.txt");
  {
    OpenRegister data = openData(fs);
    ChangeRecording recording(data);
    ChangeHead head = newChangeHead(data, Operation::kAdd, Applied::kAppended, "ann");
    ASSERT_TRUE(recording.begin(head).ok());
    ASSERT_TRUE(recording.commit(head.before).ok());
    recording.abandon();
  }
  EXPECT_EQ(*fs.get("history.txt"), before);
  // Going without keep() abandons too; a history it made goes.
  MemoryFileSystem fresh;
  fresh.put("data.txt", "");
  {
    OpenRegister data = openData(fresh);
    ChangeRecording recording(data);
    ASSERT_TRUE(recording.begin({}).ok());
    ASSERT_TRUE(recording.commit({}).ok());
  }
  EXPECT_EQ(fresh.get("history.txt"), nullptr);
}

TEST(HistoryLog, AfterACutAtAnyStepTheHistoryHoldsTheAddExactlyWhenDataTxtDoes) {
  MemoryFileSystem fs;
  fs.put("data.txt", bytesOf(kAnn));
  ASSERT_TRUE(recordedAdd(fs, kBob).ok());
  int steps = 0, disks = 0, faults = 0;
  auto check = [&] {
    ++steps;
    fs.forEachPowerCut([&](const Disk& disk) {
      ++disks;
      MemoryFileSystem after(disk);
      Result<HistorySettlement> settled = settle(after);
      const std::string data = *after.get("data.txt");
      const size_t records = data.size() / kRecordSize;
      const std::vector<uint64_t> changes = changesIn(after);
      const bool sound = settled.ok() && (records == 2 || records == 3) && changes.size() == records - 1;
      if (!sound && ++faults <= 3)
        ADD_FAILURE() << "step " << steps << ": " << records << " records, " << changes.size() << " changes"
                      << (settled.ok() ? "" : ", " + settled.status().reason());
    });
  };
  fs.afterEachCall(check);
  ASSERT_TRUE(recordedAdd(fs, kCy).ok());
  fs.afterEachCall({});
  check();
  EXPECT_GT(steps, 3);
  EXPECT_GT(disks, steps);
}

TEST(HistoryLog, ThePendingRemovalOfAnEntryIsToldWhenTheHistoryCannotBeWritten) {
  MemoryFileSystem fs;
  fs.put("data.txt", bytesOf(kAnn));
  // An entry for a record data.txt never got.
  OpenRegister data = openData(fs);
  ChangeHead head = newChangeHead(data, Operation::kAdd, Applied::kAppended, "ann");
  head.number = 1;
  const ChangeItem item{ItemKind::kInserted, 2, {}, kBob};
  fs.put("history.txt", encodeHistoryHeader(1) + encodeChange(head, &item, 1));
  Result<HistorySettlement> settled = settleHistory(data, false);
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled->found, HistorySettlement::Found::kPending);
  EXPECT_EQ(settled->settledLength, kHistoryHeaderSize);
  EXPECT_EQ(changesIn(fs).size(), 1u);
}

}  // namespace
}  // namespace quorvan::testing
