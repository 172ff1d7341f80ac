// The data file's accesses on their own: exact bytes, the working record they
// leave, and a failure injected at every system call of each write.
#include "register/data_file.h"
#include "register/register_change.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "register/register_replacement.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "support/register_access.h"

namespace quorvan::testing {
namespace {

studentRecord numbered(int i, std::string_view name) {
  return makeRecord("ID" + std::to_string(i), name, "C", "B", "A", "E", std::to_string(i), "5");
}

// A register of `count` records; record i is named by `nameOf(i)`.
std::string registerOf(int count, const std::function<std::string(int)>& nameOf) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += bytesOf(numbered(i, nameOf(i)));
  return bytes;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FindRecord, MissingFileIsAnEmptyRegisterAndIsNotCreated) {
  TempFolder folder;
  FaultyFileSystem fs(folder.path());
  studentRecord c = makeRecord("keep", "Keep");
  Result<std::optional<uint64_t>> found = findRecord(fs, "Keep", c);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(bytesOf(c), bytesOf(makeRecord("keep", "Keep")));
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

TEST(FindRecord, MatchesTheWholeNameByteForByte) {
  TempFolder folder;
  writeFile(folder.file("data.txt"),
            bytesOf(numbered(0, "John Lee")) + bytesOf(numbered(1, "")) +
                bytesOf(numbered(2, std::string(29, 'z'))) + bytesOf(numbered(3, "John Lee")));
  FaultyFileSystem fs(folder.path());
  const struct {
    std::string name;
    std::optional<uint64_t> index;
  } cases[] = {{"John Lee", 0},  {"john lee", {}},        {"John Lee ", {}},
               {"John", {}},     {"", 1},                 {std::string(29, 'z'), 2},
               // Cut to the field's 29 bytes, as the add form stores it.
               {std::string(30, 'z'), 2}, {std::string(28, 'z'), {}}, {"ID0", {}}};
  for (const auto& c : cases) {
    studentRecord rec{};
    Result<std::optional<uint64_t>> found = findRecord(fs, c.name, rec);
    ASSERT_TRUE(found.ok()) << c.name;
    EXPECT_EQ(*found, c.index) << "'" << c.name << "'";
    // Found: the match; not found: the last record of the file.
    EXPECT_EQ(bytesOf(rec), bytesOf(numbered(c.index ? static_cast<int>(*c.index) : 3,
                                             c.index ? fieldText(rec.fullName) : "John Lee")))
        << c.name;
  }
}

TEST(FindRecord, ScansAcrossBlocksToTheLastRecordAndIgnoresAPartialTail) {
  TempFolder folder;
  const int count = 3000;  // more than two read blocks
  std::string bytes = registerOf(count, [](int i) { return "Name " + std::to_string(i); });
  writeFile(folder.file("data.txt"), bytes + std::string(120, 'T'));
  FaultyFileSystem fs(folder.path());

  studentRecord c{};
  Result<std::optional<uint64_t>> found = findRecord(fs, "Name 2999", c);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::optional<uint64_t>(2999));

  found = findRecord(fs, "Absent", c);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(bytesOf(c), bytesOf(numbered(2999, "Name 2999")));
}

TEST(FindRecord, AFieldWithoutItsZeroIsNeverReadPast) {
  TempFolder folder;
  std::string damaged(200, 'x');  // no field has a terminating zero
  writeFile(folder.file("data.txt"), damaged);
  FaultyFileSystem fs(folder.path());
  studentRecord c{};
  Result<std::optional<uint64_t>> found = findRecord(fs, std::string(30, 'x'), c);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(fieldText(c.fullName), std::string(30, 'x'));
}

TEST(FindRecord, AnUnreadableFileIsAnErrorNotAnEmptyRegister) {
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.file("data.txt").c_str(), 0700), 0);
  FaultyFileSystem fs(folder.path());
  studentRecord c{};
  Result<std::optional<uint64_t>> found = findRecord(fs, "x", c);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.status().reason(), "Is a directory");
}

TEST(AppendRecord, CreatesTheFileOwnerOnlyAndCostsOneWriteAndOneSyncBesideItsHistory) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), registerOf(3, [](int) { return "N"; }));
  // The first change makes history.txt, and syncs the folder that names it;
  // every later add writes and syncs its entry and its record, and then
  // writes the entry's mark without a sync.
  for (const auto& [record, folderSyncs] : {std::pair{3, 1}, std::pair{4, 0}}) {
    FaultyFileSystem fs(folder.path());
    ASSERT_TRUE(appendRecord(fs, numbered(record, "N")).ok());
    int writes = 0, syncs = 0;
    for (Call call : fs.log()) {
      writes += call == Call::kWrite;
      syncs += call == Call::kSync;
    }
    EXPECT_EQ(writes, 3) << record;
    EXPECT_EQ(syncs, 2 + folderSyncs) << record;
  }
  EXPECT_EQ(readFile(folder.file("data.txt")), registerOf(5, [](int) { return "N"; }));
  EXPECT_EQ(modeOf(folder.file("history.txt")), 0600u);

  TempFolder fresh;
  FaultyFileSystem fs2(fresh.path());
  ASSERT_TRUE(appendRecord(fs2, numbered(0, "N")).ok());
  EXPECT_EQ(modeOf(fresh.file("data.txt")), 0600u);
  EXPECT_EQ(readFile(fresh.file("data.txt")), bytesOf(numbered(0, "N")));
}

