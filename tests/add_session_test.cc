// Adding records through the entry form: the screens, and the exact bytes
// that reach "data.txt".
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "record_screens/operations.h"
#include "front_screens/screens.h"
#include "support/expected_screens.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

const std::string kAnnLines = "A1\nAnn Lee\n10\nCS\nMain St 1\nann@x.org\n7\n555\n";
const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555");

TEST(AddSession, OneRecordIsShownAsAddedAndStoredAsTwoHundredBytes) {
  TempFolder folder;
  Session s("1\n" + kAnnLines + "n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kAddForm + kAdded + kMenu + kExitScreen);
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(kAnn));
  struct stat st {};
  ASSERT_EQ(stat(folder.file("data.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AddSession, EachFieldLandsAtItsOffsetWithZerosAfterIt) {
  TempFolder folder;
  Session s("1\n" + kAnnLines + "n\n5\n", folder.path());
  menu(s.state);
  const std::string bytes = readFile(folder.file("data.txt"));
  ASSERT_EQ(bytes.size(), 200u);
  const std::string typed[] = {"A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555"};
  static_assert(std::size(typed) == kFields.size());
  for (size_t i = 0; i < kFields.size(); ++i) {
    std::string expected = typed[i];
    expected.resize(kFields[i].width, '\0');
    EXPECT_EQ(bytes.substr(kFields[i].offset, kFields[i].width), expected) << kFields[i].column;
  }
}

TEST(AddSession, SecondWordsAreDroppedAndEmptyTokenPromptsKeepWaiting) {
  TempFolder folder;
  // "A 12" stores the ID A; Enter alone at the ID, Roll No. and Phone No.
  // prompts only keeps them waiting.
  Session s("1\n\n\nA 12\nAnn Lee Ross\n10\nCS\nMain St 1\nann@x.org\n\n7 8\n\n555\nn\n5\n",
            folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kAddForm + kAdded + kMenu + kExitScreen);
  EXPECT_EQ(readFile(folder.file("data.txt")),
            bytesOf(makeRecord("A", "Ann Lee Ross", "10", "CS", "Main St 1", "ann@x.org", "7", "555")));
}

TEST(AddSession, TheAddMoreAnswer) {
  const struct {
    const char* answer;
    bool again;
  } cases[] = {{"Y", true}, {"y", true}, {"yes", true}, {"n", false}, {"N", false}, {"x", false},
               {"\n\nno", false}};
  for (const auto& c : cases) {
    TempFolder folder;
    std::string script = "1\n" + kAnnLines + c.answer + "\n";
    if (c.again) script += "B2\nBob Ray\n11\nEE\nHill 2\nbob@x.org\n8\n666\nn\n";
    script += "5\n";
    Session s(script, folder.path());
    menu(s.state);
    std::string expected = kMenu + kClear + kAddForm + kAdded;
    if (c.again) expected += kAddForm + kAdded;
    EXPECT_EQ(s.output(), expected + kMenu + kExitScreen) << c.answer;
    EXPECT_EQ(readFile(folder.file("data.txt")).size(), c.again ? 400u : 200u) << c.answer;
  }
}

TEST(AddSession, EmptyLinesLeaveTheFieldsEmptyWhateverTheLastOperationRead) {
  // Each operation leaves Bob's record (or Ann's, just entered) in the
  // working record; none of it may reach the new record, whose whole-line
  // fields but the name get Enter alone.
  const studentRecord bob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill 2", "bob@x.org", "8", "666");
  const studentRecord cy = makeRecord("C3", "Cy Dee", "", "", "", "", "1", "2");
  const struct {
    const char* label;
    std::string keys;
    std::string before;  // data.txt ahead of the new record
  } cases[] = {
      {"search", "4\nBob Ray\n\n\n", bytesOf(bob)},
      // Enter keeps every old value on the re-entry form.
      {"modify", "2\nBob Ray\n\n\n\n\n\n\n8\n666\n\n", bytesOf(bob)},
      // A delete that matches nothing still reads every record.
      {"delete", "3\nNobody\n\n", bytesOf(bob)},
      {"add", "1\n" + kAnnLines + "n\n", bytesOf(bob) + bytesOf(kAnn)},
      {"add more", "1\n" + kAnnLines + "y\n", bytesOf(bob) + bytesOf(kAnn)},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), bytesOf(bob));
    const bool again = std::string_view(c.label) == "add more";
    Session s(c.keys + (again ? "" : "1\n") + "C3\nCy Dee\n\n\n\n\n1\n2\nn\n5\n", folder.path());
    menu(s.state);
    EXPECT_TRUE(s.output().ends_with(kAddForm + kAdded + kMenu + kExitScreen)) << c.label;
    EXPECT_EQ(readFile(folder.file("data.txt")), c.before + bytesOf(cy)) << c.label;
  }
}

TEST(AddSession, EmptyLinesOnTheFirstFormOfTheRunGiveEmptyFields) {
  TempFolder folder;
  Session s("1\nA1\n\n\n\n\n\n7\n555\nn\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(makeRecord("A1", "", "", "", "", "", "7", "555")));
}

TEST(AddSession, OverLongEntriesAreCutAtTheFieldsCapacityOnACharacterBoundary) {
  TempFolder folder;
  // 20-byte ID, a 40-byte name, and a class whose ninth byte would split
  // "é" (2 bytes), and a branch ending in a 4-byte character that does not fit.
  const std::string id = "ABCDEFGHIJKLMNOPQRST";
  const std::string name = "Maximilian Alexander Konstantinopolous";
  const std::string className = "12345678\xC3\xA9";                   // 10 bytes
  const std::string branch = std::string(32, 'b') + "\xF0\x9F\x98\x80";  // 36 bytes
  Session s("1\n" + id + "\n" + name + "\n" + className + "\n" + branch + "\nA\nE\n7\n555\nn\n5\n",
            folder.path());
  menu(s.state);
  studentRecord expected = makeRecord("ABCDEFGHIJKLMN", name.substr(0, 29), "12345678",
                                      std::string(32, 'b'), "A", "E", "7", "555");
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(expected));
  // A character that fits whole is kept whole.
  TempFolder other;
  Session t("1\nX\n" + std::string(27, 'n') + "\xC3\xA9\nC\nB\nA\nE\n7\n5\nn\n5\n", other.path());
  menu(t.state);
  EXPECT_EQ(readFile(other.file("data.txt")).substr(15, 30),
            std::string(27, 'n') + "\xC3\xA9" + std::string(1, '\0'));
}

TEST(AddSession, LeftoverBytesInTheWorkingRecordNeverReachTheFile) {
  TempFolder folder;
  // A long name in `c` (from the first add), then a shorter one.
  Session s("1\nA1\nAlexandra Longname\nC\nB\nA\nE\n7\n5\ny\nB2\nAl\nC\nB\nA\nE\n8\n6\nn\n5\n",
            folder.path());
  menu(s.state);
  const std::string bytes = readFile(folder.file("data.txt"));
  ASSERT_EQ(bytes.size(), 400u);
  EXPECT_EQ(bytes.substr(215, 30), std::string("Al") + std::string(28, '\0'));
}

TEST(AddSession, ADamagedTailIsWrittenOverSoTheNewRecordStartsOnABoundary) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), bytesOf(kAnn) + std::string(50, 'x'));
  Session s("1\nB2\nBob\nC\nB\nA\nE\n8\n6\nn\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(readFile(folder.file("data.txt")),
            bytesOf(kAnn) + bytesOf(makeRecord("B2", "Bob", "C", "B", "A", "E", "8", "6")));
}

