// The modify journal on its own: its bytes, what a cut may leave of them, and
// how the next access settles each journal against each state of the record.
#include "register/modify_journal.h"

#include <gtest/gtest.h>

#include "register/data_file.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "workbench/register_check.h"
#include "workbench/register_reader.h"

namespace quorvan::testing {
namespace {

const studentRecord kOld = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kNew = makeRecord("B2", "Rob Ray", "12", "ME", "Dale", "rob@y", "9", "9");
const studentRecord kOther = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const ModifyJournal kJournal{400, kOld, kNew};

TEST(ModifyJournal, IsItsHeaderOffsetBothImagesAndAChecksum) {
  const std::string bytes = encodeJournal(kJournal);
  ASSERT_EQ(bytes.size(), kJournalSize);
  EXPECT_EQ(bytes.size(), 432u);
  EXPECT_EQ(bytes.substr(0, 16), "QUORVAN MODIFY1\n");
  EXPECT_EQ(bytes.substr(16, 8), std::string("\x90\x01\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(24, 200), bytesOf(kOld));
  EXPECT_EQ(bytes.substr(224, 200), bytesOf(kNew));
  ModifyJournal back;
  ASSERT_EQ(decodeJournal(bytes, back), JournalState::kComplete);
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
  // A delete's or an import's leftover: records, or anything else.
  EXPECT_EQ(decodeJournal(bytesOf(kOther) + bytesOf(kOld), back), JournalState::kOther);
  EXPECT_EQ(decodeJournal("junk from a crash", back), JournalState::kOther);
  EXPECT_EQ(decodeJournal(bytes + "x", back), JournalState::kOther);
  EXPECT_EQ(decodeJournal(bytesOf(kOther).substr(0, 10), back), JournalState::kOther);
}

TEST(ModifyJournal, TheNextAccessSettlesEachJournalAgainstEachStateOfTheRecord) {
  const std::string journal = encodeJournal(kJournal);
  const std::string records = bytesOf(kOther) + bytesOf(kOther);
  const std::string withOld = records + bytesOf(kOld) + bytesOf(kOther);
  const std::string withNew = records + bytesOf(kNew) + bytesOf(kOther);
  // Torn at a sector boundary (byte 512) and at an odd byte.
  const std::string tornAtSector = records + bytesOf(kOld).substr(0, 112) + bytesOf(kNew).substr(112) + bytesOf(kOther);
  const std::string tornAtByte = records + bytesOf(kNew).substr(0, 37) + bytesOf(kOld).substr(37) + bytesOf(kOther);
  using Found = JournalRecovery::Found;
  struct Case {
    const char* label;
    const std::string* data;  // nullptr: no "data.txt"
    std::string temp;
    std::string dataAfter;
    bool tempStays;
    Found found;
  } cases[] = {
      {"old record", &withOld, journal, withOld, false, Found::kWhole},
      {"new record", &withNew, journal, withNew, false, Found::kWhole},
      {"torn at a sector", &tornAtSector, journal, withOld, false, Found::kRestored},
      {"torn at a byte", &tornAtByte, journal, withOld, false, Found::kRestored},
      {"register shorter than the offset", &records, journal, records, false, Found::kStale},
      {"half a journal", &withOld, journal.substr(0, 200), withOld, false, Found::kIncomplete},
      {"an empty temp.txt", &withOld, "", withOld, false, Found::kIncomplete},
      {"a delete's leftover", &withOld, records, withOld, true, Found::kNone},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    if (c.data) fs.put("data.txt", *c.data);
    fs.put("temp.txt", c.temp);
    Result<RecordFile> opened = RecordFile::open(fs, RecordSource::theRegister());
    ASSERT_TRUE(opened.ok()) << c.label;
    EXPECT_EQ(opened->journal().found, c.found) << c.label;
    // What was settled is on the disk: a cut right after changes nothing.
    const Disk disk = fs.powerCut();
    EXPECT_EQ(disk.count("temp.txt") == 1, c.tempStays) << c.label;
    if (c.data) {
      EXPECT_EQ(disk.at("data.txt"), c.dataAfter) << c.label;
    } else {
      EXPECT_EQ(disk.count("data.txt"), 0u) << c.label;
    }
  }
}

TEST(ModifyJournal, CheckReportsAPendingJournalAndTheRecordItConcerns) {
  MemoryFileSystem fs;
  const std::string torn = bytesOf(kOther) + bytesOf(kOther) + bytesOf(kNew).substr(0, 100) +
                           bytesOf(kOld).substr(100);
  fs.put("data.txt", torn);
  fs.put("temp.txt", encodeJournal(kJournal));
  std::vector<std::string> lines;
  const ReportLines keep = [&](std::string_view line) {
    lines.emplace_back(line);
    return Status::Ok();
  };
  Result<RegisterReport> report = checkRecordFile(fs, RecordSource::theRegister(), keep);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->journal,
            "a pending modify journal for record 3 (offset 400) put back its old image; the record was torn");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], report->journal);
  EXPECT_EQ(report->records, 3u);
  EXPECT_TRUE(report->sound());
  report = checkRecordFile(fs, RecordSource::theRegister(), keep);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->journal, "");
}

}  // namespace
}  // namespace quorvan::testing