// Fails the n-th call of `operation` for n = 1, 2, ... until it completes
// without reaching n. After each failure the register must be exactly
// `before` (or `beforeWhole`, its whole records), except that a failure after
// the new register was renamed into place may leave the new one.
void failEveryCall(const std::string& before, const std::string& after,
                   const std::function<bool(FaultyFileSystem&)>& operation,
                   const std::string& beforeWhole = "") {
  for (int n = 1;; ++n) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), before, 0640);
    FaultyFileSystem fs(folder.path());
    fs.failCall(n);
    const bool ok = operation(fs);
    const std::string now = readFile(folder.file("data.txt"));
    EXPECT_FALSE(exists(folder.file("temp.txt"))) << "call " << n;
    if (!fs.failed()) {
      EXPECT_TRUE(ok) << "call " << n;
      EXPECT_EQ(now, after) << "completed at call " << n;
      break;
    }
    bool renamed = false;
    for (Call call : fs.log()) renamed |= call == Call::kRename;
    if (ok) {
      // A failure the operation got around still has to leave the new register.
      EXPECT_EQ(now, after) << "call " << n;
    } else if (renamed) {
      EXPECT_TRUE(now == before || now == after) << "call " << n;
    } else {
      EXPECT_TRUE(now == before || (!beforeWhole.empty() && now == beforeWhole))
          << "call " << n << " of " << fs.callsMade();
    }
    ASSERT_LT(n, 100);
  }
}

TEST(AppendRecord, AFailureAtAnyCallLeavesTheOldRegister) {
  const std::string before = registerOf(2, [](int) { return "N"; });
  failEveryCall(before, before + bytesOf(numbered(9, "New")), [](FaultyFileSystem& fs) {
    return appendRecord(fs, numbered(9, "New")).ok();
  });
  // And with a damaged tail to cut off first.
  failEveryCall(
      before + "xyz", before + bytesOf(numbered(9, "New")),
      [](FaultyFileSystem& fs) { return appendRecord(fs, numbered(9, "New")).ok(); }, before);
}

TEST(AppendRecord, AFailureAtAnyCallOfTheFirstAddLeavesNoFile) {
  for (int n = 1;; ++n) {
    TempFolder folder;
    FaultyFileSystem fs(folder.path());
    fs.failCall(n);
    const bool ok = appendRecord(fs, numbered(0, "First")).ok();
    if (ok) {
      EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(numbered(0, "First"))) << "call " << n;
    } else {
      EXPECT_FALSE(exists(folder.file("data.txt"))) << "call " << n;
    }
    if (!fs.failed()) break;
    ASSERT_LT(n, 100);
  }
}

TEST(RewriteRecord, WritesInPlaceOrFollowsTheRecordOrRefuses) {
  TempFolder folder;
  auto name = [](int i) { return i == 2 ? std::string("Target") : "Other " + std::to_string(i); };
  const std::string before = registerOf(5, name);
  const studentRecord original = numbered(2, "Target");
  const studentRecord updated = numbered(2, "Renamed");
  FaultyFileSystem fs(folder.path());

  writeFile(folder.file("data.txt"), before);
  ASSERT_TRUE(rewriteRecord(fs, 2, original, updated).ok());
  std::string expected = before;
  expected.replace(400, 200, bytesOf(updated));
  EXPECT_EQ(readFile(folder.file("data.txt")), expected);

  // Another copy deleted record 0 meanwhile: the target now stands at 1.
  writeFile(folder.file("data.txt"), before.substr(200));
  ASSERT_TRUE(rewriteRecord(fs, 2, original, updated).ok());
  expected = before.substr(200);
  expected.replace(200, 200, bytesOf(updated));
  EXPECT_EQ(readFile(folder.file("data.txt")), expected);

  // Another copy deleted the target itself: nothing is written.
  std::string without = before;
  without.erase(400, 200);
  writeFile(folder.file("data.txt"), without);
  Status s = rewriteRecord(fs, 2, original, updated);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.reason(), "the record was changed or deleted meanwhile");
  EXPECT_EQ(readFile(folder.file("data.txt")), without);
}

