// The program's whole sessions on a register in PostgreSQL and on the same
// register in a folder, compared byte for byte: every screen with every
// read and flush of the input in its place, the working record they leave,
// the records (data.txt beside the rows turned back into images) and the
// history (history.txt beside the history's rows). Then what only a
// database says: bytes it cannot hold, a standby, a server out of reach.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "database/connection.h"
#include "front_screens/screens.h"
#include "store/database_store.h"
#include "support/database_register.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555");
const studentRecord kAnn2 = makeRecord("A2", "Ann Lee", "11", "EE", "Hill 2", "ann2@x.org", "8", "556");
const studentRecord kBob = makeRecord("B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "9", "557");
const Shown kAnnShown{"A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555"};
const Shown kBobShown{"B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "9", "557"};

// Bytes an earlier version left after a field's zero: the row keeps the
// whole image, and the screens show only the text.
studentRecord withLeftovers() {
  studentRecord r = makeRecord("L1", "Z\xC3\xA9lie Park", "10", "Art", "Elm 5", "lee@x.org", "4", "559");
  std::memcpy(r.address + 6, "old", 3);
  return r;
}

const std::string kThree = bytesOf(kAnn) + bytesOf(kAnn2) + bytesOf(kBob);

// A session of the program's screens on a database register, bound as
// Session binds one to a folder: its own clock for the screens and one for
// the history's times.
struct DatabaseSession {
  DatabaseSession(std::string script, DatabaseConf conf)
      : input(std::move(script)), store(std::move(conf), storeClock), console(input, out, clock),
        state{console, store} {
    input.watch(out);
  }
  std::string transcript() const {
    const std::string screen = out.str();
    std::string merged;
    size_t from = 0;
    for (const ScriptedInput::Mark& m : input.marks()) {
      merged.append(screen, from, m.at - from);
      merged += m.text;
      from = m.at;
    }
    return merged + screen.substr(from);
  }

  ScriptedInput input;
  FakeClock clock, storeClock;
  DatabaseStore store;
  std::ostringstream out;
  Console console;
  ProgramState state;
};

struct Scripted {
  const char* label;
  std::string data;  // the register's records at the start; none: no data.txt
  std::string script;
};

const std::string kForm = "\nX\nX\nX\nX\nX\n1\n2\n\n";
const std::string kLongName = "M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhreathnach";

const Scripted kSessions[] = {
    {"search, the first of two", kThree, "4\nAnn Lee\n\n\n5\n"},
    {"search, the last record", kThree, "4\nBob Ray\n\n\n5\n"},
    {"search, not found", kThree, "4\nann lee\n\n4\nAnn Lee \n\n4\nA1\n\n4\n" + std::string(40, 'A') + "\n\n5\n"},
    {"search, text at the wait", kThree, "4\nAnn Lee\nx\n5\n"},
    {"search, an empty name", bytesOf(kAnn) + bytesOf(makeRecord("E1", "")), "4\n\n\n\n5\n"},
    {"search, no register", "", "4\nAnn\n\n5\n"},
    {"search, leftovers", kThree + bytesOf(withLeftovers()), "4\nZ\xC3\xA9lie Park\n\n\n5\n"},
    {"modify the first match", kThree,
     "2\nAnn Lee\n\nAnn Lee Ross\n10B\nMath\nNew St 4\nross@x.org\n70\n5550\n\n4\nAnn Lee\n\n\n5\n"},
    {"modify, Enter keeps", kThree, "2\nBob Ray\n\n\n\n\n\n\n\n90\n\n5570\n\n5\n"},
    {"modify, words and blanks", kThree, "2\nBob Ray\n\n\n  \n\n\n\n+44 20 7946\n\n   \n555 0101\n\n5\n"},
    {"modify, unknown", kThree, "2\nbob ray\n\n5\n"},
    {"modify, no register", "", "2\nAnn\n\n5\n"},
    {"modify, leftovers", kThree + bytesOf(withLeftovers()), "2\nZ\xC3\xA9lie Park\n" + kForm + "5\n"},
    {"modify, nothing changes", kThree, "2\nBob Ray\n\n\n\n\n\n\n9\n557\n\n5\n"},
    {"delete every match", kThree, "3\nAnn Lee\n\n4\nBob Ray\n\n\n5\n"},
    {"delete, unknown", kThree, "3\nann lee\n\n5\n"},
    {"delete the only one", bytesOf(kAnn), "3\nAnn Lee\n\n4\nAnn Lee\n\n5\n"},
    {"delete, no register", "", "3\nAnn Lee\n\n5\n"},
    {"add, add more, then find", "",
     "1\nC1\nCara Diaz\n9\nCS\nRue 4\ncara@x.org\n3\n558\ny\n1\nD1\nDan\n\n\n\n\n4\n5\nn\n4\nDan\n\n\n5\n"},
    {"a name longer than the field", "",
     "1\nM1\n" + kLongName + "\n10\nCS\nMain St 1\nm@x.org\n7\n555\nn\n4\n" + kLongName + "\n\n\n2\n" + kLongName +
         "\n\n\n\n\n\n\n7\n556\n\n4\n" + kLongName + "\n\n\n3\n" + kLongName + "\n\n5\n"},
    {"every screen in turn", kThree,
     "9\n\n1\nE1\nEve\n1\nB\nA\nE\n1\n1\nn\n4\nEve\n\n\n2\nEve\n" + kForm + "3\nAnn Lee\n\n3\nX\n\n4\nBob Ray\n\n\n" +
         "1\nF1\nAnn Lee\n2\nB\nA\nE\n2\n2\nn\n2\nAnn Lee\n" + kForm + "5\n"},
};

TEST(DatabaseSessions, EverySessionIsTheFoldersByteForByte) {
  for (const Scripted& c : kSessions) {
    TempFolder folder;
    if (!c.data.empty()) writeFile(folder.file("data.txt"), c.data);
    Session inFolder(c.script, folder.path());
    menu(inFolder.state);

    DatabaseRegister reg("session", c.data);
    DatabaseSession inDatabase(c.script, reg.conf());
    menu(inDatabase.state);

    EXPECT_EQ(inDatabase.transcript(), inFolder.transcript()) << c.label;
    // Each script is read to its end, its last line the menu's exit.
    EXPECT_EQ(inFolder.input.rest(), "") << c.label;
    EXPECT_TRUE(inFolder.output().ends_with(kExitScreen)) << c.label;
    EXPECT_EQ(inDatabase.input.rest(), "") << c.label;
    EXPECT_EQ(bytesOf(inDatabase.state.c), bytesOf(inFolder.state.c)) << c.label;
    EXPECT_EQ(reg.data(), readFile(folder.file("data.txt"))) << c.label;
    EXPECT_EQ(reg.history(), readFile(folder.file("history.txt"))) << c.label;
  }
}

TEST(DatabaseSessions, TwoOfficesOnOneRegisterSeeEachOthersChanges) {
  DatabaseRegister reg("two_offices", kThree);
  // The first office deletes both Ann Lees; the second then finds Bob
  // first, modifies him, and the first sees the change.
  DatabaseSession first("3\nAnn Lee\n\n5\n", reg.conf());
  menu(first.state);
  DatabaseSession second("2\nBob Ray\n" + kForm + "5\n", reg.conf());
  menu(second.state);
  EXPECT_EQ(second.out.str(), kMenu + kClear + kModifyPrompt + modifyOldRecord(kBobShown) + kClear + recForm("B1") +
                                  modifyOutcome("Record Saved !!!") + kMenu + kExitScreen);
  DatabaseSession again("4\nX\n\n\n5\n", reg.conf());
  menu(again.state);
  EXPECT_EQ(again.out.str(), kMenu + kClear + kNamePrompt + searchFound(Shown{"B1", "X", "X", "X", "X", "X", "1", "2"}) +
                                 kMenu + kExitScreen);
  EXPECT_EQ(reg.data(), bytesOf(makeRecord("B1", "X", "X", "X", "X", "X", "1", "2")));
  EXPECT_EQ(reg.changes(), "1,2");
}

TEST(DatabaseSessions, TheScreensSayWhatTheDatabaseRefuses) {
  // Typed on a terminal that is not UTF-8: the add is refused, and says why.
  {
    DatabaseRegister reg("refused_bytes", kThree);
    DatabaseSession s("1\nE1\nEve\n1\nB\n12 rue de l'\xe9glise\nE\n1\n1\nn\n5\n", reg.conf());
    menu(s.state);
    EXPECT_EQ(s.out.str(), kMenu + kClear + kAddForm +
                               addOutcome("Record not saved: record 4: the Address is not UTF-8 text (byte 13); a "
                                          "register in PostgreSQL holds UTF-8 text only") +
                               kMenu + kExitScreen);
    EXPECT_EQ(reg.data(), kThree);
    EXPECT_EQ(reg.history(), "");
  }
  // A standby: the search works; the modify says so before its form, the
  // add and the delete when they save.
  {
    PostgresServer& standby = standbyServer();
    DatabaseRegister reg("refused_standby", kThree);
    const std::string refusal =
        "the database is read-only: the server at " + standby.socketFolder() + " port 5432 takes no changes";
    DatabaseSession s("4\nBob Ray\n\n\n2\nBob Ray\n\n1\nE1\nEve\n1\nB\nA\nE\n1\n1\nn\n3\nAnn Lee\n\n5\n",
                      reg.confOn(standby, kBoundedStatements));
    menu(s.state);
    EXPECT_EQ(s.out.str(), kMenu + kClear + kNamePrompt + searchFound(kBobShown) + kMenu + kClear + kModifyPrompt +
                               modifyNotFound("Record not saved: " + refusal) + kMenu + kClear + kAddForm +
                               addOutcome("Record not saved: " + refusal) + kMenu + kClear + kDeletePrompt +
                               deleteOutcome("Records not deleted: " + refusal) + kMenu + kExitScreen);
    EXPECT_EQ(reg.data(), kThree);
  }
  // No server: each screen fails as on a data.txt that cannot be read.
  {
    DatabaseConf conf;
    conf.connection = "host=/tmp/quorvan-no-server port=5432 user=quorvan dbname=postgres";
    const std::string reason = Connection::open(conf.connection).status().reason();
    DatabaseSession s("4\nAnn Lee\n\n2\nAnn Lee\n\n3\nAnn Lee\n\n1\nE1\nEve\n1\nB\nA\nE\n1\n1\nn\n5\n", conf);
    menu(s.state);
    EXPECT_EQ(s.out.str(), kMenu + kClear + kNamePrompt + searchOutcome("Cannot read data.txt: " + reason) + kMenu +
                               kClear + kModifyPrompt + modifyNotFound("Cannot read data.txt: " + reason) + kMenu +
                               kClear + kDeletePrompt + deleteOutcome("Cannot read data.txt: " + reason) + kMenu +
                               kClear + kAddForm + addOutcome("Record not saved: " + reason) + kMenu + kExitScreen);
  }
}

// The installed program's way in: a folder whose database.conf names the
// register, through a pipe.
TEST(DatabaseSessions, TheProgramKeepsTheRegisterInTheDatabaseItsFolderNames) {
  TempFolder folder;
  ProcessResult passwd = runPiped({QUORVAN_PASSWD_BINARY}, folder.path(), "ann\nsecret\nsecret\n");
  ASSERT_EQ(passwd.exitStatus, 0) << passwd.err;
  DatabaseRegister reg("the_program", bytesOf(kAnn));
  writeFile(folder.file("database.conf"),
            "# The office's register\nconnection = " + reg.conf().connection + "\nschema = " + reg.schema() + "\n");
  const std::string login = "\nann\nsecret\n\n";
  ProcessResult r = runPiped({QUORVAN_BINARY}, folder.path(),
                             login + "1\nB1\nBob Ray\n12\nME\nDock 3\nbob@x.org\n9\n557\nn\n4\nAnn Lee\n\n\n5\n",
                             {.skipPauses = true});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(kAdded), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(searchFound(kAnnShown) + kMenu + kExitScreen));
  EXPECT_EQ(reg.data(), bytesOf(kAnn) + bytesOf(kBob));
  EXPECT_EQ(reg.changes(), "1");
  EXPECT_FALSE(exists(folder.file("data.txt")));
  EXPECT_FALSE(exists(folder.file("history.txt")));

  // No server there: said at the start, naming it; the session goes on and
  // fails where data.txt could not be read.
  writeFile(folder.file("database.conf"), "connection = host=/tmp/quorvan-no-server dbname=school\n");
  const std::string reason = Connection::open("host=/tmp/quorvan-no-server dbname=school").status().reason();
  r = runPiped({QUORVAN_BINARY}, folder.path(), login + "4\nAnn Lee\n\n5\n", {.skipPauses = true});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "quorvan: " + reason + "\n");
  EXPECT_TRUE(r.out.ends_with(kMenu + kClear + kNamePrompt + searchOutcome("Cannot read data.txt: " + reason) + kMenu +
                              kExitScreen))
      << r.out;
}

}  // namespace
}  // namespace quorvan::testing
