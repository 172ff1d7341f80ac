// A forget killed at every system call, and failed at every one: the files
// are each whole (as before or as after), and running the forget again
// leaves exactly what an uninterrupted forget leaves, with no byte of the
// student in any file and no scratch file. Then the retention's backups.
#include "changes/register_forget.h"
#include "changes/register_retention.h"

#include <gtest/gtest.h>

#include <cstring>

#include "changes/register_backup.h"
#include "changes/register_delete.h"
#include "changes/register_undo.h"
#include "history_views/history_listing.h"
#include "register/data_file.h"
#include "register/history_log.h"
#include "support/fakes.h"
#include "support/register_access.h"
#include "support/fault_file_system.h"
#include "support/memory_file_system.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kBob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kZed = makeRecord("Z9Q7", "Zed Quill", "11", "EE", "Quillstreet 77", "zed@quill.example", "8",
                                      "0199887766");
const studentRecord kZedMoved = makeRecord("Z9Q7", "Zed Quill", "11", "EE", "Quillroad 5", "zed@quill.example", "8",
                                           "0199887766");
const studentRecord kZedRenamed = makeRecord("Z9Q7", "Zed Quillan", "11", "EE", "Quillroad 5", "zed@quill.example",
                                             "8", "0199887766");
const std::vector<std::string> kNeedles = {"Z9Q7", "Zed Quill", "Quillstreet", "Quillroad", "zed@quill", "0199887766"};

ReadAt readerOfBytes(const std::string& bytes) {
  return [&bytes](char* buf, size_t n, uint64_t offset, size_t& got) {
    got = offset >= bytes.size() ? 0 : std::min<size_t>(n, bytes.size() - offset);
    if (got) std::memcpy(buf, bytes.data() + offset, got);
    return Status::Ok();
  };
}

// Where the newest entry of a history starts.
uint64_t lastStart(const std::string& history) {
  Result<std::optional<uint64_t>> start = lastEntryStart(readerOfBytes(history), history.size());
  EXPECT_TRUE(start.ok() && start->has_value());
  return start.ok() && start->has_value() ? **start : 0;
}

// A register whose history holds the student in adds, a modify, an edit
// (which renamed them), a delete, an undo and a restore, and whose backups
// (two made by backup, one by the restore) hold them.
Disk registerWithTheStudent() {
  MemoryFileSystem fs;
  EXPECT_TRUE(appendRecord(fs, kAnn, "ann").ok());
  EXPECT_TRUE(appendRecord(fs, kZed, "ann").ok());
  EXPECT_TRUE(appendRecord(fs, kBob, "ann").ok());
  EXPECT_TRUE(rewriteRecord(fs, 1, recordImage(kZed), kZedMoved, "ann", Operation::kModify).ok());
  EXPECT_TRUE(rewriteRecord(fs, 1, recordImage(kZedMoved), kZedRenamed, "ann", Operation::kEdit).ok());
  EXPECT_TRUE(backupRegister(fs, {"backups", "20200101-000000"}).ok());
  EXPECT_TRUE(deleteSelected(fs, {{1, recordImage(kZedRenamed)}}, {"backups", "20200101-000001"}, "ann").outcome.made());
  EXPECT_EQ(undoChange(fs, std::nullopt, "ann", {"backups", "20200101-000002"}).refusal, "");
  // A delete keeps no backup of its own: a second backup, of the register
  // the undo put back, stands for one.
  EXPECT_TRUE(backupRegister(fs, {"backups", "20200101-000001"}).ok());
  EXPECT_TRUE(restoreRegister(fs, "backups/data-20200101-000000.txt", {"backups", "20200101-000003"}, "ann")
                  .outcome.made());
  EXPECT_TRUE(appendRecord(fs, makeRecord("C3", "Cy Dunn"), "ann").ok());
  return fs.current();
}

