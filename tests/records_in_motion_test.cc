// Records while another program changes the register: a reading command sees
// the register as it was when it started, every record once; every
// replacement holds the lock; a restore reads only the file it checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "register/data_file.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "changes/register_backup.h"
#include "reading/register_check.h"
#include "reading/register_reader.h"

namespace quorvan::testing {
namespace {

studentRecord numbered(int i) { return makeRecord("R" + std::to_string(i), "Student " + std::to_string(i)); }

// Records R0 to R<count - 1>, four blocks' worth and more for 10,000.
std::string registerOf(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += bytesOf(numbered(i));
  return bytes;
}

// Every record a listing of the register hands on, in order.
std::vector<std::string> listed(FileSystem& fs, bool* missing = nullptr) {
  std::vector<std::string> out;
  RecordBlocks blocks(fs, RecordSource::theRegister());
  for (;;) {
    Result<bool> more = blocks.next();
    EXPECT_TRUE(more.ok()) << more.status().reason();
    if (!more.ok() || !*more) break;
    for (size_t i = 0; i < blocks.records(); ++i) out.emplace_back(blocks.record(i), kRecordSize);
  }
  if (missing) *missing = blocks.missing();
  return out;
}

std::vector<std::string> recordsOf(const std::string& bytes) {
  std::vector<std::string> out;
  for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) out.push_back(bytes.substr(at, kRecordSize));
  return out;
}

// The lock tries of a listing: the open's, then one for each block. Another
// program acts before the third, between the first block and the second.
constexpr int kBetweenTheFirstTwoBlocks = 3;

TEST(ASnapshot, AListingSeesEveryRecordOfItsStartOnceWhateverHappensBetweenTwoBlocks) {
  const std::string before = registerOf(10'000);
  const struct {
    const char* label;
    std::function<void(const TempFolder&)> meanwhile;
  } cases[] = {
      {"a delete of the first record",
       [](const TempFolder& f) {
         PosixFileSystem other(f.path());
         studentRecord c{};
         ASSERT_EQ(deleteRecords(other, "Student 0", c).removed, 1u);
       }},
      {"data.txt removed", [](const TempFolder& f) { ASSERT_EQ(::unlink(f.file("data.txt").c_str()), 0); }},
      {"another register renamed over it",
       [](const TempFolder& f) {
         writeFile(f.file("new.txt"), bytesOf(numbered(99'999)));
         ASSERT_EQ(::rename(f.file("new.txt").c_str(), f.file("data.txt").c_str()), 0);
       }},
      {"a record added",
       [](const TempFolder& f) {
         PosixFileSystem other(f.path());
         ASSERT_TRUE(appendRecord(other, numbered(10'000)).ok());
       }},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), before);
    FaultyFileSystem fs(folder.path());
    fs.beforeLock(kBetweenTheFirstTwoBlocks, [&] { c.meanwhile(folder); });
    bool missing = true;
    const std::vector<std::string> seen = listed(fs, &missing);
    EXPECT_FALSE(missing) << c.label;
    EXPECT_TRUE(seen == recordsOf(before)) << c.label << ": " << seen.size() << " records";
    // Each block was read under the lock, taken again on the one descriptor.
    int locks = 0, unlocks = 0;
    for (Call call : fs.log()) {
      locks += call == Call::kLock;
      unlocks += call == Call::kUnlock;
    }
    EXPECT_GE(locks, 1 + 4) << c.label;
    EXPECT_EQ(unlocks, locks) << c.label;
  }
}

TEST(ASnapshot, EveryPassOfACheckReadsTheOneFileItOpened) {
  // Repeats found in the first pass are named in a second: a delete between
  // them must not make the second read other records.
  std::string before;
  for (int i = 0; i < 6000; ++i) before += bytesOf(makeRecord("S" + std::to_string(i / 2), "Student " + std::to_string(i / 2)));
  TempFolder folder;
  writeFile(folder.file("data.txt"), before);
  FaultyFileSystem fs(folder.path());
  int locks = 0;
  fs.beforeLock(0, [&] {
    // After the first pass (its open and three blocks), the first record goes.
    if (++locks != 5) return;
    PosixFileSystem other(folder.path());
    studentRecord c{};
    ASSERT_EQ(deleteRecords(other, "Student 0", c).removed, 2u);
  });
  std::vector<std::string> lines;
  Result<RegisterReport> report = checkRecordFile(fs, RecordSource::theRegister(), [&](std::string_view line) {
    lines.emplace_back(line);
    return Status::Ok();
  });
  ASSERT_TRUE(report.ok()) << report.status().reason();
  EXPECT_EQ(report->records, 6000u);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "duplicate ID \"S0\" in 2 records: 1 \"Student 0\", 2 \"Student 0\"");
  EXPECT_EQ(lines[2], "duplicate ID \"S1\" in 2 records: 3 \"Student 1\", 4 \"Student 1\"");
}

TEST(LockLoop, ANameReplacedWithoutEndIsGivenUpOnAfterTheTenSeconds) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), bytesOf(numbered(0)));
  FaultyFileSystem fs(folder.path());
  int replaced = 0;
  // Before every try the file just opened is no longer the one named: the
  // lock is free, but never on data.txt. (Stopped after a long while, so the
  // loop ends even where it would not give up.)
  fs.beforeLock(0, [&] {
    if (++replaced > 100'000) return;
    writeFile(folder.file("new.txt"), bytesOf(numbered(replaced)));
    ASSERT_EQ(::rename(folder.file("new.txt").c_str(), folder.file("data.txt").c_str()), 0);
  });
  Result<OpenRegister> reg = openRegisterForReading(fs);
  ASSERT_FALSE(reg.ok());
  EXPECT_EQ(reg.status().reason(), "the register is locked by another program");
  int waited = 0;
  for (int ms : fs.clock().sleeps()) waited += ms;
  EXPECT_GE(waited, 10'000);
  EXPECT_LT(waited, 11'000);
  EXPECT_LT(replaced, 1000);
}

TEST(LockLoop, ANameReplacedOnceIsFollowedAtOnce) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), bytesOf(numbered(0)));
  FaultyFileSystem fs(folder.path());
  fs.beforeLock(1, [&] {
    writeFile(folder.file("new.txt"), bytesOf(numbered(1)));
    ASSERT_EQ(::rename(folder.file("new.txt").c_str(), folder.file("data.txt").c_str()), 0);
  });
  Result<OpenRegister> reg = openRegisterForReading(fs);
  ASSERT_TRUE(reg.ok()) << reg.status().reason();
  EXPECT_EQ(reg->info.size, kRecordSize);
  EXPECT_TRUE(fs.clock().sleeps().empty());
}

const BackupPlace kPlace{"backups", "20261224-101500"};

TEST(RestoreInMotion, IntoAFolderWithoutARegisterItHoldsTheLockItMakes) {
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.file("backups").c_str(), 0700), 0);
  writeFile(folder.file("saved.txt"), bytesOf(numbered(1)) + bytesOf(numbered(2)));
  FaultyFileSystem fs(folder.path());
  // An add of another program just as the restore renames its file into
  // place: it must wait for the register, not write a file the rename then
  // replaces.
  Status added = Status::Ok();
  fs.beforeRename([&] {
    FaultyFileSystem other(folder.path());
    added = appendRecord(other, numbered(3));
  });
  const RestoreOutcome out = restoreRegister(fs, "saved.txt", kPlace);
  ASSERT_TRUE(out.outcome.durable()) << out.outcome.status().reason();
  EXPECT_EQ(added.reason(), "the register is locked by another program");
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(numbered(1)) + bytesOf(numbered(2)));
  EXPECT_EQ(out.backup, "");
}

