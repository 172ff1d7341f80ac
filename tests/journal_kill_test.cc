// The real program killed between the sync of a modify's journal and the
// write of the record in place. The test traces the program and stops it at
// the one write to "data.txt", after checking that the journal is already
// whole in "journal.txt", and kills it there; then it leaves on the record what
// a disk might after a power cut at that write, and lets a search (or
// quorvan-records check) settle it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "register/modify_journal.h"
#include "settings/login_settings.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;
const std::string kLogin = "\nann\nsecret\n\n";

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kDan = makeRecord("D4", "Dan Oak", "12", "ME", "Dock", "dan@x", "3", "557");
const studentRecord kBob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const Shown kBobShown{"B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556"};
const Shown kRobShown{"B2", "Rob Ray", "12", "ME", "Dale", "rob@y", "9", "9"};

std::string fdPath(pid_t pid, unsigned long long fd) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The journal moved to the "data.txt" of `folder`, as the program would have
// written it there.
std::string journalFor(const TempFolder& folder, ModifyJournal journal) {
  struct stat st {};
  EXPECT_EQ(stat(folder.file("data.txt").c_str(), &st), 0);
  journal.device = st.st_dev;
  journal.inode = st.st_ino;
  return encodeJournal(journal);
}

unsigned fileMode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

enum class Traced { kKilledThere, kNotReached, kNoTracing };

// Runs the program in `folder` under ptrace with `input` on a pipe, and kills
// it at the entry of its first write to "data.txt", before the write is
// made.
Traced killAtTheWriteInPlace(const std::string& folder, const std::string& input) {
  int in[2];
  if (pipe(in) != 0) return Traced::kNotReached;
  std::vector<std::string> environment = pausesSkipped();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (chdir(folder.c_str()) != 0) _exit(127);
    for (std::string& setting : environment) putenv(setting.data());
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execl(kQuorvan.c_str(), kQuorvan.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  // The whole script fits in the pipe; the program reads it a line at a time.
  const bool written = write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Where tracing is not allowed, the child stopped by itself, untraced.
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return Traced::kNoTracing;
  }
  bool stopped = false;
  while (written) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) break;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    struct __ptrace_syscall_info info {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) break;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_pwrite64) continue;
    if (fdPath(pid, info.entry.args[0]) != folder + "/data.txt") continue;
    stopped = true;
    break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return stopped ? Traced::kKilledThere : Traced::kNotReached;
}

TEST(KilledModify, BetweenTheJournalAndTheWriteInPlaceTheNextSearchFindsAWholeRecord) {
  TempFolder folder;
  const std::string conf = formatLoginSettings({"ann", quickHash("secret")});
  writeFile(folder.file("login.conf"), conf);
  // The third record spans the disk's first two sectors.
  const std::string old = bytesOf(kAnn) + bytesOf(kDan) + bytesOf(kBob);
  writeFile(folder.file("data.txt"), old);

  const Traced traced =
      killAtTheWriteInPlace(folder.path(), kLogin + "2\nBob Ray\n\nRob Ray\n12\nME\nDale\nrob@y\n9\n9\n\n5\n");
  if (traced == Traced::kNoTracing) GTEST_SKIP() << "this system does not let a test trace its child";
  ASSERT_EQ(traced, Traced::kKilledThere);
  // Stopped where it was meant to: the journal whole, the record untouched.
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
  ModifyJournal journal;
  ASSERT_EQ(decodeJournal(readFile(folder.file("journal.txt")), journal), JournalState::kComplete);
  EXPECT_EQ(journal.offset, 400u);
  EXPECT_EQ(journal.size, 600u);
  EXPECT_EQ(bytesOf(journal.oldImage), bytesOf(kBob));
  EXPECT_EQ(journalFor(folder, journal), readFile(folder.file("journal.txt")));
  EXPECT_EQ(fileMode(folder.file("journal.txt")) & 0777, 0600u);
  const std::string image = bytesOf(journal.newImage);

  // What the disk may hold of the record after a cut during its write.
  struct Case {
    const char* label;
    std::string record;
    const Shown& shown;
  } cases[] = {
      {"half the new image", image.substr(0, 100) + bytesOf(kBob).substr(100), kBobShown},
      {"the sector after the boundary", bytesOf(kBob).substr(0, 112) + image.substr(112), kBobShown},
      {"nothing of it", bytesOf(kBob), kBobShown},
      {"all of it", image, kRobShown},
  };
  // Each case in a folder of its own; the runs go side by side.
  std::vector<std::unique_ptr<TempFolder>> folders;
  std::vector<std::future<ProcessResult>> runs;
  for (const Case& c : cases) {
    folders.push_back(std::make_unique<TempFolder>());
    const TempFolder& after = *folders.back();
    writeFile(after.file("login.conf"), conf);
    std::string torn = old;
    torn.replace(400, 200, c.record);
    writeFile(after.file("data.txt"), torn);
    writeFile(after.file("journal.txt"), journalFor(after, journal));
    const std::string script = kLogin + "4\n" + std::string(c.shown.name) + "\n\n\n5\n";
    runs.push_back(std::async(std::launch::async, [path = after.path(), script] {
      return runPiped({kQuorvan}, path, script, {.skipPauses = true});
    }));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const TempFolder& after = *folders[i];
    ProcessResult r = runs[i].get();
    EXPECT_EQ(r.exitStatus, 0) << c.label << r.err;
    EXPECT_NE(r.out.find(searchFound(c.shown)), std::string::npos) << c.label;
    EXPECT_FALSE(exists(after.file("journal.txt"))) << c.label;
    std::string expected = old;
    if (&c.shown == &kRobShown) expected.replace(400, 200, image);
    EXPECT_EQ(readFile(after.file("data.txt")), expected) << c.label;
  }

  // quorvan-records check settles it the same way, and says so.
  TempFolder checked;
  std::string torn = old;
  torn.replace(400, 100, image.substr(0, 100));
  writeFile(checked.file("data.txt"), torn);
  writeFile(checked.file("journal.txt"), journalFor(checked, journal));
  ProcessResult r = runPiped({kRecords, "check"}, checked.path(), "");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out,
            "a pending modify journal for record 3 (offset 400) put back its old image; the record was torn\n"
            "data.txt: 3 records\n"
            "data.txt is sound\n");
  EXPECT_EQ(readFile(checked.file("data.txt")), old);
  EXPECT_FALSE(exists(checked.file("journal.txt")));
}

}  // namespace
}  // namespace quorvan::testing
