// The console's reads and pauses: what each takes from the input, what it
// leaves pending, and how each ends when the input does.
#include "console/console.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "base/system_clock.h"
#include "console/terminal.h"

#include "support/fakes.h"
#include "support/generated_input.h"
#include "support/memory_limit.h"

namespace quorvan::testing {
namespace {

// A capacity larger than anything these scripts type.
constexpr size_t kRoom = 100;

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
    ASSERT_TRUE(f.console.readToken(token, kRoom)) << c.script;
    EXPECT_EQ(token, c.token) << c.script;
    std::string rest = "unchanged";
    const LineRead read = f.console.readLine(rest, kRoom);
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
  EXPECT_FALSE(f.console.readToken(token, kRoom));
  EXPECT_TRUE(f.console.inputEnded());
}

TEST(ConsoleLineRead, TakesTheWholeLineButNotItsEnd) {
  Fixture f("Ann Lee Ross\nnext\n");
  std::string text;
  ASSERT_EQ(f.console.readLine(text, kRoom), LineRead::kText);
  EXPECT_EQ(text, "Ann Lee Ross");
  // The line end is still pending: a second read takes nothing.
  text = "kept";
  EXPECT_EQ(f.console.readLine(text, kRoom), LineRead::kEmpty);
  EXPECT_EQ(text, "kept");
  ASSERT_TRUE(f.console.waitKey());
  ASSERT_EQ(f.console.readLine(text, kRoom), LineRead::kText);
  EXPECT_EQ(text, "next");
}

TEST(ConsoleLineRead, EmptyLineLeavesTheDestinationAndEndOfInputIsTold) {
  Fixture f("\n");
  std::string text = "old";
  EXPECT_EQ(f.console.readLine(text, kRoom), LineRead::kEmpty);
  EXPECT_EQ(text, "old");
  f.console.flushInput();
  EXPECT_EQ(f.console.readLine(text, kRoom), LineRead::kEnd);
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
  ASSERT_EQ(f.console.readLine(text, kRoom), LineRead::kText);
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
  ASSERT_TRUE(f.console.readToken(text, kRoom));
  f.console.flushInput();
  EXPECT_EQ(f.input.discards(), 1);
  // The lines that follow are kept (a script is not a terminal).
  ASSERT_EQ(f.console.readLine(text, kRoom), LineRead::kText);
  EXPECT_EQ(text, "second");
}

TEST(ConsoleSecretRead, OnlyLinesReadWhileTypingIsHiddenAreReadWithoutEcho) {
  Fixture f("ann\npw\n");
  std::string user, password;
  ASSERT_TRUE(f.console.readToken(user, kRoom));
  {
    HiddenTyping hidden(f.console);
    ASSERT_TRUE(f.console.readToken(password, kRoom));
  }
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(f.input.echoes(), (std::vector<bool>{true, false}));

  // A second word on the user name's line is taken without a new read.
  Fixture g("ann pw\n");
  ASSERT_TRUE(g.console.readToken(user, kRoom));
  {
    HiddenTyping hidden(g.console);
    ASSERT_TRUE(g.console.readToken(password, kRoom));
  }
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(g.input.echoes(), (std::vector<bool>{true}));
}

// Lines longer than the console's buffer arrive in pieces; every read goes on
// through them and gives what it gives for a short line.
TEST(ConsoleLongLines, ReadsGoOnThroughThePiecesAndKeepTheirCapacity) {
  const std::string a(10000, 'a');
  {
    Fixture f("  " + a + " b\n");
    std::string word, rest;
    ASSERT_TRUE(f.console.readToken(word, 5));
    EXPECT_EQ(word, "aaaaa");
    ASSERT_EQ(f.console.readLine(rest, kRoom), LineRead::kText);
    EXPECT_EQ(rest, " b");
  }
  {
    Fixture f(a + "\nnext\n");
    std::string text = "old";
    ASSERT_EQ(f.console.readLine(text, 30), LineRead::kText);
    EXPECT_EQ(text, std::string(30, 'a'));
    EXPECT_EQ(f.console.readLine(text, 30), LineRead::kEmpty);  // its line end is pending
    ASSERT_TRUE(f.console.waitKey());
    ASSERT_EQ(f.console.readLine(text, 30), LineRead::kText);
    EXPECT_EQ(text, "next");
  }
  {
    Fixture f("-" + std::string(9000, '0') + "42 x\n" + std::string(9000, '9') + "\n");
    int value = 0;
    ASSERT_EQ(f.console.readNumber(value), NumberRead::kNumber);
    EXPECT_EQ(value, -42);
    std::string rest;
    ASSERT_EQ(f.console.readLine(rest, kRoom), LineRead::kText);
    EXPECT_EQ(rest, " x");
    EXPECT_EQ(f.console.readNumber(value), NumberRead::kInvalid);
  }
  {
    // flushInput drops the rest of a long line, not the line after it.
    Fixture f("x" + a + "\nkept\n");
    ASSERT_TRUE(f.console.waitKey());
    f.console.flushInput();
    EXPECT_EQ(f.input.rest(), "kept\n");
    std::string word;
    ASSERT_TRUE(f.console.readToken(word, kRoom));
    EXPECT_EQ(word, "kept");
  }
  {
    // A last line without its line end.
    Fixture f(a);
    std::string text;
    ASSERT_EQ(f.console.readLine(text, 3), LineRead::kText);
    EXPECT_EQ(text, "aaa");
    EXPECT_FALSE(f.console.inputEnded());
    EXPECT_EQ(f.console.readLine(text, 3), LineRead::kEnd);
  }
}

// Lines of 100 MB through a real pipe, read by a process that may not grow
// its memory by more than 1 MiB: each read takes the whole line, keeps what
// its capacity allows, and leaves the rest as a short line would.
TEST(ConsoleMemory, HundredMegabyteLinesThroughAPipeNeedNoMoreMemoryThanShortOnes) {
  constexpr size_t kHuge = 100u << 20;
  auto body = [] {
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    if (fork() == 0) {
      close(fds[0]);
      GeneratedInput stream;
      stream.run('n', kHuge).text("\n  ").run('u', kHuge).text(" tail\nx").run('y', kHuge);
      stream.text("\n-").run('0', kHuge).text("7 z\nok\n");
      static char block[1 << 16];
      for (size_t n; (n = stream.read(block, sizeof block)) > 0;)
        for (size_t done = 0; done < n;) {
          const ssize_t w = write(fds[1], block + done, n - done);
          if (w <= 0) _exit(3);
          done += static_cast<size_t>(w);
        }
      _exit(0);
    }
    close(fds[1]);
    if (!limitDataGrowth(1u << 20)) _exit(4);
    auto check = [](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "wrong: %s\n", what);
        _exit(1);
      }
    };
    TerminalInput in(fds[0]);
    FakeClock clock;
    std::ostringstream out;
    Console con(in, out, clock);
    std::string text;
    int value = 0;
    check(con.readLine(text, 30) == LineRead::kText && text == std::string(30, 'n'), "line");
    check(con.waitKey(), "line end");
    check(con.readToken(text, 129) && text == std::string(129, 'u'), "token");
    check(con.readLine(text, 30) == LineRead::kText && text == " tail", "after the token");
    check(con.waitKey() && con.waitKey(), "first byte");
    con.flushInput();
    check(con.readNumber(value) == NumberRead::kNumber && value == -7, "number");
    check(con.readLine(text, 30) == LineRead::kText && text == " z", "after the number");
    check(con.readToken(text, 30) && text == "ok", "last line");
    check(!con.readToken(text, 30), "end of input");
    int status = 0;
    wait(&status);
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "writer");
    _exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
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

TEST(SystemClockDelay, WaitsAtLeastItsMillisecondsAndZeroNotAtAll) {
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
