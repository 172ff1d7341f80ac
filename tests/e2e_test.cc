// The real programs, run as an operator would: through a pipe and on a
// pseudo-terminal.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "base/unique_fd.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/memory_limit.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kPasswd = QUORVAN_PASSWD_BINARY;

// A folder with a login.conf for ann / secret, written by quorvan-passwd.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult r = runPiped({kPasswd}, folder.path(), "ann\nsecret\nsecret\n");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  // A session of the program, its pauses skipped.
  ProcessResult session(const std::string& input, RunOptions options = {}) {
    options.skipPauses = true;
    return runPiped({kQuorvan}, folder.path(), input, options);
  }
  TempFolder folder;
};

bool sameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

TEST_F(Folder, PasswdWritesAnOwnerOnlyHashThatTheLoginAccepts) {
  const std::string conf = readFile(folder.file("login.conf"));
  EXPECT_TRUE(conf.starts_with("# Quorvan login settings\nuser = ann\npassword = $y$")) << conf;
  EXPECT_EQ(conf.find("secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(folder.file("login.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A whole session through a pipe: log in, add a record, find it, leave.
  ProcessResult r =
      session("\nann\nsecret\n\n1\nA1\nAnn Lee\n10\nCS\nMain St 1\nann@x.org\n7\n555\nn\n4\nAnn Lee\n\n\n5\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(folder.file("data.txt")),
            bytesOf(makeRecord("A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555")));
  EXPECT_NE(r.out.find("You are accessed to the system!"), std::string::npos);
  EXPECT_NE(r.out.find("Record added successfully!!"), std::string::npos);
  EXPECT_NE(r.out.find(listed({"A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555"})),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with(kMenu + kExitScreen));
}

TEST_F(Folder, EndOfInputEndsTheRunWithStatusZero) {
  ProcessResult r = session("\nann\nsecret\n\n1\nA1\nAnn");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.out.ends_with("Class           :  \n"));
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

TEST(Settings, WithoutLoginConfTheProgramSaysHowToCreateItAndDrawsNothing) {
  TempFolder folder;
  ProcessResult r = runPiped({kQuorvan}, folder.path(), "\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quorvan: login.conf: No such file or directory; create it with quorvan-passwd\n");

  writeFile(folder.file("login.conf"), "user = ann\npassword = secret\n");
  r = runPiped({kQuorvan}, folder.path(), "\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not a crypt hash"), std::string::npos) << r.err;
}

TEST(Passwd, RefusesBadInputAndWritesNothing) {
  using namespace std::string_literals;
  const std::string p129(129, 'p');
  const struct {
    std::string input;
    const char* message;
  } cases[] = {
      {"ann lee\nsecret\nsecret\n", "the user name must be one word"},
      {"ann\tlee\nsecret\nsecret\n", "the user name must be one word"},
      {"\nsecret\nsecret\n", "user name is empty"},
      {std::string(129, 'u') + "\nsecret\nsecret\n", "the user name is longer than 128 bytes"},
      {std::string(70000, 'u') + "\nsecret\nsecret\n", "the user name is longer than 128 bytes"},
      {"a\0nn\nsecret\nsecret\n"s, "the user name holds a zero byte"},
      {"ann\n\n\n", "password is empty"},
      {"ann\n" + p129 + "\n" + p129 + "\n", "the password is longer than 128 bytes"},
      {"ann\nse\vcret\nse\vcret\n", "the password must be one word"},
      {"ann\nse\fcret\nse\fcret\n", "the password must be one word"},
      {"ann\nse\rcret\nse\rcret\n", "the password must be one word"},
      {"ann\nab\0cd\nab\0cd\n"s, "the password holds a zero byte"},
      {"ann\nsecret\nsecreT\n", "differ"},
      {"ann\nsecret\n", "not repeated"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    ProcessResult r = runPiped({kPasswd}, folder.path(), c.input);
    EXPECT_EQ(r.exitStatus, 1) << c.input;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(folder.file("login.conf"))) << c.input;
  }
  TempFolder folder;
  ProcessResult help = runPiped({kPasswd, "--help"}, folder.path(), "");
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quorvan-passwd"));
  EXPECT_EQ(runPiped({kPasswd, "--bogus"}, folder.path(), "").exitStatus, 2);
}

// The program on a pseudo-terminal. Every step waits for the state the
// program or its terminal is in, so what is typed reaches the read meant.
class OnATerminal : public Folder {
 protected:
  // Takes the program through the title page to the password prompt, with
  // typing hidden.
  static void upToPassword(PtyProcess& p) {
    pastTitlePage(p);
    fromTitlePageToPassword(p);
  }
  static void pastTitlePage(PtyProcess& p) {
    ASSERT_TRUE(p.waitForPrompt("Press Enter to continue......"));
    p.type("\n");
  }
  // Starts `count` programs and takes each past its title page, so that
  // they all run at the same time.
  std::vector<std::unique_ptr<PtyProcess>> pastTitlePages(size_t count, bool asJob) {
    std::vector<std::unique_ptr<PtyProcess>> programs;
    for (size_t i = 0; i < count; ++i)
      programs.push_back(std::make_unique<PtyProcess>(std::vector<std::string>{kQuorvan}, folder.path(),
                                                      PtyOptions{.asJob = asJob, .skipPauses = true}));
    for (auto& p : programs) pastTitlePage(*p);
    return programs;
  }
  static void fromTitlePageToPassword(PtyProcess& p) {
    ASSERT_TRUE(p.waitForPrompt("Username: "));
    p.type("ann\n");
    ASSERT_TRUE(p.waitForPrompt("Password: "));
    ASSERT_TRUE(p.waitForHiddenTyping());
  }
  // From the password prompt through the menu to the end of the run.
  static void logInAndLeave(PtyProcess& p) {
    p.type("secret\n");
    ASSERT_TRUE(p.waitForPrompt("Press Enter to continue..."));
    p.type("\n");
    ASSERT_TRUE(p.waitForPrompt("Choose options:[1/2/3/4/5]:"));
    p.type("5\n");
  }
};

TEST_F(OnATerminal, ThePasswordIsNotEchoedAndTheTerminalIsLeftAsItWas) {
  PtyProcess p({kQuorvan}, folder.path(), {.skipPauses = true});
  const struct termios before = p.settings();
  upToPassword(p);
  const size_t mark = p.screen().size();
  logInAndLeave(p);
  ProcessResult r = p.wait();
  EXPECT_EQ(r.exitStatus, 0);
  // Only the line end of the password was echoed.
  const std::string afterPrompt = r.out.substr(mark);
  EXPECT_EQ(afterPrompt.find("secret"), std::string::npos) << afterPrompt;
  EXPECT_TRUE(afterPrompt.starts_with("\r\n")) << afterPrompt;
  EXPECT_NE(afterPrompt.find("You are accessed to the system!"), std::string::npos);
  EXPECT_NE(r.out.find("Brought To You By https://quorvan.example"), std::string::npos);
  EXPECT_TRUE(sameSettings(before, p.settings()));
}

// Every signal whose default action ends the program, sent at the password
// prompt: the terminal is put back first, then the signal ends the program
// as it would have. The programs run side by side.
TEST_F(OnATerminal, EverySignalThatEndsTheProgramAtThePasswordPromptRestoresTheTerminalFirst) {
  const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,  SIGUSR2,
                         SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPIPE, SIGRTMIN};
  auto programs = pastTitlePages(std::size(signals), /*asJob=*/false);
  const struct termios before = programs[0]->settings();
  for (size_t i = 0; i < std::size(signals); ++i) {
    PtyProcess& p = *programs[i];
    fromTitlePageToPassword(p);
    p.signal(signals[i]);
    ProcessResult r = p.wait();
    EXPECT_EQ(r.signal, signals[i]);
    EXPECT_TRUE(sameSettings(before, p.settings())) << "signal " << signals[i];
  }
}