TEST(AddSession, AFailedAppendSaysSoAndLeavesTheFileAsItWas) {
  const struct {
    Call call;
    int err;
    const char* reason;
  } cases[] = {// The add's entry in the history is written and synced first.
               {Call::kWrite, ENOSPC, "history.txt: No space left on device"},
               {Call::kSync, EIO, "history.txt: Input/output error"},
               {Call::kOpen, EACCES, "Permission denied"}};
  for (const auto& c : cases) {
    for (bool existed : {false, true}) {
      TempFolder folder;
      if (existed) writeFile(folder.file("data.txt"), bytesOf(kAnn));
      Session s("1\nB2\nBob\nC\nB\nA\nE\n8\n6\nn\n5\n", folder.path());
      s.files.failEvery(c.call, c.err);
      menu(s.state);
      EXPECT_EQ(s.output(), kMenu + kClear + kAddForm +
                                addOutcome(std::string("Record not saved: ") + c.reason) + kMenu +
                                kExitScreen)
          << callName(c.call);
      if (existed) {
        EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(kAnn)) << callName(c.call);
      } else {
        EXPECT_FALSE(exists(folder.file("data.txt"))) << callName(c.call);
      }
      EXPECT_FALSE(exists(folder.file("history.txt"))) << callName(c.call);
    }
  }
}

TEST(AddSession, AFormCutOffByTheEndOfInputAppendsNothing) {
  TempFolder folder;
  Session s("1\nA1\nAnn Lee\n10\n", folder.path());
  EXPECT_EQ(menu(s.state), Next::kQuit);
  EXPECT_TRUE(s.console.inputEnded());
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

}  // namespace
}  // namespace quorvan::testing
