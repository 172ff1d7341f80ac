// Search, modify and delete as whole sessions: exact screens, exact file bytes
// and the working record they leave.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "store/folder_store.h"
#include "record_screens/operations.h"
#include "front_screens/screens.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "register/history_format.h"
#include "support/register_access.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555");
const studentRecord kAnn2 = makeRecord("A2", "Ann Lee", "11", "EE", "Hill 2", "ann2@x.org", "8", "556");
const studentRecord kBob = makeRecord("B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "9", "557");
const Shown kAnnShown{"A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555"};
const Shown kBobShown{"B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "9", "557"};

class RecordSession : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(folder.file("data.txt"), bytesOf(kAnn) + bytesOf(kAnn2) + bytesOf(kBob));
    std::remove(folder.file("history.txt").c_str());
  }
  std::string data() const { return readFile(folder.file("data.txt")); }
  TempFolder folder;
};

// --- search

TEST_F(RecordSession, SearchShowsTheFirstRecordWithTheNameAfterAWait) {
  Session s("4\nAnn Lee\n\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kNamePrompt + searchFound(kAnnShown) + kMenu + kExitScreen);
  EXPECT_EQ(bytesOf(s.state.c), bytesOf(kAnn));
}

TEST_F(RecordSession, SearchFindsAMatchInTheLastRecord) {
  Session s("4\nBob Ray\n\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kNamePrompt + searchFound(kBobShown) + kMenu + kExitScreen);
}

TEST_F(RecordSession, SearchNotFoundHasOnlyTheOneWaitAndLeavesTheLastRecordInC) {
  const std::string names[] = {"ann lee", "Ann Lee ", "A1", "Nobody", std::string(40, 'A')};
  for (const std::string& name : names) {
    Session s("4\n" + name + "\n\n5\n", folder.path());
    menu(s.state);
    EXPECT_EQ(s.output(), kMenu + kClear + kNamePrompt + searchOutcome("<<--Record Not Found-->>") +
                              kMenu + kExitScreen)
        << name;
    EXPECT_EQ(bytesOf(s.state.c), bytesOf(kBob)) << name;
  }
}

TEST_F(RecordSession, TextTypedAtTheWaitAfterSuccessShowsTheRecordAndGoesOnToTheMenu) {
  // "x" at the first wait: the record is shown, then the second wait takes the
  // line end left on that line and returns at once.
  Session s("4\nAnn Lee\nx\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kNamePrompt + searchFound(kAnnShown) + kMenu + kExitScreen);
}

TEST(SearchSession, AnEmptyOrMissingRegisterFindsNothingAndCreatesNothing) {
  for (bool emptyFile : {false, true}) {
    TempFolder folder;
    if (emptyFile) writeFile(folder.file("data.txt"), "");
    Session s("4\nAnn\n\n5\n", folder.path());
    menu(s.state);
    EXPECT_EQ(s.output(), kMenu + kClear + kNamePrompt + searchOutcome("<<--Record Not Found-->>") +
                              kMenu + kExitScreen);
    EXPECT_EQ(exists(folder.file("data.txt")), emptyFile);
    EXPECT_EQ(bytesOf(s.state.c), std::string(200, '\0'));
  }
}

TEST(SearchSession, AnEmptyNameFindsARecordWithAnEmptyFullName) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), bytesOf(kAnn) + bytesOf(makeRecord("E1", "")));
  Session s("4\n\n\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kNamePrompt + searchFound(Shown{"E1", "", "", "", "", "", "", ""}) +
                            kMenu + kExitScreen);
}

TEST(SearchSession, AnUnreadableRegisterSaysSoWhereNotFoundWouldStand) {
  TempFolder folder;
  ASSERT_EQ(mkdir(folder.file("data.txt").c_str(), 0700), 0);
  Session s("4\nAnn\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kNamePrompt +
                            searchOutcome("Cannot read data.txt: Is a directory") + kMenu + kExitScreen);
}

// A record whose fields hold what would steer a terminal: C0 controls (a
// screen clear, an OSC 52 clipboard write ended by BEL), DEL, C1 controls in
// UTF-8 and lone bytes 0x80 to 0x9F (C1 controls to an 8-bit terminal, also
// the 0x80 of a cut sequence); beside them a tab, lone bytes that are not
// UTF-8 but no control (0xE9, 0xE2) and the characters next to the C1 range,
// which stay as they are.
const studentRecord kSteering = makeRecord("\x1b[2J", "Eve", "\x9b" "1", "\xc2\x9b" "31m\xc2\x85",
                                           "\t1 Main\x7f", "\x1b]52;c;SGk=\x07", "\xc2\xa0" "7\x85",
                                           "\xc3\xa9~\xe9\xe2\x80");
