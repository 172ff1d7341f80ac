// The terminal binding on a pseudo-terminal of the test's own: what a flush
// drops, what a hidden read echoes, and which signals it takes over.
#include "console/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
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
  ASSERT_TRUE(input.readLine(line, true));
  EXPECT_EQ(line, "late\n");
}

TEST_F(TerminalInputTest, AHiddenReadEchoesOnlyTheLineEndAndThenShowsTypingAgain) {
  TerminalInput input(slave_);
  std::string line;
  bool read = false;
  std::thread reader([&] { read = input.readLine(line, /*echo=*/false); });
  ASSERT_TRUE(waitUntil([&] { return hiding(); }));
  type("pw\n");
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(line, "pw\n");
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
    std::thread reader([&] { (void)input.readLine(line, /*echo=*/false); });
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
    signal(sig, SIG_DFL);
  }
}

}  // namespace
}  // namespace quorvan::testing