ForgetRequest forgetting(ForgetSelector::Kind kind, std::string text) {
  ForgetRequest request;
  request.selectors = {{kind, std::move(text), 0}};
  request.user = "ann";
  return request;
}

// By ID: what a rerun finds whatever step was cut (a name that only the
// erased history linked to the student's record is no longer found).
ForgetRequest byId() { return forgetting(ForgetSelector::Kind::kId, "Z9Q7"); }

// What must hold once a forget is finished: every file as the uninterrupted
// forget left it (the forget's own entry but for its time and the files it
// names), nothing of the student, nothing else.
void expectFinished(const Disk& got, const Disk& want) {
  std::vector<std::string> gotNames, wantNames;
  for (const auto& [name, bytes] : got) gotNames.push_back(name);
  for (const auto& [name, bytes] : want) wantNames.push_back(name);
  EXPECT_EQ(gotNames, wantNames);
  for (const auto& [name, bytes] : got) {
    for (const std::string& needle : kNeedles) EXPECT_EQ(bytes.find(needle), std::string::npos) << name << " " << needle;
    if (name != "history.txt" && want.contains(name)) {
      EXPECT_EQ(bytes, want.at(name)) << name;
    }
  }
  ASSERT_TRUE(got.contains("history.txt"));
  const std::string& history = got.at("history.txt");
  const std::string& wanted = want.at("history.txt");
  const uint64_t start = lastStart(history);
  EXPECT_EQ(history.substr(0, start), wanted.substr(0, lastStart(wanted)));
  HistoryReader reader(readerOfBytes(history), history.size());
  reader.seek(start);
  Result<std::optional<ChangeHead>> head = reader.nextHead();
  ASSERT_TRUE(head.ok() && head->has_value());
  EXPECT_EQ((*head)->op, Operation::kForget);
  EXPECT_EQ((*head)->user, "ann");
  Result<std::optional<ChangeItem>> item = reader.nextItem();
  ASSERT_TRUE(item.ok() && item->has_value());
  EXPECT_TRUE((*item)->forgotten);
  EXPECT_EQ((*item)->number, 2u);
  item = reader.nextItem();
  EXPECT_TRUE(item.ok() && !item->has_value());
}

// Each file of a register a kill left: whole, as before or as after.
void expectWhole(const Disk& got, const Disk& before, const Disk& after) {
  for (const auto& [name, bytes] : got) {
    SCOPED_TRACE(name);
    const bool scratch = name == "temp.txt" || name.ends_with(".forget");
    if (scratch) {
      for (const std::string& needle : kNeedles) EXPECT_EQ(bytes.find(needle), std::string::npos) << needle;
      continue;
    }
    if (name == "history.txt") {
      // A history the readers take whole; the forget's own entry may be one
      // that the next change settles away.
      Result<std::vector<ChangeHead>> heads = readHeads(readerOfBytes(bytes), bytes.size());
      EXPECT_TRUE(heads.ok()) << heads.status().reason();
      continue;
    }
    ASSERT_TRUE(before.contains(name));
    EXPECT_TRUE(bytes == before.at(name) || bytes == after.at(name));
  }
}

class KilledForget : public ::testing::Test {
 protected:
  void SetUp() override {
    before = registerWithTheStudent();
    MemoryFileSystem fs(before);
    const ForgetResult done = forgetStudents(fs, byId());
    ASSERT_TRUE(done.outcome.durable()) << done.outcome.status().reason();
    after = fs.current();
  }
  Disk before, after;
};