const Shown kSteeringShown{"\\x1b[2J", "Eve", "\\x9b1", "\\xc2\\x9b31m\\xc2\\x85",
                           "\t1 Main\\x7f", "\\x1b]52;c;SGk=\\x07", "\xc2\xa0" "7\\x85", "\xc3\xa9~\xe9\xe2\\x80"};

TEST(ControlBytesSession, SearchAndModifyShowStoredControlsAsEscapes) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), bytesOf(kSteering));
  {
    Session s("4\nEve\n\n\n5\n", folder.path());
    menu(s.state);
    EXPECT_EQ(s.output(), kMenu + kClear + kNamePrompt + searchFound(kSteeringShown) + kMenu + kExitScreen);
  }
  {
    // The re-entry form shows the ID escaped too; the fields kept are stored
    // as they were, byte for byte.
    Session s("2\nEve\n\n\n\n\n\n\n1\n2\n\n5\n", folder.path());
    menu(s.state);
    EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyOldRecord(kSteeringShown) + kClear +
                              recForm("\\x1b[2J") + modifyOutcome("Record Saved !!!") + kMenu + kExitScreen);
    studentRecord changed = kSteering;
    storeField(changed, kFields[6], "1");
    storeField(changed, kFields[7], "2");
    EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(changed));
  }
}

// --- modify

TEST_F(RecordSession, ModifyRewritesTheFirstMatchInPlaceAndKeepsItsId) {
  Session s("2\nAnn Lee\n\nAnn Lee Ross\n10B\nMath\nNew St 4\nross@x.org\n70\n5550\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyOldRecord(kAnnShown) + kClear +
                            recForm("A1") + modifyOutcome("Record Saved !!!") + kMenu + kExitScreen);
  const studentRecord changed =
      makeRecord("A1", "Ann Lee Ross", "10B", "Math", "New St 4", "ross@x.org", "70", "5550");
  EXPECT_EQ(data(), bytesOf(changed) + bytesOf(kAnn2) + bytesOf(kBob));
  EXPECT_EQ(bytesOf(s.state.c), bytesOf(changed));
}

