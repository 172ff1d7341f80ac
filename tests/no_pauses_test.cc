// The pause skipper the end-to-end tests preload (support/no_pauses.cc)
// takes the time out of the program's pauses only: a program waiting for a
// lock another holds still sleeps between its tries, and gets the register
// once the other lets go, as it would without the skipper.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/unique_fd.h"
#include "settings/login_settings.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

// Whether `pid` sits in the system call `call`.
bool inCall(pid_t pid, long call) {
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return calls >> number && number == call;
}

TEST(PausesSkipped, AWaitForALockAnotherHoldsStillSleepsUntilItIsFree) {
  TempFolder folder;
  writeFile(folder.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Ann Lee")));
  UniqueFd held(::open(folder.file("data.txt").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

  PtyProcess p({QUORVAN_BINARY}, folder.path(), {.skipPauses = true});
  ASSERT_TRUE(p.waitForPrompt("Press Enter to continue......"));
  p.type("\n");
  ASSERT_TRUE(p.waitForPrompt("Username: "));
  p.type("ann\n");
  ASSERT_TRUE(p.waitForPrompt("Password: "));
  p.type("secret\n");
  ASSERT_TRUE(p.waitForPrompt("Press Enter to continue..."));
  p.type("\n");
  ASSERT_TRUE(p.waitForPrompt("Choose options:[1/2/3/4/5]:"));
  p.type("4\n");
  ASSERT_TRUE(p.waitForPrompt("Enter Full Name: "));
  p.type("Ann Lee\n");
  // The search finds the register locked and sleeps before its next try;
  // had it not slept, it would soon have given up.
  const std::string gaveUp = "Cannot read data.txt";
  ASSERT_TRUE(p.waitUntil([&] {
    return inCall(p.programPid(), SYS_clock_nanosleep) || p.screen().find(gaveUp) != std::string::npos;
  }));
  ASSERT_EQ(p.screen().find(gaveUp), std::string::npos);
  held.reset();
  ASSERT_TRUE(p.waitForPrompt("<<==Search Succesfull==>>"));
  p.type("\n");
  ASSERT_TRUE(p.waitForPrompt("Press Enter For Main Menu..."));
  p.type("\n");
  ASSERT_TRUE(p.waitForPrompt("Choose options:[1/2/3/4/5]:"));
  p.type("5\n");
  EXPECT_EQ(p.wait().exitStatus, 0);
}

}  // namespace
}  // namespace quorvan::testing