// The same for the signals that stop it, the program run as a shell's job:
// the terminal is sane while it is stopped, and typing hidden again once it
// is continued.
TEST_F(OnATerminal, EverySignalThatStopsTheProgramAtThePasswordPromptLeavesTheTerminalSane) {
  const int signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
  auto programs = pastTitlePages(std::size(signals), /*asJob=*/true);
  const struct termios before = programs[0]->settings();
  for (size_t i = 0; i < std::size(signals); ++i) {
    PtyProcess& p = *programs[i];
    fromTitlePageToPassword(p);
    p.signal(signals[i]);
    ASSERT_TRUE(p.waitForStopped()) << "signal " << signals[i];
    EXPECT_TRUE(sameSettings(before, p.settings())) << "signal " << signals[i];
    p.signal(SIGCONT);
    ASSERT_TRUE(p.waitForRunning());
    ASSERT_TRUE(p.waitForHiddenTyping());
    ASSERT_TRUE(p.waitForReading());
    logInAndLeave(p);
    EXPECT_EQ(p.wait().exitStatus, 0);
    EXPECT_TRUE(sameSettings(before, p.settings())) << "signal " << signals[i];
  }
}

// Whether the process's memory holds `needle` anywhere it can be read. The
// huge reservations a sanitizer makes for its shadow memory are passed over.
bool memoryHolds(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const UniqueFd mem(::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (!mem.valid()) throw std::runtime_error("open /proc/PID/mem");
  constexpr unsigned long kBlock = 1 << 20;
  std::string line;
  std::vector<char> block(kBlock + needle.size());
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3 || perms[0] != 'r') continue;
    if (line.ends_with("[vvar]") || line.ends_with("[vsyscall]") || end - start > (1ul << 32)) continue;
    size_t carried = 0;  // the end of the block before, for a needle across two
    for (unsigned long at = start; at < end; at += kBlock) {
      const ssize_t n = ::pread(mem.get(), block.data() + carried, std::min(kBlock, end - at),
                                static_cast<off_t>(at));
      if (n <= 0) break;
      const auto filled = block.begin() + static_cast<long>(carried) + n;
      if (std::search(block.begin(), filled, needle.begin(), needle.end()) != filled) return true;
      carried = std::min<size_t>(needle.size() - 1, static_cast<size_t>(filled - block.begin()));
      std::copy(filled - static_cast<long>(carried), filled, block.begin());
    }
  }
  return false;
}