TEST_F(RecordSession, EnterAtTheReEntryFormKeepsOldValuesAndTokenPromptsWait) {
  // Every whole-line prompt gets Enter; Roll No. and Phone No. get Enter
  // first and then a value.
  Session s("2\nBob Ray\n\n\n\n\n\n\n\n90\n\n5570\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyOldRecord(kBobShown) + kClear +
                            recForm("B1") + modifyOutcome("Record Saved !!!") + kMenu + kExitScreen);
  EXPECT_EQ(data(), bytesOf(kAnn) + bytesOf(kAnn2) +
                        bytesOf(makeRecord("B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "90", "5570")));
}

TEST_F(RecordSession, TheReEntryFormsWordPromptsKeepTheFirstWordAndItsLinePromptsTakeBlanks) {
  // Class gets two blanks, which replace its value; Roll No. gets three
  // words and keeps the first; Phone No. skips an empty line and a line of
  // blanks, then keeps the first of two words.
  Session s("2\nBob Ray\n\n\n  \n\n\n\n+44 20 7946\n\n   \n555 0101\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyOldRecord(kBobShown) + kClear +
                            recForm("B1") + modifyOutcome("Record Saved !!!") + kMenu + kExitScreen);
  EXPECT_EQ(data(), bytesOf(kAnn) + bytesOf(kAnn2) +
                        bytesOf(makeRecord("B1", "Bob Ray", "  ", "ME", "Dock 3", "bob@x.org", "+44", "555")));
}

TEST_F(RecordSession, ModifyOfAnUnknownNameWaitsBlankThenSaysNotFound) {
  const std::string before = data();
  Session s("2\nbob ray\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyNotFound() + kMenu + kExitScreen);
  EXPECT_EQ(s.clock.sleeps(), (std::vector<int>{200}));
  EXPECT_EQ(data(), before);
  EXPECT_EQ(bytesOf(s.state.c), bytesOf(kBob));
}

TEST(ModifySession, AMissingRegisterTakesTheNotFoundPathAndIsNotCreated) {
  TempFolder folder;
  Session s("2\nAnn\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyNotFound() + kMenu + kExitScreen);
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

TEST_F(RecordSession, AFailedSaveSaysSoAndLeavesTheRecordAsItWas) {
  const std::string before = data();
  for (Call call : {Call::kWrite, Call::kSync}) {
    Session s("2\nAnn Lee\n\nX\nX\nX\nX\nX\n1\n2\n\n5\n", folder.path());
    s.files.failEvery(call, EIO);
    menu(s.state);
    // The modify's entry in the history is written and synced first, as an add's.
    EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyOldRecord(kAnnShown) + kClear +
                              recForm("A1") + modifyOutcome("Record not saved: history.txt: Input/output error") +
                              kMenu + kExitScreen)
        << callName(call);
    EXPECT_EQ(data(), before) << callName(call);
  }
}

TEST_F(RecordSession, ASaveWhoseMarkCannotBeWrittenIsSavedAndTheNextChangeMarksIt) {
  const std::string script = "2\nAnn Lee\n\nX\nX\nX\nX\nX\n1\n2\n\n5\n";
  const std::string before = data();
  // The last call of a save is the write of its entry's mark, after the
  // record's sync.
  int calls = 0;
  {
    Session plain(script, folder.path());
    menu(plain.state);
    calls = plain.files.callsMade();
    std::vector<Call> counted;
    for (Call c : plain.files.log())
      if (c != Call::kClose && c != Call::kWriteBack) counted.push_back(c);
    ASSERT_GE(counted.size(), 2u);
    ASSERT_EQ(counted.back(), Call::kWrite);
    ASSERT_EQ(counted[counted.size() - 2], Call::kSync);
  }
  writeFile(folder.file("data.txt"), before);
  std::remove(folder.file("history.txt").c_str());
  Session s(script, folder.path());
  s.files.failCall(calls, EIO);
  menu(s.state);
  EXPECT_TRUE(s.files.failed());
  EXPECT_EQ(s.output(), kMenu + kClear + kModifyPrompt + modifyOldRecord(kAnnShown) + kClear + recForm("A1") +
                            modifyOutcome("Record Saved !!!") + kMenu + kExitScreen);
  const std::string after = bytesOf(makeRecord("A1", "X", "X", "X", "X", "X", "1", "2")) + bytesOf(kAnn2) + bytesOf(kBob);
  EXPECT_EQ(data(), after);
  // The entry without its mark holds the saved record as its new image: the
  // next change finds it made, marks it, and the history keeps it.
  const std::string unmarked = readFile(folder.file("history.txt"));
  PosixFileSystem next(folder.path());
  ASSERT_TRUE(settleAsTheNextChange(next).ok());
  EXPECT_EQ(data(), after);
  EXPECT_EQ(readFile(folder.file("history.txt")).size(), unmarked.size() + kMarkSize);
  Result<uint64_t> changes = countChanges(next);
  ASSERT_TRUE(changes.ok());
  EXPECT_EQ(*changes, 1u);
  for (const char* journal : {"temp.txt", "journal.txt"}) EXPECT_FALSE(exists(folder.file(journal))) << journal;
}

TEST_F(RecordSession, ASaveFollowsARecordAnotherCopyMovedAndRefusesOneItDeleted) {
  const std::string form = "\nX\nX\nX\nX\nX\n1\n2\n\n5\n";
  const studentRecord bobChanged = makeRecord("B1", "X", "X", "X", "X", "X", "1", "2");

  // While the operator types, another copy deletes both Ann Lee records:
  // Bob's record moves to the front, and the save follows it there.
  Session moved("2\nBob Ray\n" + form, folder.path());
  moved.files.beforeLock(2, [&] { writeFile(folder.file("data.txt"), bytesOf(kBob)); });
  menu(moved.state);
  EXPECT_EQ(data(), bytesOf(bobChanged));

  // Another copy deletes the very record: nothing is written.
  writeFile(folder.file("data.txt"), bytesOf(kAnn) + bytesOf(kBob));
  Session gone("2\nBob Ray\n" + form, folder.path());
  gone.files.beforeLock(2, [&] { writeFile(folder.file("data.txt"), bytesOf(kAnn)); });
  menu(gone.state);
  EXPECT_EQ(gone.output(), kMenu + kClear + kModifyPrompt + modifyOldRecord(kBobShown) + kClear +
                               recForm("B1") +
                               modifyOutcome("Record not saved: the record was changed or deleted meanwhile") +
                               kMenu + kExitScreen);
  EXPECT_EQ(data(), bytesOf(kAnn));
}

// --- a name longer than the field

TEST(LongNameSession, TheNameTypedAsItWasEnteredIsFoundBySearchModifyAndDelete) {
  // 37 bytes: the add form stores its first 29, on a character boundary.
  const std::string typed = "M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhreathnach";
  const std::string stored = "M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhr";
  const Shown shown{"M1", stored, "10", "CS", "Main St 1", "m@x.org", "7", "555"};
  TempFolder folder;
  // The modify keeps every whole-line field with Enter and changes the phone.
  Session s("1\nM1\n" + typed + "\n10\nCS\nMain St 1\nm@x.org\n7\n555\nn\n" + "4\n" + typed + "\n\n\n" + "2\n" +
                typed + "\n\n\n\n\n\n\n7\n556\n\n" + "4\n" + typed + "\n\n\n" + "3\n" + typed + "\n\n5\n",
            folder.path());
  menu(s.state);
  const Shown changed{"M1", stored, "10", "CS", "Main St 1", "m@x.org", "7", "556"};
  EXPECT_EQ(s.output(), kMenu + kClear + kAddForm + kAdded + kMenu + kClear + kNamePrompt + searchFound(shown) +
                            kMenu + kClear + kModifyPrompt + modifyOldRecord(shown) + kClear + recForm("M1") +
                            modifyOutcome("Record Saved !!!") + kMenu + kClear + kNamePrompt + searchFound(changed) +
                            kMenu + kClear + kDeletePrompt + deleteOutcome("Record Deleted Successfully.") + kMenu +
                            kExitScreen);
  EXPECT_EQ(readFile(folder.file("data.txt")), "");
}

// --- delete

TEST_F(RecordSession, DeleteRemovesEveryRecordWithTheName) {
  Session s("3\nAnn Lee\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kDeletePrompt + deleteOutcome("Record Deleted Successfully.") +
                            kMenu + kExitScreen);
  EXPECT_EQ(data(), bytesOf(kBob));
  EXPECT_FALSE(exists(folder.file("temp.txt")));
  EXPECT_EQ(bytesOf(s.state.c), bytesOf(kBob));
}

TEST_F(RecordSession, DeletingAnUnknownNameSaysNotFoundAndLeavesTheFile) {
  const std::string before = data();
  Session s("3\nann lee\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kDeletePrompt + deleteOutcome("<<--Record Not Found-->>") +
                            kMenu + kExitScreen);
  EXPECT_EQ(data(), before);
}

TEST(DeleteSession, DeletingTheOnlyRecordLeavesAnEmptyFileThatFindsNothing) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), bytesOf(kAnn));
  Session s("3\nAnn Lee\n\n4\nAnn Lee\n\n5\n", folder.path());
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kDeletePrompt + deleteOutcome("Record Deleted Successfully.") +
                            kMenu + kClear + kNamePrompt + searchOutcome("<<--Record Not Found-->>") +
                            kMenu + kExitScreen);
  EXPECT_EQ(readFile(folder.file("data.txt")), "");
}

TEST_F(RecordSession, AFailedDeleteSaysSoAndKeepsEveryRecord) {
  const std::string before = data();
  const struct {
    Call call;
    int err;
    std::string text;
  } cases[] = {
      {Call::kWrite, ENOSPC, "Records not deleted: temp.txt: No space left on device"},
      {Call::kSync, EIO, "Records not deleted: temp.txt: Input/output error"},
      {Call::kRename, EACCES, "Records not deleted: Permission denied"},
      {Call::kRead, EIO, "Cannot read data.txt: Input/output error"},
  };
  for (const auto& c : cases) {
    Session s("3\nAnn Lee\n\n5\n", folder.path());
    s.files.failEvery(c.call, c.err);
    menu(s.state);
    EXPECT_EQ(s.output(), kMenu + kClear + kDeletePrompt + deleteOutcome(c.text) + kMenu + kExitScreen)
        << callName(c.call);
    EXPECT_EQ(data(), before) << callName(c.call);
    EXPECT_FALSE(exists(folder.file("temp.txt"))) << callName(c.call);
  }
}

// --- the register held by another program, and a change not yet safe on disk

TEST_F(RecordSession, EveryScreenSaysWhenAnotherProgramHoldsTheRegister) {
  const std::string locked = "the register is locked by another program";
  const std::string form = "\nX\nX\nX\nX\nX\n1\n2\n\n5\n";
  const struct {
    const char* label;
    std::string script;
    int lockFrom;  // the try to lock from which another program holds it
    std::string screen;
  } cases[] = {
      {"search", "4\nAnn Lee\n\n5\n", 1,
       kClear + kNamePrompt + searchOutcome("Cannot read data.txt: " + locked)},
      {"add", "1\nB2\nBob\nC\nB\nA\nE\n8\n6\nn\n5\n", 1,
       kClear + kAddForm + addOutcome("Record not saved: " + locked)},
      {"modify, finding", "2\nAnn Lee\n\n5\n", 1,
       kClear + kModifyPrompt + modifyNotFound("Cannot read data.txt: " + locked)},
      {"modify, saving", "2\nAnn Lee\n" + form, 2,
       kClear + kModifyPrompt + modifyOldRecord(kAnnShown) + kClear + recForm("A1") +
           modifyOutcome("Record not saved: " + locked)},
      {"delete", "3\nAnn Lee\n\n5\n", 1,
       kClear + kDeletePrompt + deleteOutcome("Records not deleted: " + locked)},
  };
  const std::string before = data();
  for (const auto& c : cases) {
    Session s(c.script, folder.path());
    std::optional<HeldLock> other;
    s.files.beforeLock(c.lockFrom, [&] { other.emplace(folder.file("data.txt")); });
    menu(s.state);
    EXPECT_EQ(s.output(), kMenu + c.screen + kMenu + kExitScreen) << c.label;
    EXPECT_EQ(data(), before) << c.label;
    // The wait was on the register's clock, not the screens' one.
    EXPECT_GE(s.files.clock().sleeps().size(), 200u) << c.label;
  }
}

TEST_F(RecordSession, ADeleteWhoseFolderSyncFailedSaysTheRecordsAreGoneButNotYetSafe) {
  Session counting("3\nAnn Lee\n\n5\n", folder.path());
  menu(counting.state);
  // The last sync (only the entry's mark, which needs none, comes after).
  int folderSync = 0, n = 0;
  for (Call c : counting.files.log()) {
    if (c == Call::kClose) continue;
    ++n;
    if (c == Call::kSync) folderSync = n;
  }

  SetUp();
  Session s("3\nAnn Lee\n\n5\n", folder.path());
  s.files.failCall(folderSync, EIO);
  menu(s.state);
  EXPECT_EQ(s.output(), kMenu + kClear + kDeletePrompt +
                            deleteOutcome("Records deleted, but not yet safe on disk: Input/output error") +
                            kMenu + kExitScreen);
  EXPECT_EQ(data(), bytesOf(kBob));
}

// Records, at each flush of the screen, whether the old register is still
// open: its space is freed only once the outcome is on the screen.
class FlushWatch final : public std::stringbuf {
 public:
  explicit FlushWatch(std::string folder) : deletedName_(std::move(folder) + "/data.txt (deleted)") {}
  // The screen as it was at each flush while the old file was still open.
  std::vector<std::string> whileHeld;

 protected:
  int sync() override {
    if (holdsDeleted()) whileHeld.push_back(str());
    return 0;
  }

 private:
  bool holdsDeleted() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(entry.path(), ec).string() == deletedName_) return true;
    }
    return false;
  }
  std::string deletedName_;
};

TEST_F(RecordSession, TheOldRegisterIsFreedAfterTheDeleteScreenIsWritten) {
  FlushWatch watch(folder.path());
  std::ostream out(&watch);
  ScriptedInput input("3\nAnn Lee\n\n5\n");
  FakeClock clock;
  Console console(input, out, clock);
  FaultyFileSystem files(folder.path());
  FolderStore store(files);
  ProgramState state{console, store};
  menu(state);
  ASSERT_EQ(watch.whileHeld.size(), 1u);
  EXPECT_EQ(watch.whileHeld[0],
            kMenu + kClear + kDeletePrompt + deleteOutcome("Record Deleted Successfully."));
  EXPECT_EQ(data(), bytesOf(kBob));
}

}  // namespace
}  // namespace quorvan::testing