TEST_F(KilledForget, TheUninterruptedForgetErasesTheStudentEverywhere) {
  // The register as made: the student in data.txt, three backups, history.
  ASSERT_NE(before.at("data.txt").find("Zed Quill"), std::string::npos);
  size_t backups = 0;
  for (const auto& [name, bytes] : before) {
    if (!name.starts_with("backups/")) continue;
    ++backups;
    EXPECT_NE(bytes.find("Zed Quill"), std::string::npos) << name;
  }
  EXPECT_EQ(backups, 3u);
  const std::string data = before.at("data.txt");
  EXPECT_EQ(after.at("data.txt"), data.substr(0, kRecordSize) + data.substr(2 * kRecordSize));
  for (const auto& [name, bytes] : after)
    for (const std::string& needle : kNeedles) EXPECT_EQ(bytes.find(needle), std::string::npos) << name << needle;
  // By the name they had before the edit renamed them: the modify and the
  // edit in the history lead to the rest.
  MemoryFileSystem fs(before);
  ASSERT_TRUE(forgetStudents(fs, forgetting(ForgetSelector::Kind::kName, "Zed Quill")).outcome.durable());
  expectFinished(fs.current(), after);
}

TEST_F(KilledForget, AtEveryCallLeavesWholeFilesAndARerunFinishesIt) {
  MemoryFileSystem fs(before);
  std::vector<Disk> states{before};
  fs.afterEachCall([&] { states.push_back(fs.current()); });
  ASSERT_TRUE(forgetStudents(fs, byId()).outcome.durable());
  ASSERT_GT(states.size(), 20u);
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE("killed after change " + std::to_string(i));
    expectWhole(states[i], before, after);
    MemoryFileSystem again(states[i]);
    const ForgetResult rerun = forgetStudents(again, byId());
    // Once data.txt has lost them, nothing is left to find.
    if (!rerun.outcome.made()) {
      EXPECT_EQ(rerun.refusals,
                std::vector<std::string>{"no record has ID \"Z9Q7\" in data.txt, history.txt or backups"});
    }
    expectFinished(again.current(), after);
  }
}

TEST_F(KilledForget, AFailureAtEveryCallChangesNothingOrLeavesTheRestToARerun) {
  int calls = 0;
  {
    MemoryFileSystem memory(before);
    FaultyFileSystem counting(memory);
    ASSERT_TRUE(forgetStudents(counting, byId()).outcome.durable());
    calls = counting.callsMade();
  }
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " failed");
    MemoryFileSystem memory(before);
    FaultyFileSystem faulty(memory);
    faulty.failCall(n);
    const ForgetResult failed = forgetStudents(faulty, byId());
    if (!failed.outcome.made() && !failed.begun) {
      EXPECT_TRUE(memory.current() == before);
    }
    expectWhole(memory.current(), before, after);
    const ForgetResult rerun = forgetStudents(memory, byId());
    if (!rerun.outcome.made()) {
      EXPECT_FALSE(rerun.refusals.empty()) << rerun.outcome.status().reason();
    }
    expectFinished(memory.current(), after);
  }
}

TEST(Retention, RemovesTheBackupsMadeBeforeTheDateButOneAKeptChangeNames) {
  MemoryFileSystem fs(registerWithTheStudent());
  // Every change is kept (the clock is at 2026); every backup is named for 2020.
  const RetentionResult kept = forgetOlderThan(fs, 1798103700, "backups");
  ASSERT_TRUE(kept.outcome.durable()) << kept.outcome.status().reason();
  EXPECT_EQ(kept.forgotten, 0u);
  EXPECT_EQ(kept.removedBackups,
            (std::vector<std::string>{"backups/data-20200101-000000.txt", "backups/data-20200101-000001.txt"}));
  // The restore's backup stays for its undo, until the restore is forgotten.
  EXPECT_NE(fs.get("backups/data-20200101-000003.txt"), nullptr);
  const RetentionResult all = forgetOlderThan(fs, 1898103700, "backups");
  EXPECT_EQ(all.forgotten, 9u);
  EXPECT_EQ(all.removedBackups, std::vector<std::string>{"backups/data-20200101-000003.txt"});
  EXPECT_EQ(fs.get("backups/data-20200101-000003.txt"), nullptr);
}

}  // namespace
}  // namespace quorvan::testing
