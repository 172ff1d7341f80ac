// The modify journal of the earlier format, retired: its bytes, what a cut
// may leave of them, how the next change (never a reader) settles one left
// for this data.txt against each state of the record, and every other file
// of that name left alone, untouched.
#include "register/modify_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "register/data_file.h"
#include "register/register_change.h"
#include "support/fault_file_system.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "support/register_access.h"
#include "reading/register_check.h"
#include "reading/register_reader.h"

namespace quorvan::testing {
namespace {

const studentRecord kOld = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kNew = makeRecord("B2", "Rob Ray", "12", "ME", "Dale", "rob@y", "9", "9");
const studentRecord kOther = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const ModifyJournal kJournal{2049, 77, 800, 400, kOld, kNew};

// The journal of a modify of record 3 written for the "data.txt" of `fs`.
ModifyJournal journalFor(MemoryFileSystem& fs, uint64_t offset = 400) {
  Result<FileInfo> info = fs.lstat("data.txt");
  EXPECT_TRUE(info.ok());
  return {info->device, info->inode, info->size, offset, kOld, kNew};
}

TEST(ModifyJournal, IsItsHeaderTheFileItWasWrittenForTheOffsetBothImagesAndAChecksum) {
  const std::string bytes = encodeJournal(kJournal);
  ASSERT_EQ(bytes.size(), kJournalSize);
  EXPECT_EQ(bytes.size(), 456u);
  EXPECT_EQ(bytes.substr(0, 16), "QUORVAN MODIFY2\n");
  EXPECT_EQ(bytes.substr(16, 8), std::string("\x01\x08\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(24, 8), std::string("\x4d\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(32, 8), std::string("\x20\x03\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(40, 8), std::string("\x90\x01\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(48, 200), bytesOf(kOld));
  EXPECT_EQ(bytes.substr(248, 200), bytesOf(kNew));
  ModifyJournal back;
  ASSERT_EQ(decodeJournal(bytes, back), JournalState::kComplete);
  EXPECT_EQ(back.device, 2049u);
  EXPECT_EQ(back.inode, 77u);
  EXPECT_EQ(back.size, 800u);
  EXPECT_EQ(back.offset, 400u);
  EXPECT_EQ(bytesOf(back.oldImage), bytesOf(kOld));
  EXPECT_EQ(bytesOf(back.newImage), bytesOf(kNew));
}

TEST(ModifyJournal, WhatACutLeavesOfItIsIncompleteAndAnythingElseIsNoJournal) {
  const std::string bytes = encodeJournal(kJournal);
  ModifyJournal back;
  // Every prefix, and every single damaged byte, is an incomplete journal.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_EQ(decodeJournal(bytes.substr(0, n), back), JournalState::kIncomplete) << n;
    std::string damaged = bytes;
    damaged[n] = n < 16 ? damaged[n] : static_cast<char>(damaged[n] ^ 0x20);
    if (n >= 16) {
      EXPECT_EQ(decodeJournal(damaged, back), JournalState::kIncomplete) << n;
    }
  }
  EXPECT_EQ(decodeJournal(bytesOf(kOther) + bytesOf(kOld), back), JournalState::kOther);
  EXPECT_EQ(decodeJournal("junk from a crash", back), JournalState::kOther);
  EXPECT_EQ(decodeJournal(bytes + "x", back), JournalState::kOther);
  // A journal of the earlier format, which named no file, is not one.
  std::string earlier = "QUORVAN MODIFY1\n" + bytes.substr(16);
  EXPECT_EQ(decodeJournal(earlier, back), JournalState::kOther);
}

const std::string kRecords = bytesOf(kOther) + bytesOf(kOther);
const std::string kWithOld = kRecords + bytesOf(kOld) + bytesOf(kOther);
const std::string kWithNew = kRecords + bytesOf(kNew) + bytesOf(kOther);
// Torn at a sector boundary (byte 512) and at an odd byte.
const std::string kTornAtSector = kRecords + bytesOf(kOld).substr(0, 112) + bytesOf(kNew).substr(112) + bytesOf(kOther);
const std::string kTornAtByte = kRecords + bytesOf(kNew).substr(0, 37) + bytesOf(kOld).substr(37) + bytesOf(kOther);

// The next change, under the lock; a reader before it changes nothing.
Status nextChange(FileSystem& fs) {
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kChangeInPlace, "ann");
  return change.status();
}

TEST(ModifyJournal, TheNextChangeSettlesEachJournalAgainstEachStateOfTheRecord) {
  struct Case {
    const char* label;
    std::string data;
    std::string dataAfter;
    bool journalLeft = false;
    int journalCut = -1;  // the journal cut to this many bytes
  } cases[] = {
      {"old record", kWithOld, kWithOld},
      {"new record", kWithNew, kWithNew},
      {"torn at a sector", kTornAtSector, kWithOld},
      {"torn at a byte", kTornAtByte, kWithOld},
      {"register shorter than the offset", kRecords, kRecords},
      // The start of a journal names no data.txt: not known to be this one's.
      {"half a journal", kWithOld, kWithOld, true, 200},
      {"an empty journal.txt", kWithOld, kWithOld, true, 0},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.put("data.txt", c.data);
    ModifyJournal journal = journalFor(fs);
    // Written for the register as it was, four records long.
    journal.size = kWithOld.size();
    std::string bytes = encodeJournal(journal);
    if (c.journalCut >= 0) bytes.resize(static_cast<size_t>(c.journalCut));
    fs.put("journal.txt", bytes);
    std::string records;
    ASSERT_TRUE(readEveryRecord(fs, &records).ok()) << c.label;
    EXPECT_EQ(*fs.get("data.txt"), c.data) << c.label;
    EXPECT_EQ(*fs.get("journal.txt"), bytes) << c.label;
    ASSERT_TRUE(nextChange(fs).ok()) << c.label;
    // What was settled is on the disk: a cut right after changes nothing.
    const Disk disk = fs.powerCut();
    EXPECT_EQ(disk.count("journal.txt"), c.journalLeft ? 1u : 0u) << c.label;
    EXPECT_EQ(disk.at("data.txt"), c.dataAfter) << c.label;
  }
}

TEST(ModifyJournal, AJournalThatFailsACheckIsNeverAppliedNorRemoved) {
  struct Case {
    const char* label;
    std::function<void(MemoryFileSystem&)> plant;
  } cases[] = {
      {"an offset inside a record",
       [](MemoryFileSystem& fs) { fs.put("journal.txt", encodeJournal(journalFor(fs, 100))); }},
      {"an offset far past the end",
       [](MemoryFileSystem& fs) { fs.put("journal.txt", encodeJournal(journalFor(fs, 18446744073709551400u))); }},
      {"the largest offset",
       [](MemoryFileSystem& fs) { fs.put("journal.txt", encodeJournal(journalFor(fs, UINT64_MAX))); }},
      {"a journal of another register",
       [](MemoryFileSystem& fs) {
         ModifyJournal j = journalFor(fs);
         j.inode += 1000;
         fs.put("journal.txt", encodeJournal(j));
       }},
      // (One of another user's, or one others may write, makes every access
      // refuse, as any such file of the register does.)
      {"a journal its group may write",
       [](MemoryFileSystem& fs) { fs.put("journal.txt", encodeJournal(journalFor(fs)), 0620); }},
      {"a journal of the earlier format",
       [](MemoryFileSystem& fs) {
         fs.put("journal.txt", "QUORVAN MODIFY1\n" + encodeJournal(journalFor(fs)).substr(16));
       }},
      {"a record that is neither image",
       [](MemoryFileSystem& fs) {
         ModifyJournal j = journalFor(fs);
         j.oldImage = makeRecord("Z9", "Zed", "1", "2", "3", "4", "5", "6");
         j.newImage = makeRecord("Y8", "Wye", "1", "2", "3", "4", "5", "6");
         fs.put("journal.txt", encodeJournal(j));
       }},
      {"an operator's own notes", [](MemoryFileSystem& fs) { fs.put("journal.txt", "call the school on Monday\n"); }},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.put("data.txt", kTornAtSector);
    c.plant(fs);
    const std::string journal = *fs.get("journal.txt");
    std::string records;
    ASSERT_TRUE(readEveryRecord(fs, &records).ok()) << c.label;
    EXPECT_EQ(records, kTornAtSector) << c.label;
    // Every change goes on, and leaves the file as it is.
    ASSERT_TRUE(rewriteRecord(fs, 0, kOther, kNew).ok()) << c.label;
    ASSERT_TRUE(appendRecord(fs, kOther).ok()) << c.label;
    ASSERT_NE(fs.get("journal.txt"), nullptr) << c.label;
    EXPECT_EQ(*fs.get("journal.txt"), journal) << c.label;
  }
}

TEST(ModifyJournal, TempTxtIsNeverReadAsAJournal) {
  MemoryFileSystem fs;
  fs.put("data.txt", kTornAtSector);
  fs.put("temp.txt", encodeJournal(journalFor(fs)));
  std::string records;
  ASSERT_TRUE(readEveryRecord(fs, &records).ok());
  EXPECT_EQ(records, kTornAtSector);
  ASSERT_TRUE(nextChange(fs).ok());
  EXPECT_EQ(*fs.get("data.txt"), kTornAtSector);
}

TEST(ModifyJournal, ATornRecordThatCannotBeWrittenBackStopsEveryWriterUntilItIs) {
  MemoryFileSystem disk;
  disk.put("data.txt", kTornAtSector);
  disk.put("journal.txt", encodeJournal(journalFor(disk)));
  // A file system remounted read-only: every write fails.
  FaultyFileSystem fs(disk);
  fs.failEvery(Call::kWrite, EROFS);
  std::string records;
  ASSERT_TRUE(readEveryRecord(fs, &records).ok());
  studentRecord c{};
  EXPECT_TRUE(findRecord(fs, "Ann Lee", c).ok());
  // Nothing is written on top of it, a replacement no more than an add.
  EXPECT_FALSE(appendRecord(fs, kOther).ok());
  EXPECT_TRUE(deleteRecords(fs, "Ann Lee", c).outcome.status().is(ErrorKind::kConflict));
  EXPECT_EQ(*disk.get("data.txt"), kTornAtSector);
  ASSERT_NE(disk.get("journal.txt"), nullptr);
  // Once the register can be written again, the next change restores it.
  ASSERT_TRUE(appendRecord(disk, kOther).ok());
  EXPECT_EQ(*disk.get("data.txt"), kWithOld + bytesOf(kOther));
  EXPECT_EQ(disk.get("journal.txt"), nullptr);
}

TEST(ModifyJournal, AModifyLeavesNoJournalAndItsJournalIsTheOwnersAlone) {
  MemoryFileSystem disk;
  disk.put("data.txt", kWithOld);
  FaultyFileSystem fs(disk);
  ASSERT_TRUE(rewriteRecord(fs, 2, kOld, kNew).ok());
  EXPECT_EQ(disk.get("journal.txt"), nullptr);
  EXPECT_EQ(disk.get("temp.txt"), nullptr);
  EXPECT_EQ(*disk.get("data.txt"), kWithNew);
  // A modify whose write fails puts the old record back and goes too.
  for (int n = 1;; ++n) {
    MemoryFileSystem again;
    again.put("data.txt", kWithOld);
    FaultyFileSystem failing(again);
    failing.failCall(n);
    const bool saved = rewriteRecord(failing, 2, kOld, kNew).ok();
    if (!failing.failed()) break;
    std::string records;
    ASSERT_TRUE(readEveryRecord(again, &records).ok()) << n;
    EXPECT_EQ(records, saved ? kWithNew : kWithOld) << n;
    EXPECT_EQ(again.get("journal.txt"), nullptr) << n;
    ASSERT_LT(n, 100);
  }
}

}  // namespace
}  // namespace quorvan::testing