TEST_F(OnATerminal, ThePasswordIsWipedFromMemoryOnceItHasBeenChecked) {
  const std::string password = "Wq7-Zr2-Lp9-Xk4";
  ASSERT_EQ(runPiped({kPasswd}, folder.path(), "ann\n" + password + "\n" + password + "\n").exitStatus, 0);
  PtyProcess p({kQuorvan}, folder.path(), {.skipPauses = true});
  upToPassword(p);
  p.type(password + "\n");
  // Gone already at the wait right after the check, not only later.
  ASSERT_TRUE(p.waitForPrompt("Press Enter to continue..."));
  EXPECT_FALSE(memoryHolds(p.programPid(), password));
  p.type("\n");
  ASSERT_TRUE(p.waitForPrompt("Choose options:[1/2/3/4/5]:"));
  EXPECT_FALSE(memoryHolds(p.programPid(), password));
  EXPECT_TRUE(memoryHolds(p.programPid(), "Choose options"));  // the search itself works
  p.type("5\n");
  EXPECT_EQ(p.wait().exitStatus, 0);
}

// Traced system call by system call: when the program writes the password
// prompt, echo is already off, so nothing typed the moment it appears shows.
TEST_F(OnATerminal, EchoIsOffWhenThePasswordPromptIsWritten) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::vector<std::string> environment = pausesSkipped();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    close(master);
    close(slave);
    if (chdir(folder.path().c_str()) != 0) _exit(127);
    for (std::string& setting : environment) putenv(setting.data());
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execl(kQuorvan.c_str(), kQuorvan.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Typed ahead: Enter for the title page, then the user name.
  ASSERT_EQ(write(master, "\nann\n", 5), 5);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);  // stopped at the exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool prompted = false;
  bool echoAtPrompt = true;
  int deliver = 0;
  while (!prompted && ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) == 0 && waitpid(pid, &status, 0) == pid &&
         WIFSTOPPED(status)) {
    deliver = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
    if (deliver != 0) continue;
    struct __ptrace_syscall_info info {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY ||
        info.entry.nr != SYS_write || info.entry.args[0] != 1)
      continue;
    std::string text(std::min<uint64_t>(info.entry.args[2], 4096), '\0');
    struct iovec local {text.data(), text.size()};
    struct iovec remote {reinterpret_cast<void*>(info.entry.args[1]), text.size()};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) <= 0) continue;
    if (text.find("Password: ") == std::string::npos) continue;
    prompted = true;
    struct termios t {};
    tcgetattr(slave, &t);
    echoAtPrompt = (t.c_lflag & ECHO) != 0;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  close(master);
  close(slave);
  ASSERT_TRUE(prompted);
  EXPECT_FALSE(echoAtPrompt);
}

