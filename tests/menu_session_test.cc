// Whole sessions through the main menu: choices, invalid input and the exit.
#include <gtest/gtest.h>

#include "front_screens/screens.h"
#include "support/expected_screens.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

TEST(MenuSession, ChoiceFiveShowsTheExitScreenAndEndsAtOnce) {
  TempFolder folder;
  Session s("5\nleft over\n", folder.path());
  EXPECT_EQ(menu(s.state), Next::kQuit);
  EXPECT_EQ(s.output(), kMenu + kExitScreen);
  // The line after the 5 is still unread, so the input has not ended: the menu took one line and
  // stopped there.
  EXPECT_FALSE(s.console.inputEnded());
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

TEST(MenuSession, InvalidChoicesGetTheMessageAndAFreshMenu) {
  // 2147483648 is one more than a 32-bit int holds, and 4294967297 is 2^32 + 1, which cut to 32
  // bits would pass for choice 1.
  for (const char* choice : {"abc", "0", "6", "-1", "2147483648", "4294967297", "+", "x5"}) {
    TempFolder folder;
    // The empty line answers the pause after the message, so that the 5 reaches the fresh menu.
    Session s(std::string(choice) + "\n\n5\n", folder.path());
    EXPECT_EQ(menu(s.state), Next::kQuit);
    EXPECT_EQ(s.output(), kMenu + kInvalid + kMenu + kExitScreen) << choice;
  }
}

TEST(MenuSession, EnterAloneAtTheChoiceKeepsWaitingSilently) {
  TempFolder folder;
  Session s("\n\n   \n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kExitScreen);
}

TEST(MenuSession, TextAfterTheNumberIsDiscardedBeforeTheNextPrompt) {
  TempFolder folder;
  // 2abc runs modify; the abc never reaches its name prompt.
  Session s("2abc\nNobody\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyNotFound() + kMenu + kExitScreen);
  EXPECT_EQ(s.clock.sleeps(), (std::vector<int>{200}));
}

TEST(MenuSession, EndOfInputAnywhereInTheMenuEndsTheRun) {
  // The 7 is refused first, so with that script the input ends after the message and not at the
  // first choice.
  for (const char* script : {"", "\n\n", "7\n"}) {
    TempFolder folder;
    Session s(script, folder.path());
    EXPECT_EQ(menu(s.state), Next::kQuit) << script;
    EXPECT_TRUE(s.console.inputEnded()) << script;
  }
}

TEST(MenuSession, ALongSessionReturnsToTheMenuEveryTime) {
  TempFolder folder;
  std::string script;
  // Each round takes two lines, the refused 9 and the Enter after it: 4000 lines and 2001 menus in
  // one call.
  for (int i = 0; i < 2000; ++i) script += "9\n\n";
  script += "5\n";
  Session s(script, folder.path());
  EXPECT_EQ(menu(s.state), Next::kQuit);
  EXPECT_TRUE(s.output().ends_with(kMenu + kExitScreen));
}

}  // namespace
}  // namespace quorvan::testing
