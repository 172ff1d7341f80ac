// What the register survives, in process: a power cut after any step, a
// failure of any system call, and the end of input at any prompt.
#include <gtest/gtest.h>

#include <set>

#include "front_screens/screens.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kBob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kRob = makeRecord("B2", "Rob Ray", "11", "EE", "Hill", "bob@x", "9", "9");
const std::string kOld = bytesOf(kAnn) + bytesOf(kBob);

// One write operation: its script from the menu on, the register after it,
// and the text that calls it done.
struct Operation {
  const char* label;
  std::string script;
  std::string after;
  std::string success;
};

const Operation kOperations[] = {
    {"add", "1\nC3\nCy Dee\n12\nME\nDock\ncy@x\n1\n2\nn\n5\n",
     kOld + bytesOf(makeRecord("C3", "Cy Dee", "12", "ME", "Dock", "cy@x", "1", "2")),
     "Record added successfully!!"},
    {"modify", "2\nBob Ray\n\nRob Ray\n\n\n\n\n9\n9\n\n5\n", bytesOf(kAnn) + bytesOf(kRob),
     "Record Saved !!!"},
    {"delete", "3\nAnn Lee\n\n5\n", bytesOf(kBob), "Record Deleted Successfully."},
};

// A whole session from the menu over an in-memory register.
struct MemorySession {
  explicit MemorySession(std::string script) : input(std::move(script)), console(input, out, clock) {}
  ScriptedInput input;
  FakeClock clock;
  std::ostringstream out;
  Console console;
  MemoryFileSystem files;
};

TEST(PowerCut, AfterAnyStepTheRegisterIsTheOldOrTheNewOne) {
  for (const Operation& op : kOperations) {
    MemorySession s(op.script);
    s.files.put("data.txt", kOld);
    int steps = 0;
    s.files.afterEachCall([&] {
      ++steps;
      const auto disk = s.files.powerCut();
      ASSERT_EQ(disk.count("data.txt"), 1u) << op.label << " step " << steps;
      const std::string& now = disk.at("data.txt");
      EXPECT_TRUE(now == kOld || now == op.after) << op.label << " step " << steps;
    });
    ProgramState state{s.console, s.files};
    menu(state);
    ASSERT_NE(s.out.str().find(op.success), std::string::npos) << op.label;
    // What the screen called saved survives a power cut right after.
    EXPECT_EQ(s.files.powerCut().at("data.txt"), op.after) << op.label;
    EXPECT_GT(steps, 0) << op.label;
  }
}

TEST(PowerCut, TheFirstRecordSurvivesOnceAddedAndNothingHalfMadeAppears) {
  MemorySession s("1\nA1\nAnn Lee\n10\nCS\nMain\nann@x\n7\n555\nn\n5\n");
  s.files.afterEachCall([&] {
    const auto disk = s.files.powerCut();
    if (disk.count("data.txt")) {
      EXPECT_TRUE(disk.at("data.txt").empty() || disk.at("data.txt") == bytesOf(kAnn));
    }
  });
  ProgramState state{s.console, s.files};
  menu(state);
  EXPECT_EQ(s.files.powerCut().at("data.txt"), bytesOf(kAnn));
}

TEST(FailingCall, NoSuccessIsShownForAnOperationThatDidNotHappen) {
  for (const Operation& op : kOperations) {
    for (int n = 1;; ++n) {
      TempFolder folder;
      writeFile(folder.file("data.txt"), kOld);
      Session s(op.script, folder.path());
      s.files.failCall(n);
      menu(s.state);
      const std::string now = readFile(folder.file("data.txt"));
      const bool shownDone = s.output().find(op.success) != std::string::npos;
      EXPECT_TRUE(now == kOld || now == op.after) << op.label << " call " << n;
      EXPECT_FALSE(exists(folder.file("temp.txt"))) << op.label << " call " << n;
      if (shownDone) {
        EXPECT_EQ(now, op.after) << op.label << " call " << n;
      }
      if (!s.files.failed()) {
        EXPECT_TRUE(shownDone) << op.label << " completed at call " << n;
        break;
      }
      EXPECT_FALSE(shownDone && now == kOld) << op.label << " call " << n;
      ASSERT_LT(n, 100) << op.label;
    }
  }
}

TEST(EndOfInput, AtAnyPromptTheRunEndsAtOnceAndSavesNothingHalfEntered) {
  const std::string script =
      "\nann\nsecret\n\n"
      "1\nA1\nAnn Lee\n10\nCS\nMain\nann@x\n7\n555\ny\n"
      "B2\nBob Ray\n11\nEE\nHill\nbob@x\n8\n556\nn\n"
      "4\nAnn Lee\n\n\n"
      "2\nBob Ray\n\nRob Ray\n\n\n\n\n9\n9\n\n"
      "3\nAnn Lee\n\n"
      "9\n\n"
      "5\n";
  const std::set<std::string> states = {"", bytesOf(kAnn), kOld, bytesOf(kAnn) + bytesOf(kRob),
                                        bytesOf(kRob)};
  const LoginSettings settings{"ann", quickHash("secret")};
  // Cut the script after every line, and in the middle of every line.
  for (size_t cut = 0; cut <= script.size(); ++cut) {
    if (cut > 0 && cut < script.size() && script[cut - 1] != '\n' && script[cut] != '\n') continue;
    TempFolder folder;
    Session s(script.substr(0, cut), folder.path());
    EXPECT_EQ(runProgram(s.state, settings), 0) << cut;
    const std::string now = readFile(folder.file("data.txt"));
    EXPECT_TRUE(states.count(now)) << "cut at " << cut;
    // A last line without its line end still counts: "5" alone exits.
    if (s.output().ends_with(kExitScreen)) {
      EXPECT_GE(cut, script.size() - 1);
      EXPECT_EQ(now, bytesOf(kRob));
    } else {
      EXPECT_TRUE(s.console.inputEnded()) << cut;
      EXPECT_TRUE(s.output().ends_with("\n")) << cut;
    }
  }
}

}  // namespace
}  // namespace quorvan::testing
