// journal.txt through the real programs, where owners and modes are the
// point: a journal that is not the operator's own is never applied, and a
// torn record that cannot be written back leaves the register readable.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "register/modify_journal.h"
#include "settings/login_settings.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kBob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kRob = makeRecord("B2", "Rob Ray", "12", "ME", "Dale", "rob@y", "9", "9");

// A register of two whose second record is torn between Bob and Rob, with
// the journal of that modify, written for it, in `folder`.
std::string tornRegister(const TempFolder& folder, mode_t journalMode = 0600) {
  const std::string torn = bytesOf(kAnn) + bytesOf(kRob).substr(0, 100) + bytesOf(kBob).substr(100);
  writeFile(folder.file("data.txt"), torn);
  struct stat st {};
  EXPECT_EQ(stat(folder.file("data.txt").c_str(), &st), 0);
  writeFile(folder.file("journal.txt"),
            encodeJournal({st.st_dev, st.st_ino, 400, 200, kBob, kRob}), journalMode);
  EXPECT_EQ(chmod(folder.file("journal.txt").c_str(), journalMode), 0);
  return torn;
}

ProcessResult records(const TempFolder& folder, const std::vector<std::string>& args, bool asNobody = false) {
  std::vector<std::string> argv{asNobody ? runnableByNobody(kRecords) : kRecords};
  argv.insert(argv.end(), args.begin(), args.end());
  return runPiped(argv, folder.path(), "", {.asNobody = asNobody});
}

TEST(JournalFile, OneItsGroupMayWriteIsNeverAppliedAndCheckSaysWhy) {
  TempFolder folder;
  const std::string torn = tornRegister(folder, 0660);
  ProcessResult list = records(folder, {"list", "--format=csv"});
  EXPECT_EQ(list.exitStatus, 0) << list.err;
  ProcessResult check = records(folder, {"check"});
  EXPECT_NE(check.out.find("journal.txt was not applied: its group or others may write it\n"), std::string::npos)
      << check.out;
  EXPECT_EQ(readFile(folder.file("data.txt")), torn);
  EXPECT_TRUE(exists(folder.file("journal.txt")));
}

TEST(JournalFile, RootsJournalBesideAnotherUsersRegisterIsNeverApplied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user";
  TempFolder folder;
  const std::string torn = tornRegister(folder);
  handToNobody(folder.path());
  // The journal stays root's, unreadable to the operator nobody.
  ASSERT_EQ(chown(folder.file("journal.txt").c_str(), 0, 0), 0);
  ProcessResult check = records(folder, {"check"}, true);
  EXPECT_NE(check.out.find("journal.txt was not applied: it belongs to another user than data.txt\n"),
            std::string::npos)
      << check.out << check.err;
  ProcessResult exported = records(folder, {"export"}, true);
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  EXPECT_EQ(readFile(folder.file("data.txt")), torn);
}

TEST(JournalFile, ATornRecordOfARegisterItsOwnerMadeReadOnlyLeavesItReadable) {
  if (geteuid() != 0) GTEST_SKIP() << "root writes any file: the register must be another user's";
  TempFolder folder;
  const std::string torn = tornRegister(folder);
  handToNobody(folder.path());
  ASSERT_EQ(chmod(folder.file("data.txt").c_str(), 0400), 0);
  for (const char* command : {"list", "export", "stats"}) {
    ProcessResult r = records(folder, {command}, true);
    EXPECT_EQ(r.exitStatus, 0) << command << ": " << r.err;
  }
  ProcessResult check = records(folder, {"check"}, true);
  EXPECT_NE(check.out.find("a pending modify journal for record 2 (offset 200) could not put back its old image "
                           "(Permission denied); the record stays torn until it can\n"),
            std::string::npos)
      << check.out << check.err;
  ProcessResult backup = records(folder, {"backup"}, true);
  EXPECT_EQ(backup.exitStatus, 0) << backup.err;
  EXPECT_EQ(readFile(folder.file("data.txt")), torn);
  EXPECT_TRUE(exists(folder.file("journal.txt")));
  // Made writable again, the next access puts the old image back.
  ASSERT_EQ(chmod(folder.file("data.txt").c_str(), 0600), 0);
  check = records(folder, {"check"}, true);
  EXPECT_NE(check.out.find("put back its old image; the record was torn"), std::string::npos) << check.out;
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(kAnn) + bytesOf(kBob));
  EXPECT_FALSE(exists(folder.file("journal.txt")));
}

TEST(JournalFile, AModifyThroughTheProgramLeavesNoJournalAndNoScratchFile) {
  TempFolder folder;
  writeFile(folder.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
  writeFile(folder.file("data.txt"), bytesOf(kAnn) + bytesOf(kBob));
  ProcessResult r = runPiped({kQuorvan}, folder.path(), "\nann\nsecret\n\n2\nBob Ray\n\nRob Ray\n12\nME\nDale\nrob@y\n9\n9\n\n5\n",
                             {.skipPauses = true});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("Record Saved !!!"), std::string::npos);
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(kAnn) + bytesOf(kRob));
  EXPECT_FALSE(exists(folder.file("journal.txt")));
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

}  // namespace
}  // namespace quorvan::testing
