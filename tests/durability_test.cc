// The real programs under a spy of their system calls (support/syscall_spy):
// a file replaced is synced before its rename and the folder after it, and a
// copy the kernel refuses is made by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kPasswd = QUORVAN_PASSWD_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;

class Spied : public ::testing::Test {
 protected:
  // Runs `argv` in the folder with the spy preloaded.
  ProcessResult run(const std::vector<std::string>& argv, const std::string& input,
                    const std::string& copyErrno = "", const std::vector<std::string>& settings = {}) {
    RunOptions options{.skipPauses = true};
    options.environment = {"LD_PRELOAD=" QUORVAN_SPY_LIBRARY, "QUORVAN_SPY_LOG=" + logFile(),
                           // A sanitized program must not object to the spy coming first.
                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    if (!copyErrno.empty()) options.environment.push_back("QUORVAN_SPY_COPY_ERRNO=" + copyErrno);
    options.environment.insert(options.environment.end(), settings.begin(), settings.end());
    return runPiped(argv, folder.path(), input, options);
  }
  std::vector<std::string> log() const {
    std::istringstream in(readFile(logFile()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string folderName() const { return folder.path().substr(folder.path().rfind('/') + 1); }
  std::string logFile() const { return spyFolder.file("calls.log"); }

  // Whether the log shows `target` replaced durably: the file renamed over it
  // synced before the rename, and the folder synced after it.
  ::testing::AssertionResult replacedDurably(const std::string& target) const {
    const std::vector<std::string> lines = log();
    std::string all;
    for (const std::string& l : lines) all += l + "; ";
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string prefix = "rename ";
      const std::string suffix = " " + target;
      if (!lines[i].starts_with(prefix) || !lines[i].ends_with(suffix)) continue;
      const std::string from = lines[i].substr(prefix.size(), lines[i].size() - prefix.size() - suffix.size());
      bool syncedBefore = false, folderAfter = false;
      for (size_t j = 0; j < i; ++j) syncedBefore = syncedBefore || lines[j] == "sync " + from;
      for (size_t j = i + 1; j < lines.size(); ++j) folderAfter = folderAfter || lines[j] == "sync " + folderName();
      if (syncedBefore && folderAfter) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << target << " replaced by " << from << ": synced before "
                                           << syncedBefore << ", folder synced after " << folderAfter
                                           << " in: " << all;
    }
    return ::testing::AssertionFailure() << "no rename over " << target << " in: " << all;
  }

  TempFolder folder;
  TempFolder spyFolder;
};

TEST_F(Spied, PasswdSyncsLoginConfBeforeItsRenameAndTheFolderAfter) {
  ProcessResult r = run({kPasswd}, "ann\nsecret\nsecret\n");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(replacedDurably("login.conf"));
}

TEST_F(Spied, ImportSyncsTempTxtBeforeItsRenameAndTheFolderAfter) {
  // Into a register that exists and into one that does not.
  for (bool existing : {true, false}) {
    std::remove(logFile().c_str());
    std::remove(folder.file("data.txt").c_str());
    if (existing) writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Ann Lee")));
    writeFile(folder.file("in.csv"), "ID,Full Name\r\nB1,Bob Ray\r\n");
    ProcessResult r = run({kRecords, "import", "in.csv"}, "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(replacedDurably("data.txt")) << "existing " << existing;
    EXPECT_EQ(readFile(folder.file("data.txt")),
              (existing ? bytesOf(makeRecord("A1", "Ann Lee")) : "") + bytesOf(makeRecord("B1", "Bob Ray")));
  }
}

TEST_F(Spied, ADeleteCopiesByHandWhereTheKernelCannotCopy) {
  ProcessResult made = runPiped({kPasswd}, folder.path(), "ann\nsecret\nsecret\n");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const std::string kept = bytesOf(makeRecord("A1", "Ann Lee")) + bytesOf(makeRecord("A2", "Al Fry"));
  for (const char* err : {"18" /* EXDEV */, "38" /* ENOSYS */}) {
    std::remove(logFile().c_str());
    writeFile(folder.file("data.txt"), kept + bytesOf(makeRecord("B1", "Bob Ray")));
    ProcessResult r = run({kQuorvan}, "\nann\nsecret\n\n3\nBob Ray\n\n5\n", err);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(deleteOutcome("Record Deleted Successfully.")), std::string::npos) << err;
    EXPECT_EQ(readFile(folder.file("data.txt")), kept) << err;
    const std::vector<std::string> calls = log();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "copy refused"), calls.end()) << err;
  }
}

TEST_F(Spied, AnImportWhoseInputFillsTheDiskWhileCopiedAsideLeavesNothingBehind) {
  const std::string before = bytesOf(makeRecord("A1", "Ann Lee"));
  writeFile(folder.file("data.txt"), before);
  std::string csv = "ID,Full Name\r\n";
  for (int i = 0; csv.size() < 200 * 1024; ++i) csv += "S" + std::to_string(i) + ",Student " + std::to_string(i) + "\r\n";
  TempFolder spool;
  ProcessResult r = run({kRecords, "import", "-"}, csv, "",
                        {"TMPDIR=" + spool.path(), "QUORVAN_SPY_FULL_FOLDER=" + spool.path()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "quorvan-records: nothing imported: cannot copy standard input to " + spool.path() +
                       ": No space left on device\n");
  EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
  EXPECT_EQ(readFile(folder.file("data.txt")), before);
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

}  // namespace
}  // namespace quorvan::testing