TEST(RewriteRecord, AFailureAtAnyCallLeavesTheOldImage) {
  auto name = [](int i) { return "N" + std::to_string(i); };
  const std::string before = registerOf(4, name);
  std::string after = before;
  after.replace(600, 200, bytesOf(numbered(3, "Changed")));
  auto rewrite = [](FaultyFileSystem& fs) {
    return rewriteRecord(fs, 3, numbered(3, "N3"), numbered(3, "Changed")).ok();
  };
  // The call that syncs the new record. A failure after it may leave the new
  // record.
  int durableAt = 0;
  {
    TempFolder folder;
    writeFile(folder.file("data.txt"), before);
    FaultyFileSystem fs(folder.path());
    ASSERT_TRUE(rewrite(fs));
    // The record's sync is the last: the history entry's comes before it.
    int calls = 0;
    for (Call call : fs.log()) {
      if (call == Call::kClose) continue;
      ++calls;
      if (call == Call::kSync) durableAt = calls;
    }
    ASSERT_GT(durableAt, 0);
  }
  for (int n = 1;; ++n) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), before);
    FaultyFileSystem fs(folder.path());
    fs.failCall(n);
    const bool ok = rewrite(fs);
    // The next change settles what the failure left.
    FaultyFileSystem next(folder.path());
    ASSERT_TRUE(RegisterChange::open(next, RegisterUse::kChangeInPlace, "ann").ok()) << "call " << n;
    const std::string now = readFile(folder.file("data.txt"));
    EXPECT_FALSE(exists(folder.file("temp.txt"))) << "call " << n;
    if (!fs.failed()) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(now, after) << "completed at call " << n;
      break;
    }
    EXPECT_FALSE(exists(folder.file("journal.txt"))) << "call " << n;
    if (ok) {
      // Only the entry's mark comes after the record is durable, and its
      // failure does not unsave the record.
      EXPECT_EQ(n, durableAt + 1);
      EXPECT_EQ(now, after) << "call " << n;
    } else if (n <= durableAt) {
      EXPECT_EQ(now, before) << "call " << n;
    } else {
      EXPECT_TRUE(now == before || now == after) << "call " << n;
    }
    ASSERT_LT(n, 100);
  }
}

TEST(FileReplacement, RecordsGatheredAcrossTheEndOfTheGatherBufferArriveWholeAndInOrder) {
  // 200-byte pieces do not divide the 512 KiB buffer: the piece that would
  // not fit goes to the next write. Under ASan a bound past the buffer's end
  // would show here.
  MemoryFileSystem fs;
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kReplace, "ann", true);
  ASSERT_TRUE(change.ok()) << change.status().reason();
  ASSERT_TRUE(change->beginReplace(Operation::kReplace).ok());
  FileReplacement& temp = change->replacement();
  std::string want;
  for (int i = 0; i < 6000; ++i) {
    const std::string record = bytesOf(numbered(i, "N" + std::to_string(i)));
    ASSERT_TRUE(temp.append(record.data(), record.size()).ok()) << i;
    want += record;
  }
  ASSERT_TRUE(change->commitReplace().durable());
  ASSERT_NE(fs.get("data.txt"), nullptr);
  EXPECT_EQ(*fs.get("data.txt"), want);
}

TEST(DeleteRecords, KeepsTheOthersInOrderWithTheFilesMode) {
  TempFolder folder;
  auto name = [](int i) { return i % 3 == 0 ? std::string("Ann Lee") : "Bob " + std::to_string(i); };
  const std::string before = registerOf(3000, name);
  writeFile(folder.file("data.txt"), before + "tail", 0640);
  FaultyFileSystem fs(folder.path());
  studentRecord c{};
  DeleteResult result = deleteRecords(fs, "Ann Lee", c);
  ASSERT_TRUE(result.outcome.durable()) << result.outcome.status().reason();
  EXPECT_EQ(result.removed, 1000u);
  std::string expected;
  for (int i = 0; i < 3000; ++i)
    if (i % 3 != 0) expected += before.substr(static_cast<size_t>(i) * 200, 200);
  EXPECT_EQ(readFile(folder.file("data.txt")), expected);
  EXPECT_EQ(modeOf(folder.file("data.txt")), 0640u);
  EXPECT_FALSE(exists(folder.file("temp.txt")));
  EXPECT_EQ(bytesOf(c), before.substr(2999 * 200, 200));
}

