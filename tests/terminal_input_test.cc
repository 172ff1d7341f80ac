// The terminal binding on a pseudo-terminal of the test's own: what a flush
// drops, what a hidden read echoes, and which signals it takes over, and, in
// child processes, what every signal that ends the program finds.
#include "console/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace quorvan::testing {
namespace {

class TerminalInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0); }
  void TearDown() override {
    close(master_);
    close(slave_);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Waits until `state` holds; false after 20 s. The terminal's settings and
  // input queue have no event to wait on, so they are looked at every 5 ms.
  static bool waitUntil(const std::function<bool()>& state) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!state()) {
      if (std::chrono::steady_clock::now() > until) return false;
      poll(nullptr, 0, 5);
    }
    return true;
  }
  bool hiding() const {
    struct termios t {};
    tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) == 0;
  }
  bool lineWaiting() const {
    struct pollfd p {slave_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
  // What the terminal has shown, read until it ends with `end`.
  std::string shownUpTo(const std::string& end) {
    std::string shown;
    while (!shown.ends_with(end)) {
      struct pollfd p {master_, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1) break;
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      shown.append(buf, static_cast<size_t>(n));
    }
    return shown;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(TerminalInputTest, AFlushDropsTheLinesTypedAhead) {
  TerminalInput input(slave_);
  type("early\n");
  ASSERT_TRUE(waitUntil([&] { return lineWaiting(); }));
  input.discardTypedAhead();
  type("late\n");
  std::string line;
  ASSERT_TRUE(readBoundedLine(input, line, 100));
  EXPECT_EQ(line, "late");
}

TEST_F(TerminalInputTest, AHiddenReadEchoesOnlyTheLineEndAndThenShowsTypingAgain) {
  TerminalInput input(slave_);
  std::string line;
  bool read = false;
  std::thread reader([&] {
    input.hideTyping();
    read = readBoundedLine(input, line, 100);
    input.showTyping();
  });
  ASSERT_TRUE(waitUntil([&] { return hiding(); }));
  type("pw\n");
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(line, "pw");
  EXPECT_EQ(shownUpTo("\r\n"), "\r\n");
  EXPECT_FALSE(hiding());
}

TEST_F(TerminalInputTest, SignalsIgnoredAtStartStayIgnoredDuringAHiddenRead) {
  const int ignored[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  for (int sig : ignored) {
    signal(SIGINT, SIG_DFL);
    signal(sig, SIG_IGN);
    TerminalInput input(slave_);
    std::string line;
    std::thread reader([&] {
      input.hideTyping();
      (void)readBoundedLine(input, line, 100);
      input.showTyping();
    });
    ASSERT_TRUE(waitUntil([&] { return hiding(); }));
    struct sigaction during {};
    sigaction(sig, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN) << "signal " << sig;
    // A signal taking its usual effect is taken over, to restore the terminal.
    if (sig != SIGINT) {
      struct sigaction interrupt {};
      sigaction(SIGINT, nullptr, &interrupt);
      EXPECT_NE(interrupt.sa_handler, SIG_DFL);
    }
    type("pw\n");
    reader.join();
    struct sigaction after {};
    sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "signal " << sig;
    // And the one taken over is given back.
    if (sig != SIGINT) {
      struct sigaction interrupt {};
      sigaction(SIGINT, nullptr, &interrupt);
      EXPECT_EQ(interrupt.sa_handler, SIG_DFL);
    }
    signal(sig, SIG_DFL);
  }
}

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
TEST_F(TerminalInputTest, EverySignalThatEndsTheProgramFindsTheTerminalRestored) {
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

}  // namespace
}  // namespace quorvan::testing
