// The real program killed between the sync of a modify's entry in the
// history and the write of the record in place. The test traces the program
// and stops it at the one write to "data.txt", after checking that the entry
// is already whole in "history.txt", and kills it there; then it leaves on the
// record what a disk might after a power cut at that write. A search shows
// the record as the history says it was (never writing), quorvan-records
// check says so, and the next change settles it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "register/history_format.h"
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

// The bytes of a file as a history's reader reads them.
ReadAt readerOfBytes(const std::string& bytes) {
  return [&bytes](char* buf, size_t n, uint64_t offset, size_t& got) {
    got = offset >= bytes.size() ? 0 : std::min<size_t>(n, bytes.size() - offset);
    if (got) std::memcpy(buf, bytes.data() + offset, got);
    return Status::Ok();
  };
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

TEST(KilledModify, BetweenTheEntryAndTheWriteInPlaceASearchShowsAWholeRecordAndTheNextChangeSettlesIt) {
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
  // Stopped where it was meant to: the entry whole and without its mark, the
  // record untouched.
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
  const std::string history = readFile(folder.file("history.txt"));
  Result<std::optional<NewestEntry>> newest = readNewestEntry(readerOfBytes(history), history.size());
  ASSERT_TRUE(newest.ok() && newest->has_value());
  EXPECT_TRUE((*newest)->whole);
  EXPECT_FALSE((*newest)->marked);
  EXPECT_EQ((*newest)->head.op, Operation::kModify);
  EXPECT_EQ(fileMode(folder.file("history.txt")) & 0777, 0600u);
  EXPECT_FALSE(exists(folder.file("journal.txt")));
  const std::string image = bytesOf(makeRecord("B2", "Rob Ray", "12", "ME", "Dale", "rob@y", "9", "9"));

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
    writeFile(after.file("history.txt"), history);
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
    // A torn record is shown as it was before; the search writes nothing.
    EXPECT_NE(r.out.find(searchFound(c.shown)), std::string::npos) << c.label;
    std::string torn = old;
    torn.replace(400, 200, c.record);
    EXPECT_EQ(readFile(after.file("data.txt")), torn) << c.label;
    EXPECT_EQ(readFile(after.file("history.txt")), history) << c.label;
    // The next change settles it: a torn record gets its old image back, a
    // whole one stays, and the edit goes on.
    ProcessResult edited =
        runPiped({kRecords, "edit", "--record", "1", "--set", "class=11"}, after.path(), "");
    EXPECT_EQ(edited.exitStatus, 0) << c.label << edited.err;
    std::string expected = bytesOf(makeRecord("A1", "Ann Lee", "11", "CS", "Main", "ann@x", "7", "555")) +
                           old.substr(200);
    if (&c.shown == &kRobShown) expected.replace(400, 200, image);
    EXPECT_EQ(readFile(after.file("data.txt")), expected) << c.label;
    ProcessResult listed = runPiped({kRecords, "history", "--format=csv", "--fields=operation"}, after.path(), "");
    EXPECT_EQ(listed.out, std::string("Operation\r\n") + (&c.shown == &kRobShown ? "modify\r\n" : "") + "edit\r\n")
        << c.label;
  }

  // quorvan-records check says so, and writes nothing.
  TempFolder checked;
  std::string torn = old;
  torn.replace(400, 100, image.substr(0, 100));
  writeFile(checked.file("data.txt"), torn);
  writeFile(checked.file("history.txt"), history);
  ProcessResult r = runPiped({kRecords, "check"}, checked.path(), "");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out,
            "data.txt: 3 records\n"
            "change 1 left record 3 torn; it is shown as it was before, and the next change puts it back\n"
            "data.txt is sound\n");
  EXPECT_EQ(readFile(checked.file("data.txt")), torn);
  EXPECT_EQ(readFile(checked.file("history.txt")), history);
  // A listing shows the record as it was, and says so.
  ProcessResult listed = runPiped({kRecords, "list", "--format=csv"}, checked.path(), "");
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_NE(listed.out.find("B2,Bob Ray,11,EE,Hill,bob@x,8,556"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.err,
            "quorvan-records: change 1 left record 3 torn; it is shown as it was before, and the next change puts it "
            "back\n");
  EXPECT_EQ(readFile(checked.file("history.txt")), history);
}

}  // namespace
}  // namespace quorvan::testing