// Sets the process's umask for the length of a scope.
class Umask final {
 public:
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

TEST(ScratchFile, TakesTheRegistersModeWhateverTheUmask) {
  // Each umask would take bits from the register's mode if temp.txt, which
  // becomes data.txt, kept the mode it was created with.
  const struct {
    mode_t mask, mode;
  } cases[] = {{077, 0644}, {022, 0664}, {077, 0600}};
  for (const auto& c : cases) {
    for (const bool import : {false, true}) {
      TempFolder folder;
      writeFile(folder.file("data.txt"), bytesOf(numbered(1, "Ann Lee")) + bytesOf(numbered(2, "Bob")), c.mode);
      Umask mask(c.mask);
      FaultyFileSystem fs(folder.path());
      studentRecord r{};
      const Status s = import ? importRecords(fs, {numbered(3, "Cy")}).status() : deleteRecords(fs, "Bob", r).outcome.status();
      ASSERT_TRUE(s.ok()) << s.reason();
      EXPECT_EQ(modeOf(folder.file("data.txt")), c.mode)
          << (import ? "import" : "delete") << " under umask 0" << std::oct << c.mask;
    }
  }
}

TEST(DeleteRecords, LongAndShortRunsOfKeptRecordsComeOutExact) {
  // Matches near the start, in the middle of the second block and at the very
  // end: the kept runs between them are a short copy, long block-sized
  // writes and buffered pieces.
  for (const std::vector<int>& gone : {std::vector<int>{1, 4000, 5999}, std::vector<int>{0},
                                       std::vector<int>{5999}, std::vector<int>{2619, 2620}}) {
    TempFolder folder;
    auto name = [&](int i) {
      return std::find(gone.begin(), gone.end(), i) != gone.end() ? std::string("Gone") : "K" + std::to_string(i);
    };
    const std::string before = registerOf(6000, name);
    writeFile(folder.file("data.txt"), before);
    FaultyFileSystem fs(folder.path());
    studentRecord c{};
    DeleteResult result = deleteRecords(fs, "Gone", c);
    ASSERT_TRUE(result.outcome.durable());
    EXPECT_EQ(result.removed, gone.size());
    std::string expected;
    for (int i = 0; i < 6000; ++i)
      if (name(i) != "Gone") expected += before.substr(static_cast<size_t>(i) * 200, 200);
    EXPECT_EQ(readFile(folder.file("data.txt")) == expected, true) << gone.front();
  }
}

TEST(DeleteRecords, NoMatchWritesNothingAndTheOnlyRecordLeavesAnEmptyFile) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), bytesOf(numbered(0, "Ann Lee")));
  const ino_t inode = inodeOf(folder.file("data.txt"));
  FaultyFileSystem fs(folder.path());
  studentRecord c{};
  DeleteResult result = deleteRecords(fs, "ann lee", c);
  ASSERT_TRUE(result.outcome.durable());
  EXPECT_EQ(result.removed, 0u);
  EXPECT_EQ(inodeOf(folder.file("data.txt")), inode);
  for (Call call : fs.log()) EXPECT_NE(call, Call::kWrite);

  result = deleteRecords(fs, "Ann Lee", c);
  ASSERT_TRUE(result.outcome.durable());
  EXPECT_EQ(result.removed, 1u);
  EXPECT_EQ(readFile(folder.file("data.txt")), "");
  EXPECT_TRUE(exists(folder.file("data.txt")));
}

TEST(DeleteRecords, ALeftoverScratchFileIsReplacedAndADirectoryInItsWayIsAnError) {
  TempFolder folder;
  const std::string before = bytesOf(numbered(0, "A")) + bytesOf(numbered(1, "B"));
  writeFile(folder.file("data.txt"), before);
  writeFile(folder.file("temp.txt"), "junk from a crash");
  FaultyFileSystem fs(folder.path());
  studentRecord c{};
  ASSERT_TRUE(deleteRecords(fs, "A", c).outcome.durable());
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(numbered(1, "B")));
  EXPECT_FALSE(exists(folder.file("temp.txt")));

  writeFile(folder.file("data.txt"), before);
  ASSERT_EQ(mkdir(folder.file("temp.txt").c_str(), 0700), 0);
  DeleteResult result = deleteRecords(fs, "A", c);
  EXPECT_FALSE(result.outcome.durable());
  EXPECT_FALSE(result.readFailed);
  EXPECT_EQ(readFile(folder.file("data.txt")), before);
}

TEST(DeleteRecords, AFailureAtAnyCallLeavesTheOldRegisterAndNoScratchFile) {
  auto name = [](int i) { return i % 2 ? std::string("Gone") : "Kept " + std::to_string(i); };
  const std::string before = registerOf(6, name);
  std::string after;
  for (int i = 0; i < 6; i += 2) after += before.substr(static_cast<size_t>(i) * 200, 200);
  failEveryCall(before, after, [](FaultyFileSystem& fs) {
    studentRecord c{};
    return deleteRecords(fs, "Gone", c).outcome.durable();
  });
}

}  // namespace
}  // namespace quorvan::testing
