// Whole sessions with every wait in its place: the transcript marks where
// each line was read, with or without echo, and where typed-ahead input was
// flushed, so a missing or extra read, wait or flush of any screen shows.
#include <gtest/gtest.h>

#include "front_screens/screens.h"
#include "settings/login_settings.h"
#include "support/expected_screens.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

// Marks a line read with echo. An empty argument stands for a bare Enter, so read("") is how the
// expected transcripts show a wait.
std::string read(std::string_view line) { return "{read:" + std::string(line) + "}"; }
// Marks a line read without echo. It differs from read() so that a password read with echo fails
// the comparison.
std::string hidden(std::string_view line) { return "{hidden:" + std::string(line) + "}"; }
const std::string kFlush = "{flush}";

// The menu, its flush and the choice read.
std::string menuChoice(std::string_view choice) { return kMenu + kFlush + read(choice); }
// Built at start-up from kFlush, which has to stay defined above it: constants in one file are
// initialised in the order they are written.
const std::string kExit = menuChoice("5") + kExitStart + kFlush + kExitText;

// The field prompts after the ID, each flushed and then answered.
std::string answered(const std::vector<std::string>& lines) {
  // Answer i is paired with prompt i, so the answers must come in form order and must not
  // outnumber the prompts.
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += kFieldPromptsShown[i] + kFlush + read(lines[i]);
  return out;
}

// The name prompt of search and modify on a screen already cleared.
std::string namePrompt(std::string_view name) {
  // The flush falls between the indent and the prompt's text, not after the text as in the field
  // prompts.
  return lf(20) + "\t\t\t\t\t" + kFlush + "Enter Full Name: " + read(name);
}

// These values must match the records the tests type or store, field by field, or the listings
// expected from them will differ.
const Shown kBobShown{"B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "9", "557"};
const Shown kAnnShown{"A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555"};

TEST(Waits, ALoginAnAddASearchAndTheExit) {
  TempFolder folder;
  // Each line of the script is used up by one read marker below. After the search's "Ann Lee", the
  // first empty line answers the success screen, the second the wait for the main menu, and "5"
  // leaves.
  Session s("\nann\nsecret\n\n1\nA1\nAnn Lee\n10\nCS\nMain St 1\nann@x.org\n7\n555\nn\n4\nAnn Lee\n\n\n5\n",
            folder.path());
  runProgram(s.state, LoginSettings{"ann", quickHash("secret")});
  EXPECT_EQ(s.transcript(),
            kTitleUpToWait + read("") + kLoading +                      //
                kUserPrompt + read("ann") + kPasswordPrompt + hidden("secret") +  //
                kAccessed + kFlush + read("") +                         //
                menuChoice("1") + kClear + kClear + kFormHeading + kIdPromptShown + kFlush + read("A1") +
                answered({"Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555"}) + kFlush +
                kAdded + read("n") +  //
                menuChoice("4") + kClear + kClear + namePrompt("Ann Lee") + kClear + lf(7) +
                "\t\t\t\t\t<<==Search Succesfull==>>" + kFlush + read("") + listed(kAnnShown) +
                kMainMenuWait + read("") +  //
                kExit);
}

TEST(Waits, ThreeFailedLoginsAndTheForcedExit) {
  TempFolder folder;
  // The password of the first two attempts is the rest of the user's line;
  // the third is read on its own line, hidden.
  Session s("\nann wrong\n\nbob secret\n\nsecret\nann\n\n\n\n", folder.path());
  runProgram(s.state, LoginSettings{"ann", quickHash("secret")});
  EXPECT_EQ(s.transcript(),
            kTitleUpToWait + read("") + kLoading +                                       //
                kUserPrompt + read("ann wrong") + kPasswordPrompt + attemptsLeft(2) + kFlush + read("") +
                kUserPrompt + read("bob secret") + kPasswordPrompt + attemptsLeft(1) + kFlush + read("") +
                kUserPrompt + read("secret") + kPasswordPrompt + hidden("ann") + attemptsLeft(0) + kFlush +
                read("") + kNoPermission + read("") +  //
                kForcedExitStart + kFlush + kForcedExitText + read(""));
}

// Runs the menu directly on a register of two records, so a script starts at the menu choice with
// no title or login lines. Each test gets its own fixture and folder, so a modify or delete cannot
// affect another test. The scripts end with "5", which yields kExit.
class MenuWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(folder.file("data.txt"),
              bytesOf(makeRecord("A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555")) +
                  bytesOf(makeRecord("B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "9", "557")));
  }
  std::string transcriptOf(const std::string& script) {
    Session s(script, folder.path());
    menu(s.state);
    return s.transcript();
  }
  TempFolder folder;
};

TEST_F(MenuWaits, AnInvalidChoice) {
  EXPECT_EQ(transcriptOf("x\n\n5\n"), menuChoice("x") + kFlush + kInvalid + read("") + kExit);
}

TEST_F(MenuWaits, ASearchThatFindsNothingTakesTheNamesLineEndAsItsFirstWait) {
  // One empty line is enough here, where a search that finds its record needs two. A second wait
  // would swallow the "5" and change the transcript.
  EXPECT_EQ(transcriptOf("4\nNobody\n\n5\n"),
            menuChoice("4") + kClear + kClear + namePrompt("Nobody") + kClear + lf(20) +
                "\t\t\t\t\t<<--Record Not Found-->>" + kMainMenuWait + read("") + kExit);
}

TEST_F(MenuWaits, AModifyThatFindsTheRecord) {
  // The ID is not typed: the form starts with B1 already shown, and the seven answers begin at the
  // full name. The empty line before them confirms the old record, the one after them closes the
  // outcome. substr(2) drops the first two characters of the first prompt, which do not appear
  // again after recFormStart.
  EXPECT_EQ(transcriptOf("2\nBob Ray\n\nBob Roy\n12\nME\nDock 3\nbob@x.org\n9\n557\n\n5\n"),
            menuChoice("2") + kClear + namePrompt("Bob Ray") + kFlush + kFlush +  //
                kClear + lf(11) + "\t\t\t\t\t<<<==Old Record==>>>\n\t\t\t\t\t" + listed(kBobShown) +
                "\n\n\t\t\t\t\tPress Enter to modify the record..." + read("") +  //
                kClear + recFormStart("B1") +
                answered({"Bob Roy", "12", "ME", "Dock 3", "bob@x.org", "9", "557"}).substr(2) + kFlush +
                modifyOutcome("Record Saved !!!") + read("") +  //
                kExit);
}

TEST_F(MenuWaits, AModifyThatFindsNothing) {
  // The flushes on both sides of the clear and before the message are all expected, so moving or
  // merging one fails the test even though the screen would look the same.
  EXPECT_EQ(transcriptOf("2\nNobody\n\n5\n"),
            menuChoice("2") + kClear + namePrompt("Nobody") + kFlush +  //
                kClear + kFlush + lf(20) + "\t\t\t\t\t" + kFlush + "<<--Record Not Found-->>" + read("") +
                kExit);
}

TEST_F(MenuWaits, ADelete) {
  // The prompt is spelled out because namePrompt does not fit: here no space follows the colon,
  // and the flush comes after the text instead of before it.
  EXPECT_EQ(transcriptOf("3\nBob Ray\n\n5\n"),
            menuChoice("3") + kClear + kClear + lf(20) + "\t\t\t\t\tEnter Full Name:" + kFlush +
                read("Bob Ray") + kFlush + deleteOutcome("Record Deleted Successfully.") + read("") +
                kExit);
}

}  // namespace
}  // namespace quorvan::testing
