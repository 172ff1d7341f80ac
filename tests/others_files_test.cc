// The real programs in a register where another user could have put a file
// or could change one: every operation refuses, naming the rule, and writes
// nothing. Run as root (another user being nobody) and as nobody (another
// user being a uid of nobody's); a group may write the register.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/typed_keys.h"

namespace quorvan::testing {
namespace {

// Checks that the interactive program and the records tool refuse to work where another user's
// file, ownership or write access could reach the register, while a group's write access is
// accepted. In the main test the password program first sets up a fresh folder, handOver passes it
// to the runner, one entry of kPlanted spoils it, and then both programs run there. Planting comes
// after the handing over, so that the planted owner and mode are what the programs meet. The
// reason kept in the entry is the text both programs must show.
const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
constexpr uid_t kNobody = 65534;
// Stands for the other user when nobody is itself the runner; kNobody can only be the other user
// when the programs run as the test's own user.
constexpr uid_t kNobodysOther = 4321;

// Who runs the programs.
enum class Runner { kSelf, kAsNobody };

struct Planted {
  const char* label;
  // Makes the fault in the folder; `other` is a user who is not the runner
  // and not root.
  std::function<void(const TempFolder&, uid_t other)> plant;
  // Holds the rule's words alone: the test puts "Record not saved: ", "Cannot read data.txt: " or
  // "quorvan-records: " in front of them.
  std::string reason;
  bool needsOther;  // needs a file of another user: only root can make one
};

// Uses lchown, so a symbolic link would itself change owner, not its target. The ASSERT leaves
// only this helper, so the test has to look for a fatal failure after planting.
void chownOrFail(const std::string& path, uid_t owner) {
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

const Planted kPlanted[] = {
    {"a data.txt of another user's, made before the first add",
     [](const TempFolder& f, uid_t other) {
       writeFile(f.file("data.txt"), "", 0666);
       // The mode given at creation is cut down by the umask, so chmod sets it again. The file
       // then breaks two rules, owner and write bit, and the expected reason is the owner's.
       ASSERT_EQ(::chmod(f.file("data.txt").c_str(), 0666), 0);
       chownOrFail(f.file("data.txt"), other);
     },
     "data.txt belongs to another user", true},
    {"a data.txt others may write",
     [](const TempFolder& f, uid_t) {
       writeFile(f.file("data.txt"), bytesOf(kAnn));
       // In 0646 the last digit, 6 = 4 + 2, gives other users the write bit, while the group may
       // only read.
       ASSERT_EQ(::chmod(f.file("data.txt").c_str(), 0646), 0);
     },
     "data.txt is writable by other users", false},
    {"a folder others may write, sticky",
     [](const TempFolder& f, uid_t) { ASSERT_EQ(::chmod(f.path().c_str(), 01777), 0); },
     "the register's folder is writable by other users", false},
    {"a folder others may write",
     [](const TempFolder& f, uid_t) { ASSERT_EQ(::chmod(f.path().c_str(), 0703), 0); },
     "the register's folder is writable by other users", false},
    {"a temp.txt of another user's",
     [](const TempFolder& f, uid_t other) {
       writeFile(f.file("temp.txt"), "");
       chownOrFail(f.file("temp.txt"), other);
     },
     "temp.txt belongs to another user", true},
    {"a journal.txt of another user's",
     [](const TempFolder& f, uid_t other) {
       writeFile(f.file("journal.txt"), std::string(432, 'j'));
       chownOrFail(f.file("journal.txt"), other);
     },
     "journal.txt belongs to another user", true},
    {"a history.txt others may write",
     [](const TempFolder& f, uid_t) {
       writeFile(f.file("history.txt"), "");
       // The last digit, 2, is the write bit without the read bit: being able to write is enough
       // for a refusal.
       ASSERT_EQ(::chmod(f.file("history.txt").c_str(), 0602), 0);
     },
     "history.txt is writable by other users", false},
    {"backups a symbolic link",
     [](const TempFolder& f, uid_t) { ASSERT_EQ(::symlink(f.path().c_str(), f.file("backups").c_str()), 0); },
     "backups is a symbolic link", false},
    {"backups a file",
     [](const TempFolder& f, uid_t) { writeFile(f.file("backups"), ""); },
     "backups: Not a directory", false},
    {"backups a folder of another user's",
     [](const TempFolder& f, uid_t other) {
       // Mode 0755 gives others no write bit, so the owner is the one thing wrong with this
       // folder.
       ASSERT_EQ(::mkdir(f.file("backups").c_str(), 0755), 0);
       chownOrFail(f.file("backups"), other);
     },
     "backups belongs to another user", true},
};

class OthersFiles : public ::testing::TestWithParam<std::tuple<Runner, size_t>> {
 protected:
  void SetUp() override {
    ProcessResult r = runPiped({QUORVAN_PASSWD_BINARY}, folder.path(), "ann\nsecret\nsecret\n");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  bool asNobody() const { return std::get<0>(GetParam()) == Runner::kAsNobody; }
  // The runner's own files: the folder and login.conf.
  void handOver() {
    if (asNobody()) handToNobody(folder.path());
  }
  ProcessResult run(const std::string& binary, std::vector<std::string> args, const std::string& input) {
    // Puts the program's path in front as the first argument. The list is taken by value, so the
    // caller's own arguments, used later in the failure messages, stay as they were.
    args.insert(args.begin(), asNobody() ? runnableByNobody(binary) : binary);
    // The title page's pauses are not what these runs test.
    return runPiped(args, folder.path(), input, {.asNobody = asNobody(), .skipPauses = true});
  }
  TempFolder folder;
};

TEST_P(OthersFiles, EveryOperationRefusesNamingTheRuleAndWritesNothing) {
  const Planted& p = kPlanted[std::get<1>(GetParam())];
  const bool root = ::geteuid() == 0;
  if (asNobody() && !root) GTEST_SKIP() << "running as nobody needs root";
  // Without root no file can be given away, so these entries are skipped; the remaining ones
  // ignore the `other` they are handed.
  if (p.needsOther && !root) GTEST_SKIP() << "a file of another user's needs root";
  writeFile(folder.file("in.csv"), "ID,Full Name\r\nC3,Cy Dee\r\n");
  // Import and restore get files that exist, so a missing input cannot be what makes them fail.
  writeFile(folder.file("copy.txt"), bytesOf(kAnn));
  handOver();
  p.plant(folder, asNobody() ? kNobodysOther : kNobody);
  // A failed ASSERT inside a plant function returns from that function only; without this check
  // the programs would run on a half-planted folder.
  if (HasFatalFailure()) return;
  // A missing data.txt counts as empty text, so the comparison at the end works for entries with
  // and without the file.
  const std::string before = exists(folder.file("data.txt")) ? readFile(folder.file("data.txt")) : "";

  ProcessResult r =
      run(QUORVAN_BINARY, {}, keys::kLogin + keys::kAdd + keys::kSearch + "2\nAnn Lee\n\n" + keys::kDelete + "5\n");
  // A refusal is a message on the screen, not the end of the session: the program goes on through
  // the remaining keys and exits with 0.
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find(addOutcome("Record not saved: " + p.reason)), std::string::npos) << p.label;
  // The prefix names data.txt even when the fault lies elsewhere, as in "Cannot read data.txt:
  // temp.txt belongs to another user".
  EXPECT_NE(r.out.find(searchOutcome("Cannot read data.txt: " + p.reason)), std::string::npos) << p.label;
  EXPECT_NE(r.out.find(modifyNotFound("Cannot read data.txt: " + p.reason)), std::string::npos) << p.label;
  EXPECT_NE(r.out.find(deleteOutcome("Cannot read data.txt: " + p.reason)), std::string::npos) << p.label;

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"export"}, {"check"}, {"import", "in.csv"}, {"import", "--replace", "in.csv"},
           {"backup"}, {"restore", "copy.txt"}, {"forget", "--id", "A1"}, {"history", "--forget-older-than=1"}}) {
    ProcessResult tool = run(QUORVAN_RECORDS_BINARY, args, "");
    EXPECT_EQ(tool.exitStatus, 1) << p.label << ": " << args[0];
    // The whole of the error output is compared, so one line and nothing more is allowed, for
    // example "quorvan-records: backups: Not a directory".
    EXPECT_EQ(tool.err, "quorvan-records: " + p.reason + "\n") << p.label << ": " << args[0];
    EXPECT_EQ(tool.out, "") << p.label << ": " << args[0];
  }
  EXPECT_EQ(exists(folder.file("data.txt")) ? readFile(folder.file("data.txt")) : "", before) << p.label;
}