TEST(RestoreInMotion, AFailedRestoreIntoAFolderWithoutARegisterLeavesNone) {
  TempFolder folder;
  writeFile(folder.file("saved.txt"), bytesOf(numbered(1)));
  FaultyFileSystem fs(folder.path());
  fs.failEvery(Call::kRename, EIO);
  const RestoreOutcome out = restoreRegister(fs, "saved.txt", kPlace);
  EXPECT_FALSE(out.outcome.made());
  EXPECT_FALSE(exists(folder.file("data.txt")));
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

TEST(RestoreInMotion, TheSourceIsReadThroughTheDescriptorItWasCheckedThrough) {
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.file("backups").c_str(), 0700), 0);
  writeFile(folder.file("data.txt"), bytesOf(numbered(0)));
  writeFile(folder.file("saved.txt"), bytesOf(numbered(1)));
  FaultyFileSystem fs(folder.path());
  // Once it is checked, another file takes the source's name.
  fs.beforeLock(1, [&] {
    writeFile(folder.file("other.txt"), bytesOf(numbered(7)) + bytesOf(numbered(8)));
    ASSERT_EQ(::rename(folder.file("other.txt").c_str(), folder.file("saved.txt").c_str()), 0);
  });
  const RestoreOutcome out = restoreRegister(fs, "saved.txt", kPlace);
  ASSERT_TRUE(out.outcome.durable()) << out.outcome.status().reason();
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(numbered(1)));
}

