// The console's reads and pauses: what each takes from the input, what it
// leaves pending, and how each ends when the input does.
#include "console/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "base/system_clock.h"
#include "console/terminal.h"

#include "support/fakes.h"

namespace quorvan::testing {
namespace {

struct Fixture {
  explicit Fixture(std::string script) : input(std::move(script)), console(input, out, clock) {}
  ScriptedInput input;
  FakeClock clock;
  std::ostringstream out;
  Console console;
};

// Reads one token, then a line, and reports both; shows what stays pending.
struct TokenCase {
  const char* script;
  const char* token;
  const char* restOfLine;  // what a line read right after the token takes
};

TEST(ConsoleTokenRead, SkipsBlanksAndLineEndsAndStopsAtTheNextBlank) {
  const TokenCase cases[] = {
      {"abc\n", "abc", ""},
      {"   abc def\n", "abc", " def"},
      {"\n\n\t x\n", "x", ""},
      {"A 12\n", "A", " 12"},
      {"a\tb\n", "a", "\tb"},
      {"last", "last", ""},
  };
  for (const TokenCase& c : cases) {
    Fixture f(c.script);
    std::string token;
    ASSERT_TRUE(f.console.readToken(token)) << c.script;
    EXPECT_EQ(token, c.token) << c.script;
    std::string rest = "unchanged";
    const LineRead read = f.console.readLine(rest);
    if (*c.restOfLine == '\0') {
      EXPECT_NE(read, LineRead::kText) << c.script;
    } else {
      EXPECT_EQ(rest, c.restOfLine) << c.script;
    }
  }
}

TEST(ConsoleTokenRead, EndsWhenInputEndsWhileSkipping) {
  Fixture f("\n  \n");
  std::string token;
  EXPECT_FALSE(f.console.readToken(token));
  EXPECT_TRUE(f.console.inputEnded());
}

TEST(ConsoleLineRead, TakesTheWholeLineButNotItsEnd) {
  Fixture f("Ann Lee Ross\nnext\n");
  std::string text;
  ASSERT_EQ(f.console.readLine(text), LineRead::kText);
  EXPECT_EQ(text, "Ann Lee Ross");
  // The line end is still pending: a second read takes nothing.
  text = "kept";
  EXPECT_EQ(f.console.readLine(text), LineRead::kEmpty);
  EXPECT_EQ(text, "kept");
  ASSERT_TRUE(f.console.waitKey());
  ASSERT_EQ(f.console.readLine(text), LineRead::kText);
  EXPECT_EQ(text, "next");
}

TEST(ConsoleLineRead, EmptyLineLeavesTheDestinationAndEndOfInputIsTold) {
  Fixture f("\n");
  std::string text = "old";
  EXPECT_EQ(f.console.readLine(text), LineRead::kEmpty);
  EXPECT_EQ(text, "old");
  f.console.flushInput();
  EXPECT_EQ(f.console.readLine(text), LineRead::kEnd);
}

TEST(ConsoleNumberRead, SignsDigitsAndInvalidInput) {
  struct Case {
    const char* script;
    NumberRead result;
    int value;
  } const cases[] = {
      {"1\n", NumberRead::kNumber, 1},
      {"  \n\n 5\n", NumberRead::kNumber, 5},
      {"2abc\n", NumberRead::kNumber, 2},
      {"-1\n", NumberRead::kNumber, -1},
      {"+4\n", NumberRead::kNumber, 4},
      {"2147483647\n", NumberRead::kNumber, 2147483647},
      {"-2147483648\n", NumberRead::kNumber, -2147483647 - 1},
      {"2147483648\n", NumberRead::kInvalid, 0},
      {"4294967297\n", NumberRead::kInvalid, 0},   // would wrap to 1
      {"99999999999999999999999\n", NumberRead::kInvalid, 0},
      {"abc\n", NumberRead::kInvalid, 0},
      {"-\n", NumberRead::kInvalid, 0},
      {"", NumberRead::kEnd, 0},
      {"\n\n", NumberRead::kEnd, 0},
  };
  for (const Case& c : cases) {
    Fixture f(c.script);
    int value = 0;
    EXPECT_EQ(f.console.readNumber(value), c.result) << c.script;
    if (c.result == NumberRead::kNumber) {
      EXPECT_EQ(value, c.value) << c.script;
    }
  }
}

TEST(ConsoleWaitKey, TakesOnePendingCharacterOrWaitsForALine) {
  Fixture f("ab\nc\n");
  std::string text;
  ASSERT_TRUE(f.console.waitKey());  // reads "ab\n", drops the a
  ASSERT_EQ(f.console.readLine(text), LineRead::kText);
  EXPECT_EQ(text, "b");
  ASSERT_TRUE(f.console.waitKey());  // the pending line end
  ASSERT_TRUE(f.console.waitKey());  // a new line, drops the c
  ASSERT_TRUE(f.console.waitKey());  // its line end
  EXPECT_FALSE(f.console.waitKey());
  EXPECT_TRUE(f.console.inputEnded());
}

TEST(ConsoleFlushInput, DropsTheRestOfTheLineAndAsksTheTerminalToDropTypedAhead) {
  Fixture f("first line\nsecond\n");
  std::string text;
  ASSERT_TRUE(f.console.readToken(text));
  f.console.flushInput();
  EXPECT_EQ(f.input.discards(), 1);
  // The lines that follow are kept (a script is not a terminal).
  ASSERT_EQ(f.console.readLine(text), LineRead::kText);
  EXPECT_EQ(text, "second");
}

TEST(ConsoleSecretRead, AsksForNewLinesWithoutEchoOnly) {
  Fixture f("ann\npw\n");
  std::string user, password;
  ASSERT_TRUE(f.console.readToken(user));
  ASSERT_TRUE(f.console.readToken(password, /*secret=*/true));
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(f.input.echoes(), (std::vector<bool>{true, false}));

  // A second word on the user name's line is taken without a new read.
  Fixture g("ann pw\n");
  ASSERT_TRUE(g.console.readToken(user));
  ASSERT_TRUE(g.console.readToken(password, true));
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(g.input.echoes(), (std::vector<bool>{true}));
}

TEST(ConsoleOutput, ClearScreenIsTheAnsiSequenceAndDelayUsesTheClock) {
  Fixture f("");
  f.console.write("x");
  f.console.clearScreen();
  f.console.delay(150);
  f.console.delay(0);
  EXPECT_EQ(f.out.str(), "x\033[H\033[2J");
  EXPECT_EQ(f.clock.sleeps(), (std::vector<int>{150}));
}

TEST(SystemClockDelay, WaitsAtLeastItsTicksAndZeroNotAtAll) {
  SystemClock clock;
  const auto start = std::chrono::steady_clock::now();
  clock.sleepFor(150);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // A zero delay never reaches the clock.
  Fixture f("");
  f.console.delay(0);
  EXPECT_TRUE(f.clock.sleeps().empty());
}

}  // namespace
}  // namespace quorvan::testing
