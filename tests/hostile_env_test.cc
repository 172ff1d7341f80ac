// The real program in a hostile folder: each fault gets a clear message, the
// program goes on, and no record is lost.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kPasswd = QUORVAN_PASSWD_BINARY;
const std::string kLogin = "\nann\nsecret\n\n";
const std::string kAdd = "1\nC3\nCy Dee\n12\nME\nDock\ncy@x\n1\n2\nn\n";
const std::string kSearch = "4\nAnn Lee\n\n\n";
const std::string kModify = "2\nAnn Lee\n\nAnn Ross\n\n\n\n\n1\n2\n\n";
const std::string kDelete = "3\nAnn Lee\n\n";
const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");

class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult r = runPiped({kPasswd}, folder.path(), "ann\nsecret\nsecret\n");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  std::string data() const { return folder.file("data.txt"); }
  // Runs a whole session and checks that it reached the exit screen.
  ProcessResult session(const std::string& ops, const RunOptions& options = {}) {
    std::string program = kQuorvan;
    if (options.asNobody) {
      handToNobody(folder.path());
      program = runnableByNobody(kQuorvan);
    }
    ProcessResult r = runPiped({program}, folder.path(), kLogin + ops + "5\n", options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(kExitScreen));
    return r;
  }
  static bool shows(const ProcessResult& r, const std::string& text) {
    return r.out.find(text) != std::string::npos;
  }
  TempFolder folder;
};

TEST_F(HostileFolder, DataFileIsADirectory) {
  ASSERT_EQ(mkdir(data().c_str(), 0700), 0);
  // Modify takes its not-found path: one Enter, no form.
  ProcessResult r = session(kAdd + kSearch + "2\nAnn Lee\n\n" + kDelete);
  EXPECT_TRUE(shows(r, "Record not saved: Is a directory"));
  EXPECT_TRUE(shows(r, searchOutcome("Cannot read data.txt: Is a directory")));
  EXPECT_TRUE(shows(r, modifyNotFound("Cannot read data.txt: Is a directory")));
  EXPECT_TRUE(shows(r, deleteOutcome("Cannot read data.txt: Is a directory")));
}

TEST_F(HostileFolder, DataFileIsReadOnly) {
  writeFile(data(), bytesOf(kAnn), 0400);
  ProcessResult r = session(kAdd + kSearch + kModify + kDelete, {.asNobody = true});
  EXPECT_TRUE(shows(r, "Record not saved: Permission denied"));
  EXPECT_TRUE(shows(r, "<<==Search Succesfull==>>"));
  EXPECT_TRUE(shows(r, modifyOutcome("Record not saved: Permission denied")));
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: Permission denied")));
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));
}

TEST_F(HostileFolder, ImportRefusesARegisterMadeReadOnly) {
  // The folder is writable, so only the register's own mode stops the rename.
  writeFile(data(), bytesOf(kAnn), 0400);
  writeFile(folder.file("in.csv"), "ID,Full Name\r\nB1,Bob Ray\r\n");
  handToNobody(folder.path());
  ProcessResult r = runPiped({runnableByNobody(QUORVAN_RECORDS_BINARY), "import", "in.csv"}, folder.path(), "",
                             {.asNobody = true});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

TEST_F(HostileFolder, FolderIsReadOnly) {
  writeFile(data(), bytesOf(kAnn), 0600);
  handToNobody(folder.path());
  ASSERT_EQ(chmod(folder.path().c_str(), 0500), 0);
  // The register can still be read and changed in place, but no file can be
  // made: the delete's scratch file cannot be created.
  ProcessResult r = session(kSearch + kDelete, {.asNobody = true});
  EXPECT_TRUE(shows(r, "<<==Search Succesfull==>>"));
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: temp.txt: Permission denied")));
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));

  // Without a data.txt, the first add cannot create it.
  ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
  ASSERT_EQ(unlink(data().c_str()), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0500), 0);
  r = session(kAdd, {.asNobody = true});
  EXPECT_TRUE(shows(r, "Record not saved: Permission denied"));
  EXPECT_FALSE(exists(data()));
}

TEST_F(HostileFolder, ScratchFileIsADirectory) {
  writeFile(data(), bytesOf(kAnn));
  ASSERT_EQ(mkdir(folder.file("temp.txt").c_str(), 0700), 0);
  ProcessResult r = session(kDelete);
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: temp.txt: Is a directory")));
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));
}

TEST_F(HostileFolder, DiskFullInTheMiddleOfAWrite) {
  // 100 records; the limit falls inside the next record, and inside the
  // copy a delete writes.
  std::string before;
  for (int i = 0; i < 100; ++i) before += bytesOf(makeRecord("S" + std::to_string(i), i % 2 ? "Ann Lee" : "Bob"));
  writeFile(data(), before);
  ProcessResult r = session(kAdd, {.fileSizeLimit = 20'100});
  EXPECT_TRUE(shows(r, "Record not saved: File too large"));
  EXPECT_EQ(readFile(data()), before);

  r = session("3\nBob\n\n", {.fileSizeLimit = 5'000});
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: temp.txt: File too large")));
  EXPECT_EQ(readFile(data()), before);
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

TEST_F(HostileFolder, LoginSettingsUnreadable) {
  ASSERT_EQ(chmod(folder.file("login.conf").c_str(), 0000), 0);
  handToNobody(folder.path());
  ProcessResult r = runPiped({runnableByNobody(kQuorvan)}, folder.path(), "\n", {.asNobody = true});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quorvan: login.conf: Permission denied; create it with quorvan-passwd\n");
}

}  // namespace
}  // namespace quorvan::testing
