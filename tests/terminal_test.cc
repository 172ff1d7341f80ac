// The terminal binding on a pseudo-terminal, in child processes: hidden
// typing and what every signal does to it.
#include "console/terminal.h"

#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>


namespace quorvan::testing {
namespace {

bool echoOn(int fd) {
  struct termios t {};
  tcgetattr(fd, &t);
  return (t.c_lflag & ECHO) != 0;
}

// A child that hides typing on a fresh pseudo-terminal, says so, and waits in
// a read; the test sends it `sig`.
struct HiddenReader {
  explicit HiddenReader(int sig) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      struct rlimit noCore {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      // A signal that something else already handles (a sanitizer, say) is
      // not the terminal binding's to take.
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      const char state = now.sa_handler == SIG_DFL ? 'h' : 'x';
      TerminalInput in(slave);
      in.hideTyping();
      if (write(ready[1], &state, 1) != 1) _exit(2);
      char buf[16];
      while (in.read(buf, sizeof buf) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    ready[1] = -1;
    char state = 0;
    if (read(ready[0], &state, 1) == 1) handled = state == 'h';
  }
  ~HiddenReader() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {master, slave, ready[0], ready[1]})
      if (fd >= 0) close(fd);
  }
  int master = -1;
  int slave = -1;
  int ready[2] = {-1, -1};
  pid_t pid = -1;
  bool handled = false;
};

// The signals that stop the program are sent to a shell's job by the
// end-to-end tests: a stop is dropped in a process group without a shell.
TEST(TerminalInput, EverySignalThatEndsTheProgramFindsTheTerminalRestored) {
  int tried = 0;
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sig == SIGCHLD || sig == SIGCONT || sig == SIGURG ||
        sig == SIGWINCH || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU || (sig > SIGSYS && sig < SIGRTMIN))
      continue;
    HiddenReader child(sig);
    ASSERT_GT(child.pid, 0);
    if (!child.handled) continue;
    ++tried;
    ASSERT_FALSE(echoOn(child.slave)) << "signal " << sig;
    kill(child.pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
    EXPECT_TRUE(echoOn(child.slave)) << "signal " << sig;
  }
  // The standard ones a sanitizer leaves alone and every real-time one.
  EXPECT_GE(tried, 40);
}

TEST(TerminalInput, HidingLeavesIgnoredSignalsIgnoredAndShowingPutsEverythingBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGUSR2, SIG_IGN);
    TerminalInput in(slave);
    in.hideTyping();
    struct sigaction usr1 {}, usr2 {};
    sigaction(SIGUSR1, nullptr, &usr1);
    sigaction(SIGUSR2, nullptr, &usr2);
    if (usr1.sa_handler == SIG_DFL || usr2.sa_handler != SIG_IGN || echoOn(slave)) _exit(1);
    in.showTyping();
    sigaction(SIGUSR1, nullptr, &usr1);
    if (usr1.sa_handler != SIG_DFL || !echoOn(slave)) _exit(2);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(master);
  close(slave);
}

}  // namespace
}  // namespace quorvan::testing