TEST(RestoreInMotion, ASourceCutShortOnceCheckedIsRefusedAndNothingChanges) {
  TempFolder folder;
  ASSERT_EQ(::mkdir(folder.file("backups").c_str(), 0700), 0);
  const std::string data = bytesOf(numbered(0));
  writeFile(folder.file("data.txt"), data);
  writeFile(folder.file("saved.txt"), bytesOf(numbered(1)) + bytesOf(numbered(2)) + bytesOf(numbered(3)));
  FaultyFileSystem fs(folder.path());
  // Checked whole, then cut short by another program before the copy.
  fs.beforeLock(1, [&] { ASSERT_EQ(::truncate(folder.file("saved.txt").c_str(), 200), 0); });
  const RestoreOutcome out = restoreRegister(fs, "saved.txt", kPlace);
  EXPECT_FALSE(out.outcome.made());
  EXPECT_EQ(out.outcome.status().reason(), "the data file changed while it was copied");
  EXPECT_EQ(readFile(folder.file("data.txt")), data);
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

TEST(RestoreInMotion, TheRegistersOwnFilesAreRefusedAsTheSource) {
  const std::string data = bytesOf(numbered(0));
  const std::string other = bytesOf(numbered(1));
  const struct {
    const char* source;
    std::function<void(const TempFolder&)> make;
    std::string reason;
  } cases[] = {
      {"temp.txt", [&](const TempFolder& f) { writeFile(f.file("temp.txt"), other); },
       "temp.txt is the register's own temp.txt"},
      {"journal.txt", [&](const TempFolder& f) { writeFile(f.file("journal.txt"), other); },
       "journal.txt is the register's own journal.txt"},
      {"data.txt", [](const TempFolder&) {}, "data.txt is the register's own data.txt"},
      {"copy.txt",
       [](const TempFolder& f) { ASSERT_EQ(::link(f.file("data.txt").c_str(), f.file("copy.txt").c_str()), 0); },
       "copy.txt is the register's own data.txt"},
      {"scratch-copy.txt",
       [&](const TempFolder& f) {
         writeFile(f.file("temp.txt"), other);
         ASSERT_EQ(::link(f.file("temp.txt").c_str(), f.file("scratch-copy.txt").c_str()), 0);
       },
       "scratch-copy.txt is the register's own temp.txt"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    ASSERT_EQ(::mkdir(folder.file("backups").c_str(), 0700), 0);
    writeFile(folder.file("data.txt"), data);
    c.make(folder);
    FaultyFileSystem fs(folder.path());
    const RestoreOutcome out = restoreRegister(fs, c.source, kPlace);
    EXPECT_FALSE(out.outcome.made()) << c.source;
    EXPECT_EQ(out.outcome.status().reason(), c.reason);
    EXPECT_EQ(readFile(folder.file("data.txt")), data) << c.source;
    EXPECT_EQ(readFile(folder.file(c.source)), c.source == std::string("data.txt") || c.source == std::string("copy.txt") ? data : other)
        << c.source;
    EXPECT_EQ(out.backup, "") << c.source;
  }
}

TEST(BackupInMotion, ABackupHasItsNameOnlyOnceItIsWholeAndSynced) {
  MemoryFileSystem fs;
  const std::string old = registerOf(3);
  fs.put("data.txt", old);
  // At every step, a name like a backup's holds the whole register; a cut
  // then keeps only such backups.
  fs.afterEachCall([&] {
    if (const std::string* named = fs.get("backups/data-20261224-101500.txt")) {
      EXPECT_EQ(*named, old);
    }
    fs.forEachPowerCut([&](const Disk& disk) {
      for (const auto& [name, bytes] : disk) {
        if (name.starts_with("backups/data-")) {
          EXPECT_EQ(bytes, old) << name;
        }
      }
    });
  });
  Result<std::optional<std::string>> name = backupRegister(fs, kPlace);
  ASSERT_TRUE(name.ok()) << name.status().reason();
  EXPECT_EQ(**name, "backups/data-20261224-101500.txt");
  // Nothing else is left in the folder, and the backup survives a cut.
  const Disk disk = fs.powerCut();
  EXPECT_EQ(disk.at("backups/data-20261224-101500.txt"), old);
  for (const auto& [n, bytes] : disk) EXPECT_TRUE(n == "data.txt" || n == "backups/data-20261224-101500.txt") << n;

  // A second one in the same second takes the next number.
  Result<std::optional<std::string>> again = backupRegister(fs, kPlace);
  ASSERT_TRUE(again.ok()) << again.status().reason();
  EXPECT_EQ(**again, "backups/data-20261224-101500-2.txt");
}

}  // namespace
}  // namespace quorvan::testing
