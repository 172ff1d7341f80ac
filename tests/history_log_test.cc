// history.txt on a disk that loses power: a change recorded before it is
// made, an entry whose change never came removed by the next settling, and
// the start of an entry a cut left behind cut off.
#include "register/history_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "register/content_sum.h"
#include "register/data_file.h"
#include "register/register_change.h"
#include "support/fakes.h"
#include "support/register_access.h"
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

// data.txt locked, as a reader holds it.
OpenRegister openData(MemoryFileSystem& fs) {
  Result<OpenRegister> reg = openRegisterForReading(fs);
  EXPECT_TRUE(reg.ok());
  return std::move(*reg);
}

// The program's add of `record`, through the one change object.
Status recordedAdd(MemoryFileSystem& fs, const studentRecord& record) {
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kAppend, "ann", true);
  if (!change.ok()) return change.status();
  return change->appendOne(Operation::kAdd, record).status();
}

// An add's entry, recorded and synced, for a record data.txt never got: as
// a kill right after the entry's sync leaves it.
void entryWithoutItsChange(MemoryFileSystem& fs, const studentRecord& record) {
  OpenRegister data = openData(fs);
  ChangeRecording recording(data);
  ChangeHead head;
  head.op = Operation::kAdd;
  head.applied = Applied::kAppended;
  const uint64_t size = data.info.size;
  head.before = {true, size, size - kRecordSize, kRecordSize, 0};
  std::string last(kRecordSize, '\0');
  size_t got = 0;
  ASSERT_TRUE(data.file.readFull(last.data(), kRecordSize, size - kRecordSize, got).ok());
  head.before.sum = ContentSum::of(last);
  ASSERT_TRUE(recording.begin(head).ok());
  ASSERT_TRUE(recording.add({ItemKind::kInserted, size / kRecordSize + 1, {}, record}).ok());
  ASSERT_TRUE(recording.commit({true, size + kRecordSize, size, kRecordSize, ContentSum::of(bytesOf(record))}).ok());
  recording.keep();
}

Result<HistorySettlement> settle(MemoryFileSystem& fs) {
  OpenRegister data = openData(fs);
  return settleHistory(data);
}

TEST(HistoryLog, ARecordedChangeThatWasNeverMadeIsRemovedByTheNextWriterOnly) {
  MemoryFileSystem fs;
  fs.put("data.txt", bytesOf(kAnn));
  ASSERT_TRUE(recordedAdd(fs, kBob).ok());
  EXPECT_EQ(changesIn(fs), (std::vector<uint64_t>{1}));
  entryWithoutItsChange(fs, kCy);
  EXPECT_EQ(changesIn(fs), (std::vector<uint64_t>{1, 2}));
  // A reader sees what settling would do, and writes nothing.
  const std::string history = *fs.get("history.txt");
  {
    OpenRegister data = openData(fs);
    Result<HistorySettlement> seen = inspectHistory(data);
    ASSERT_TRUE(seen.ok());
    EXPECT_EQ(seen->found, HistorySettlement::Found::kDropped);
    EXPECT_FALSE(seen->written);
    EXPECT_LT(seen->settledLength, history.size());
    Result<HistorySnapshot> snapshot = openHistory(fs);
    ASSERT_TRUE(snapshot.ok());
    EXPECT_EQ(snapshot->length, seen->settledLength);
  }
  EXPECT_EQ(*fs.get("history.txt"), history);
  Result<HistorySettlement> settled = settle(fs);
  ASSERT_TRUE(settled.ok());
  EXPECT_EQ(settled->found, HistorySettlement::Found::kDropped);
  EXPECT_TRUE(settled->written);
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
    ASSERT_TRUE(recording.begin({}).ok());
    ASSERT_TRUE(recording.commit({}).ok());
    recording.abandon();
  }
  EXPECT_EQ(*fs.get("history.txt"), before);
  // Going without a mark abandons too; a history it made goes.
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

// A reader never writes history.txt, whatever data.txt is: moved aside (as
// before a restore), emptied, or another register in its place.
TEST(HistoryLog, ReadingNeverWritesTheHistoryWhateverDataTxtIs) {
  const std::pair<const char*, std::function<void(MemoryFileSystem&)>> cases[] = {
      {"data.txt moved aside", [](MemoryFileSystem& fs) { ASSERT_TRUE(fs.remove("data.txt").ok()); }},
      {"data.txt emptied", [](MemoryFileSystem& fs) { fs.put("data.txt", ""); }},
      {"another register", [](MemoryFileSystem& fs) { fs.put("data.txt", bytesOf(kCy) + bytesOf(kCy)); }},
  };
  for (const auto& [label, change] : cases) {
    MemoryFileSystem fs;
    fs.put("data.txt", "");
    for (const studentRecord& r : {kAnn, kBob, kCy}) ASSERT_TRUE(recordedAdd(fs, r).ok()) << label;
    // The newest entry without its mark, as a kill after the record's sync leaves it.
    std::string history = *fs.get("history.txt");
    history.resize(history.size() - kMarkSize);
    fs.put("history.txt", history);
    change(fs);
    for (int read = 0; read < 4; ++read) {
      Result<HistorySnapshot> snapshot = openHistory(fs);
      ASSERT_TRUE(snapshot.ok()) << label << ": " << snapshot.status().reason();
      EXPECT_EQ(snapshot->length, history.size()) << label;
      EXPECT_EQ(changesIn(fs), (std::vector<uint64_t>{1, 2, 3})) << label;
    }
    EXPECT_EQ(*fs.get("history.txt"), history) << label;
  }
}

}  // namespace
}  // namespace quorvan::testing