// Test names may hold only letters, digits and underscores and must differ, so labels must still
// differ once blanks and punctuation are dropped: "a data.txt others may write" becomes
// AsNobody_adatatxtothersmaywrite.
std::string nameOf(const ::testing::TestParamInfo<std::tuple<Runner, size_t>>& info) {
  std::string name = std::get<0>(info.param) == Runner::kAsNobody ? "AsNobody_" : "AsSelf_";
  for (const char* c = kPlanted[std::get<1>(info.param)].label; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Planted, OthersFiles,
                         ::testing::Combine(::testing::Values(Runner::kSelf, Runner::kAsNobody),
                                            ::testing::Range<size_t>(0, std::size(kPlanted))),
                         nameOf);

TEST(OthersFilesGroup, AGroupMayWriteTheRegisterAndItsFolder) {
  TempFolder folder;
  ProcessResult made = runPiped({QUORVAN_PASSWD_BINARY}, folder.path(), "ann\nsecret\nsecret\n");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  writeFile(folder.file("data.txt"), bytesOf(kAnn));
  ASSERT_EQ(::chmod(folder.file("data.txt").c_str(), 0660), 0);
  // 0660 and 0770 give the group the write bit and others nothing, the counterpart of the planted
  // 0646 and 0703.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0770), 0);
  ProcessResult r =
      runPiped({QUORVAN_BINARY}, folder.path(), keys::kLogin + keys::kSearch + keys::kModify + keys::kAdd + "5\n",
               {.skipPauses = true});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("<<==Search Succesfull==>>"), std::string::npos);
  EXPECT_NE(r.out.find(modifyOutcome("Record Saved !!!")), std::string::npos);
  EXPECT_NE(r.out.find(kAdded), std::string::npos);
  ProcessResult backup = runPiped({QUORVAN_RECORDS_BINARY, "backup"}, folder.path(), "");
  EXPECT_EQ(backup.exitStatus, 0) << backup.err;
}

TEST(OthersFilesGroup, ABackupGoesOnlyIntoAFolderOfOnesOwn) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), bytesOf(kAnn));
  // /tmp is root's, but everyone may write it.
  ProcessResult r = runPiped({QUORVAN_RECORDS_BINARY, "backup", "/tmp"}, folder.path(), "");
  EXPECT_EQ(r.exitStatus, 1);
  // The complaint is about the write bit, not the owner, and names the folder as it was given on
  // the command line.
  EXPECT_EQ(r.err, "quorvan-records: /tmp is writable by other users\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace quorvan::testing