// quorvan-passwd takes what the login can take, and nothing else.
TEST(Passwd, TheLongestLoginItWritesIsAcceptedByTheLoginAndARefusalLeavesTheFileAsItWas) {
  TempFolder folder;
  const std::string user(128, 'u');
  const std::string password(128, 'p');
  ASSERT_EQ(runPiped({kPasswd}, folder.path(), user + "\r\n" + password + "\r\n" + password + "\r\n").exitStatus, 0);
  const std::string conf = readFile(folder.file("login.conf"));
  EXPECT_TRUE(conf.starts_with("# Quorvan login settings\nuser = " + user + "\n")) << conf;
  ProcessResult r =
      runPiped({kQuorvan}, folder.path(), "\n" + user + "\n" + password + "\n\n5\n", {.skipPauses = true});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("You are accessed to the system!"), std::string::npos);

  r = runPiped({kPasswd}, folder.path(), "ann\n" + password + "p\n" + password + "p\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "User name: Password: quorvan-passwd: the password is longer than 128 bytes\n");
  EXPECT_EQ(readFile(folder.file("login.conf")), conf);
}

// Lines of 100 MB at the login and the search prompt of the real program,
// which may take no more than 48 MiB of data in all.
TEST_F(Folder, HundredMegabyteLinesPassThroughTheProgramInBoundedMemory) {
  const std::string huge(100u << 20, 'n');
  RunOptions bounded;
  // A sanitizer's shadow memory counts too; there the run only shows the
  // screens are right.
  if (!kSanitized) bounded.dataLimit = 48L << 20;
  ProcessResult r = session("\n" + huge + " secret\n\nann secret\n\n4\n" + huge + "\n\n5\n", bounded);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find(attemptsLeft(2) + kLogin + kAccessed + kMenu + kClear + kNamePrompt +
                       searchOutcome("<<--Record Not Found-->>") + kMenu + kExitScreen),
            std::string::npos);
}

// login.conf that someone else may change, or with a weak hash: one line on
// standard error, exit 1, and no screen.
TEST_F(Folder, ALoginConfOthersMayChangeOrWithALegacyHashIsRefused) {
  const std::string conf = folder.file("login.conf");
  const std::string good = readFile(conf);
  auto refused = [&](const std::string& reason) {
    ProcessResult r = runPiped({kQuorvan}, folder.path(), "\n");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quorvan: login.conf: " + reason + "; create it with quorvan-passwd\n");
  };
  ASSERT_EQ(chmod(conf.c_str(), 0620), 0);
  refused("group or others may write it (chmod go-w)");
  ASSERT_EQ(chmod(conf.c_str(), 0602), 0);
  refused("group or others may write it (chmod go-w)");
  ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(conf.c_str(), 65534, 65534), 0);
    refused("its owner (uid 65534) is neither you nor root");
    ASSERT_EQ(chown(conf.c_str(), 0, 0), 0);
  }
  writeFile(conf, "user = ann\npassword = $1$saltsalt$qjXMvbEw8oaL.CzflDugX/\n");
  refused("line 2: the password hash uses a method that libcrypt calls legacy or too cheap");
}

}  // namespace
}  // namespace quorvan::testing
