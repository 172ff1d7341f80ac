// A journal.txt of the earlier format through the real programs, where
// owners and modes are the point: readers never settle it, a journal that is
// not the operator's own is never applied nor removed, and a torn record that
// cannot be written back leaves the register readable and stops every change.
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

// A change of record 1, which settles what a cut left first.
std::vector<std::string> editFirst() { return {"edit", "--record", "1", "--set", "class=11"}; }
const std::string kAnnEdited = bytesOf(makeRecord("A1", "Ann Lee", "11", "CS", "Main", "ann@x", "7", "555"));

TEST(JournalFile, OneItsGroupMayWriteIsNeverAppliedNorRemoved) {
  TempFolder folder;
  const std::string torn = tornRegister(folder, 0660);
  const std::string journal = readFile(folder.file("journal.txt"));
  for (const char* command : {"list", "check"}) {
    ProcessResult r = records(folder, {command});
    EXPECT_EQ(readFile(folder.file("data.txt")), torn) << command;
  }
  ProcessResult edited = records(folder, editFirst());
  EXPECT_EQ(edited.exitStatus, 0) << edited.err;
  EXPECT_EQ(readFile(folder.file("data.txt")), kAnnEdited + torn.substr(200));
  EXPECT_EQ(readFile(folder.file("journal.txt")), journal);
}

TEST(JournalFile, RootsJournalBesideAnotherUsersRegisterIsNeverApplied) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user";
  TempFolder folder;
  const std::string torn = tornRegister(folder);
  handToNobody(folder.path());
  // The journal stays root's, unreadable to the operator nobody.
  ASSERT_EQ(chown(folder.file("journal.txt").c_str(), 0, 0), 0);
  const std::string journal = readFile(folder.file("journal.txt"));
  ProcessResult exported = records(folder, {"export"}, true);
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
  ProcessResult edited = records(folder, editFirst(), true);
  EXPECT_EQ(edited.exitStatus, 0) << edited.err;
  EXPECT_EQ(readFile(folder.file("data.txt")), kAnnEdited + torn.substr(200));
  EXPECT_EQ(readFile(folder.file("journal.txt")), journal);
}

TEST(JournalFile, ATornRecordOfARegisterItsOwnerMadeReadOnlyLeavesItReadableAndStopsEveryChange) {
  if (geteuid() != 0) GTEST_SKIP() << "root writes any file: the register must be another user's";
  TempFolder folder;
  const std::string torn = tornRegister(folder);
  handToNobody(folder.path());
  ASSERT_EQ(chmod(folder.file("data.txt").c_str(), 0400), 0);
  for (const char* command : {"list", "export", "stats", "check", "backup"}) {
    ProcessResult r = records(folder, {command}, true);
    EXPECT_EQ(r.exitStatus, 0) << command << ": " << r.err;
  }
  EXPECT_EQ(readFile(folder.file("data.txt")), torn);
  EXPECT_TRUE(exists(folder.file("journal.txt")));
  // A change is refused while it is torn: an edit cannot open data.txt for
  // writing, and a replacement, which would copy the torn record into a new
  // data.txt, is refused for it.
  for (const std::vector<std::string>& command : {editFirst(), std::vector<std::string>{"delete", "--record", "1"}}) {
    ProcessResult r = records(folder, command, true);
    EXPECT_EQ(r.exitStatus, 1) << command[0];
    EXPECT_EQ(readFile(folder.file("data.txt")), torn) << command[0];
  }
  ProcessResult deleted = records(folder, {"delete", "--record", "1"}, true);
  EXPECT_NE(deleted.err.find("a pending modify journal for record 2 (offset 200) could not put back its old image"),
            std::string::npos)
      << deleted.err;
  // Made writable again, the next change puts the old image back first.
  ASSERT_EQ(chmod(folder.file("data.txt").c_str(), 0600), 0);
  ProcessResult edited = records(folder, editFirst(), true);
  EXPECT_EQ(edited.exitStatus, 0) << edited.err;
  EXPECT_EQ(readFile(folder.file("data.txt")), kAnnEdited + bytesOf(kBob));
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
