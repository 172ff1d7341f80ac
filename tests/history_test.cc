// The history through the real programs: every change recorded (by the
// login's user in the program, the system user in the tool) and undone to
// the byte, a refused conflict, an undo undone, one change shown in full,
// and the forgetting of old changes.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "settings/login_settings.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
// Both paths are macros that the build has to define, so the tests run the built programs as child
// processes rather than calling their code.
const std::string kRecords = QUORVAN_RECORDS_BINARY;
// The lines that come before the operations in each session of the program. The name and password
// must match the login.conf that SetUp writes, or no session gets as far as its operations.
const std::string kLogin = "\nann\nsecret\n\n";
const std::string kHeader = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";

// The number is appended without padding, so 1 gives ID S0001 but 1500 gives S0001500. Tests that
// spell out an ID by hand depend on this.
studentRecord numbered(int n) {
  return makeRecord("S000" + std::to_string(n), "History " + std::to_string(n), "10", "CS", "Main", "h@x", "1", "2");
}

// The CSV form of numbered(n), field for field. Tests import these rows and compare data.txt with
// bytesOf(numbered(n)), so a value changed in one function must be changed in the other.
std::string csvRow(int n) {
  return "S000" + std::to_string(n) + ",History " + std::to_string(n) + ",10,CS,Main,h@x,1,2\r\n";
}

// The name expected in the User column for changes made by the tool. It is looked up from the
// effective user id, and the bare number stands in when that id has no passwd entry, as can happen
// in a container.
std::string systemUser() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : std::to_string(geteuid());
}

// Each test gets its own fixture object and so its own folder and register. The members are public
// because the tables of cases hold lambdas that take a History&. A lambda in a test body could not
// reach protected members through a reference to the base class.
class History : public ::testing::Test {
 public:
  void SetUp() override {
    writeFile(folder.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
  }
  // Runs one whole login session: the login lines, the keystrokes in ops, then 5 to leave. Ops
  // must therefore end back at the menu, or the 5 is taken as the answer to some other question.
  // The exit status is checked with EXPECT, so the result is still returned after a failure and
  // the caller can look at it. A change that the program refuses on screen still ends with status
  // 0.
  ProcessResult program(const std::string& ops) {
    ProcessResult r = runPiped({kQuorvan}, folder.path(), kLogin + ops + "5\n", {.skipPauses = true});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r;
  }
  // Runs the tool once in the register's folder with empty input. The exit status is left to the
  // caller, because many tests want a refusal. The arguments go in as a vector, so a value with a
  // space, such as "history 7", stays one argument.
  ProcessResult records(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kRecords};
    argv.insert(argv.end(), args.begin(), args.end());
    return runPiped(argv, folder.path(), "");
  }
  std::string data() const { return readFile(folder.file("data.txt")); }
  // The newest backup's name in the register's folder, or "".
  std::string newestBackup() const {
    // Directory entries come in no set order, so the greatest name is kept, which makes "newest"
    // depend on the names sorting by age. The result includes "backups/", so it can be passed to
    // folder.file() and searched for in messages as it stands.
    std::string newest;
    if (!exists(folder.file("backups"))) return newest;
    for (const auto& entry : std::filesystem::directory_iterator(folder.file("backups"))) {
      const std::string name = "backups/" + entry.path().filename().string();
      if (name > newest) newest = name;
    }
    return newest;
  }
  // The history as CSV rows, without the time, which the test does not set.
  std::string rows() {
    ProcessResult r = records({"history", "--format=csv"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::string out;
    size_t at = 0;
    // Walks the output one CRLF-ended line at a time. The continue for the header still runs the
    // step at = end + 2, so the loop moves on to the first row. Text after the last CRLF would be
    // left out.
    for (size_t end; (end = r.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string line = r.out.substr(at, end - at);
      if (at == 0) {
        EXPECT_EQ(line, "Change,Time,User,Operation,Records,Summary");
        continue;
      }
      // Cuts out the second column together with one of its commas: "2,TIME,ann,add,..." becomes
      // "2,ann,add,...". Only the first two commas are looked for, so commas inside a quoted
      // summary do no harm. Rows end in a plain "\n" here, and the expected strings are written
      // that way.
      const size_t first = line.find(',');
      const size_t second = line.find(',', first + 1);
      out += line.substr(0, first) + line.substr(second) + "\n";
    }
    return out;
  }
  TempFolder folder;
};

// Each case starts from the same three imported records as change 1, makes its own change 2, and
// undoes it as change 3. Comparing data.txt with the bytes of the three records shows that the
// undo restores order and content, not just the number of records.
TEST_F(History, EachOperationIsRecordedAndUndoneToTheByte) {
  const std::string three = bytesOf(numbered(1)) + bytesOf(numbered(2)) + bytesOf(numbered(3));
  // These two inputs are written once, outside the loop, because the loop removes only history.txt
  // and data.txt between cases.
  writeFile(folder.file("saved.txt"), bytesOf(numbered(7)));
  writeFile(folder.file("new.csv"), kHeader + csvRow(8) + csvRow(9));
  const std::string tool = systemUser();
  struct Case {
    // Also the operation's name as the tool prints it: the loop looks for "undid change 2
    // (label)", so a label cannot be reworded freely.
    const char* label;
    std::function<void(History&)> change;
    // Compared as a prefix of the listing after its first row. The replace and restore rows stop
    // at "data-" because the rest of the backup's name is not known beforehand. A summary
    // containing quotes is itself quoted with the inner ones doubled, so S0004 "History 4" is
    // written "S0004 ""History 4""".
    std::string row;  // the change's row, without its time
  } cases[] = {
      {"add", [](History& h) { h.program("1\nS0004\nHistory 4\n10\nCS\nMain\nh@x\n1\n2\nn\n"); },
       "2,ann,add,1,\"S0004 \"\"History 4\"\"\"\n"},
      {"modify", [](History& h) { h.program("2\nHistory 2\n\n\n11\n\n\n\n\n1\n2\n\n"); },
       "2,ann,modify,1,\"S0002 \"\"History 2\"\": Class\"\n"},
      {"delete", [](History& h) { h.program("3\nHistory 2\n\n"); }, "2,ann,delete,1,\"S0002 \"\"History 2\"\"\"\n"},
      {"import", [](History& h) { EXPECT_EQ(h.records({"import", "new.csv"}).exitStatus, 0); },
       "2," + tool + ",import,2,2 records\n"},
      {"replace", [](History& h) { EXPECT_EQ(h.records({"import", "--replace", "new.csv"}).exitStatus, 0); },
       "2," + tool + ",replace,2,\"2 records, backup backups/data-"},
      {"restore", [](History& h) { EXPECT_EQ(h.records({"restore", "saved.txt"}).exitStatus, 0); },
       "2," + tool + ",restore,1,\"1 record, backup backups/data-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without a history the numbers start again at 1, which the fixed 1, 2 and 3 below need.
    // data.txt goes as well, so that the import creates exactly the three records instead of
    // adding to what the last case left.
    std::remove(folder.file("history.txt").c_str());
    writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
    std::remove(folder.file("data.txt").c_str());
    ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
    ASSERT_EQ(data(), three);
    c.change(*this);
    // Guards the test itself: if the change had done nothing, the later comparison with three
    // would pass without any undo.
    EXPECT_NE(data(), three);
    const std::string listed = rows();
    EXPECT_EQ(listed.substr(0, listed.find('\n') + 1), "1," + tool + ",import,3,3 records\n");
    EXPECT_EQ(listed.substr(listed.find('\n') + 1, c.row.size()), c.row);
    // With no number given, undo takes the newest change, here change 2.
    ProcessResult undo = records({"undo"});
    EXPECT_EQ(undo.exitStatus, 0) << undo.err;
    EXPECT_NE(undo.out.find("undid change 2 (" + std::string(c.label) + ")"), std::string::npos) << undo.out;
    EXPECT_EQ(data(), three);
    EXPECT_NE(rows().find("3," + tool + ",undo,"), std::string::npos);
    // Neither working file may be left in the folder once the commands have finished.
    EXPECT_FALSE(exists(folder.file("temp.txt")));
    EXPECT_FALSE(exists(folder.file("journal.txt")));
  }
}

TEST_F(History, AnUndoSaysWhatCameBackAndCanItselfBeUndone) {
  // Change 1 adds S0000, change 2 imports S0001 and S0002, and change 3 deletes S0002. The deleted
  // record is therefore record 3 although its ID ends in 2, which shows that the messages count
  // places in data.txt and not IDs.
  program("1\nS0000\nHistory 0\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  writeFile(folder.file("two.csv"), kHeader + csvRow(1) + csvRow(2));
  ASSERT_EQ(records({"import", "two.csv"}).exitStatus, 0);
  const std::string before = data();
  program("3\nHistory 2\n\n");
  ProcessResult undo = records({"undo", "3"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "undid change 3 (delete): record 3 S0002 \"History 2\" is back\n");
  EXPECT_EQ(data(), before);
  // A change can be undone only once. The refusal names change 4, the undo itself, which is the
  // number to give in order to take the undo back.
  ProcessResult again = records({"undo", "3"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.err, "quorvan-records: cannot undo change 3: it was undone by change 4\n");
  // The undo undone deletes the record again.
  undo = records({"undo", "4"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "undid change 4 (undo): record 3 S0002 \"History 2\" is gone\n");
  EXPECT_EQ(data(), bytesOf(numbered(0)) + bytesOf(numbered(1)));
}

// Change 1 brought three records and change 2 altered only the second, yet the whole undo of
// change 1 is refused. Records 1 and 3 are not taken out on their own.
TEST_F(History, ARecordChangedSinceIsNotUndoneAndNothingChanges) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  // The answers to the modify form, in order: a blank line leaves a field as it was, so of the
  // fields only Class gets a new value, 12.
  program("2\nHistory 2\n\n\n12\n\n\n\n\n1\n2\n\n");
  const std::string now = data();
  // Taken after the modify and compared at the end, so even a history entry written for the
  // refused undo would fail the test.
  const std::string history = readFile(folder.file("history.txt"));
  ProcessResult undo = records({"undo", "1"});
  EXPECT_EQ(undo.exitStatus, 1);
  EXPECT_EQ(undo.out, "");
  EXPECT_EQ(undo.err, "quorvan-records: cannot undo change 1: record 2 was changed since by change 2 (modify)\n");
  EXPECT_EQ(data(), now);
  EXPECT_EQ(readFile(folder.file("history.txt")), history);
}

TEST_F(History, AChangeIsShownFieldByFieldAndTheListingFiltered) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  // Sets Class to 12 and Phone No. to 99. These are the two fields that must carry a star in the
  // listing below.
  program("2\nHistory 2\n\n\n12\n\n\n\n\n1\n99\n\n");
  ProcessResult show = records({"history", "--show", "2"});
  EXPECT_EQ(show.exitStatus, 0) << show.err;
  // The match stops at "at " because the time that follows is the real clock's.
  EXPECT_NE(show.out.find("change 2 (modify) by ann at "), std::string::npos) << show.out;
  // Every field is listed, changed or not, and only the changed ones start with "*". The before
  // column is as wide as its longest value: "History 2" is 9 characters, plus 2 spaces before the
  // next column.
  EXPECT_NE(show.out.find("\nrecord 2, changed:\n"
                          "                  before     after\n"
                          "  ID              S0002      S0002\n"
                          "  Full Name       History 2  History 2\n"
                          "* Class           10         12\n"
                          "  Branch          CS         CS\n"
                          "  Address         Main       Main\n"
                          "  Email Address   h@x        h@x\n"
                          "  Roll No.        1          1\n"
                          "* Phone No.       2          99\n"),
            std::string::npos)
      << show.out;
  // A well-formed request for a change that does not exist ends with status 1. The malformed date
  // further down ends with status 2.
  ProcessResult missing = records({"history", "--show", "9"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "quorvan-records: there is no change 9 in history.txt\n");

  // The import that brought S0002 holds no images: only the modify names it.
  ProcessResult byId = records({"history", "--id", "S0002", "--format=jsonl"});
  EXPECT_EQ(byId.exitStatus, 0) << byId.err;
  // JSONL puts each change on one line, so counting newlines counts the changes selected.
  EXPECT_EQ(std::count(byId.out.begin(), byId.out.end(), '\n'), 1) << byId.out;
  ProcessResult last = records({"history", "--last", "1", "--format=json"});
  EXPECT_TRUE(last.out.starts_with("[\n{\"change\":2,")) << last.out;
  // A filter that selects nothing still prints the CSV header, so a reader of the output always
  // finds the columns.
  ProcessResult future = records({"history", "--since", "2999-01-01"});
  EXPECT_EQ(future.out, "Change,Time,User,Operation,Records,Summary\r\n");
  ProcessResult badDate = records({"history", "--since", "yesterday"});
  EXPECT_EQ(badDate.exitStatus, 2);
}

// The changes are numbered 1 import, 2 add, 3 replace, 4 restore and 5 undo. The register goes
// from S0001 to S0004, to S0001, S0003 and S0005, and back again, so one pair of registers gives
// changed, removed, added and kept records in both directions.
TEST_F(History, AReplaceAndARestoreNameTheRecordsTheyRemovedAddedAndChanged) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  program("1\nS0004\nHistory 4\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  const std::string before = data();
  // S0001 edited (one change, not a go and a come), S0002 and S0004 gone,
  // S0003 kept, S0005 new.
  writeFile(folder.file("new.csv"), kHeader + "S0001,History 1,11,CS,Main,h@x,1,2\r\n" + csvRow(3) + csvRow(5));
  ProcessResult replace = records({"import", "--replace", "new.csv"});
  ASSERT_EQ(replace.exitStatus, 0) << replace.err;
  // "backed up data.txt to NAME": the backup each replacement names.
  const auto backupOf = [](const std::string& out) {
    const std::string said = "backed up data.txt to ";
    const size_t at = out.find(said);
    return at == std::string::npos ? std::string() : out.substr(at + said.size(), out.find('\n', at) - at - said.size());
  };
  const std::string backup = backupOf(replace.out);
  ProcessResult show = records({"history", "--show", "3"});
  EXPECT_EQ(show.exitStatus, 0) << show.err;
  EXPECT_TRUE(show.out.starts_with("change 3 (replace) by ")) << show.out;
  // Compares everything from the count to the end of the output, so an extra block would fail. The
  // 3 is the size of the new register, not the number of blocks, which is 4. Changed and removed
  // records carry their old places and come first; S0004 was record 4. An added record carries its
  // new place; S0005 is record 3. S0003 only moved from place 3 to 2 and is not shown.
  EXPECT_EQ(show.out.substr(show.out.find(": 3 records")),
            ": 3 records, backup " + backup + "\n"
            "\nrecord 1, changed:\n"
            "                  before     after\n"
            "  ID              S0001      S0001\n"
            "  Full Name       History 1  History 1\n"
            "* Class           10         11\n"
            "  Branch          CS         CS\n"
            "  Address         Main       Main\n"
            "  Email Address   h@x        h@x\n"
            "  Roll No.        1          1\n"
            "  Phone No.       2          2\n"
            "\nrecord 2, removed:\n"
            "                  before     after\n"
            "  ID              S0002      -\n"
            "  Full Name       History 2  -\n"
            "  Class           10         -\n"
            "  Branch          CS         -\n"
            "  Address         Main       -\n"
            "  Email Address   h@x        -\n"
            "  Roll No.        1          -\n"
            "  Phone No.       2          -\n"
            "\nrecord 4, removed:\n"
            "                  before     after\n"
            "  ID              S0004      -\n"
            "  Full Name       History 4  -\n"
            "  Class           10         -\n"
            "  Branch          CS         -\n"
            "  Address         Main       -\n"
            "  Email Address   h@x        -\n"
            "  Roll No.        1          -\n"
            "  Phone No.       2          -\n"
            "\nrecord 3, added:\n"
            "                  before  after\n"
            "  ID              -       S0005\n"
            "  Full Name       -       History 5\n"
            "  Class           -       10\n"
            "  Branch          -       CS\n"
            "  Address         -       Main\n"
            "  Email Address   -       h@x\n"
            "  Roll No.        -       1\n"
            "  Phone No.       -       2\n");

  // The old register put back by a restore: the same records the other way.
  std::filesystem::copy_file(folder.file(backup), folder.file("saved.txt"));
  // The restore backs up the register it replaces, so from here on there are two backups: backup
  // holds the four old records, second the three that the replace put in.
  ProcessResult restore = records({"restore", "saved.txt"});
  ASSERT_EQ(restore.exitStatus, 0) << restore.err;
  const std::string second = backupOf(restore.out);
  EXPECT_EQ(data(), before);
  const std::string tool = systemUser();
  // The filter is added to the history command, and rows is the complete listing expected after
  // the header. A filtered summary names the record that matched. When several match it names the
  // first and counts the rest: "history" matches all four items of change 3, giving S0001 "and 3
  // other records". With no filter the summary gives only the register's new size. The Records
  // column stays 3 or 4 whatever the filter is.
  struct Case {
    std::vector<std::string> filter;
    std::string rows;
  } cases[] = {
      {{"--id", "S0004"},
       "2,ann,add,1,\"S0004 \"\"History 4\"\"\"\n"
       "3," + tool + ",replace,3,\"S0004 \"\"History 4\"\" removed, backup " + backup + "\"\n"
       "4," + tool + ",restore,4,\"S0004 \"\"History 4\"\" added, backup " + second + "\"\n"},
      {{"--id", "S0001"},
       "3," + tool + ",replace,3,\"S0001 \"\"History 1\"\" changed (Class), backup " + backup + "\"\n"
       "4," + tool + ",restore,4,\"S0001 \"\"History 1\"\" changed (Class), backup " + second + "\"\n"},
      {{"--id", "S0003"}, ""},
      {{"--name", "history 5"},
       "3," + tool + ",replace,3,\"S0005 \"\"History 5\"\" added, backup " + backup + "\"\n"
       "4," + tool + ",restore,4,\"S0005 \"\"History 5\"\" removed, backup " + second + "\"\n"},
      {{"--name", "history"},
       "2,ann,add,1,\"S0004 \"\"History 4\"\"\"\n"
       "3," + tool + ",replace,3,\"S0001 \"\"History 1\"\" changed (Class) and 3 other records, backup " + backup + "\"\n"
       "4," + tool + ",restore,4,\"S0001 \"\"History 1\"\" changed (Class) and 3 other records, backup " + second + "\"\n"},
      {{}, "1," + tool + ",import,3,3 records\n2,ann,add,1,\"S0004 \"\"History 4\"\"\"\n"
           "3," + tool + ",replace,3,\"3 records, backup " + backup + "\"\n"
           "4," + tool + ",restore,4,\"4 records, backup " + second + "\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.empty() ? "all" : c.filter[1]);
    // Leaving out the time column makes the output predictable, so it can be compared whole
    // instead of through rows().
    std::vector<std::string> args{"history", "--format=csv", "--fields=change,user,operation,records,summary"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    ProcessResult listed = records(args);
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    // Drops the header line, then turns each CRLF into "\n" to match how the expected rows are
    // written.
    std::string rows = listed.out.substr(listed.out.find("\r\n") + 2);
    for (size_t at; (at = rows.find("\r\n")) != std::string::npos;) rows.replace(at, 2, "\n");
    EXPECT_EQ(rows, c.rows);
  }

  // The items change nothing of an undo: the backup comes back whole.
  ProcessResult undo = records({"undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  // The undo first reports a backup of its own, of the register it is about to replace, so the
  // comparison starts at "undid". The message names second, the backup that was put back.
  EXPECT_EQ(undo.out.substr(undo.out.find("undid")),
            "undid change 4 (restore): data.txt is back as it was before it, from " + second + "\n");
  // ... and names what it put back as the restore did.
  ProcessResult byId = records({"history", "--id", "S0004", "--last", "1", "--format=csv", "--fields=operation,summary"});
  EXPECT_EQ(byId.out, "Operation,Summary\r\nundo,\"change 4: S0004 \"\"History 4\"\" removed, backup " + backupOf(undo.out) +
                          "\"\r\n");
  // A replace can be undone only while no later change has replaced the register. Change 4 blocks
  // it and is the one named, even though change 5 has already undone it.
  undo = records({"undo", "3"});
  EXPECT_EQ(undo.exitStatus, 1);
  EXPECT_EQ(undo.err, "quorvan-records: cannot undo change 3: data.txt was changed since by change 4 (restore)\n");
}

// Old and new records with the same ID are paired by their order, not by the closest match. Old X
// is One, Two and new X is Two, Three, so the pairs are One to Two and Two to Three: two changes.
// Matching equal records first would have kept Two and reported one change only.
TEST_F(History, AReplacePairsTheRecordsOfARepeatedIdInTheirOrderAsItsDryRunDoes) {
  const auto row = [](const std::string& id, const std::string& name) { return id + "," + name + ",10,CS,Main,h@x,1,2\r\n"; };
  writeFile(folder.file("in.csv"), kHeader + row("X", "One") + row("X", "Two") + row("Y", "Why") + row("Z", "Zed"));
  ASSERT_EQ(records({"import", "--allow-duplicates", "in.csv"}).exitStatus, 0);
  // Z moved to the front, unchanged: not an item.
  writeFile(folder.file("new.csv"), kHeader + row("Z", "Zed") + row("X", "Two") + row("X", "Three"));
  ProcessResult dry = records({"import", "--dry-run", "--replace", "new.csv"});
  EXPECT_EQ(dry.out, "line 3: record 1, ID \"X\", \"One\" would change: Full Name \"One\" -> \"Two\"\n"
                     "line 4: record 2, ID \"X\", \"Two\" would change: Full Name \"Two\" -> \"Three\"\n"
                     "record 3, ID \"Y\", \"Why\" would go\n"
                     "new.csv: data.txt would hold its 3 records: 1 would go, 2 would change, 1 would stay, 0 would come\n");
  ASSERT_EQ(records({"import", "--replace", "new.csv"}).exitStatus, 0);
  ProcessResult show = records({"history", "--show", "2"});
  std::string headings;
  // Collects only the heading lines. The match begins at the newline before "record", so at + 1 is
  // where the heading starts, and the length, next newline minus at, takes in the heading's own
  // newline. ++at then moves past the match, or the loop would find it again for ever.
  for (size_t at = 0; (at = show.out.find("\nrecord ", at)) != std::string::npos; ++at)
    headings += show.out.substr(at + 1, show.out.find('\n', at + 1) - at);
  EXPECT_EQ(headings, "record 1, changed:\nrecord 2, changed:\nrecord 3, removed:\n") << show.out;
  EXPECT_NE(show.out.find("* Full Name       One     Two\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("* Full Name       Two     Three\n"), std::string::npos) << show.out;
}

TEST_F(History, AReplaceThatChangesOneRecordOfManyWritesOnlyThatRecordToTheHistory) {
  // Both files hold the same 2,000 rows except for row 1500, whose Class goes from 10 to 11. Its
  // ID is written S0001500 because csvRow does not pad numbers.
  std::string csv = kHeader, edited = kHeader;
  for (int n = 1; n <= 2000; ++n) {
    csv += csvRow(n);
    edited += n == 1500 ? "S0001500,History 1500,11,CS,Main,h@x,1,2\r\n" : csvRow(n);
  }
  writeFile(folder.file("in.csv"), csv);
  writeFile(folder.file("edited.csv"), edited);
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  // Only the growth is measured, so the size of the import's own entry does not matter. At 200
  // bytes a record, storing the whole register would add 400,000 bytes, far over the limit of
  // 1,000.
  const size_t size = readFile(folder.file("history.txt")).size();
  ASSERT_EQ(records({"import", "--replace", "edited.csv"}).exitStatus, 0);
  // One record's two images, a head and an end: not the 2,000 records.
  EXPECT_LT(readFile(folder.file("history.txt")).size() - size, 1000u);
  ProcessResult show = records({"history", "--show", "2"});
  // A star marks a changed field, so exactly one star in the whole output means one field of one
  // record.
  EXPECT_EQ(std::count(show.out.begin(), show.out.end(), '*'), 1) << show.out;
  EXPECT_NE(show.out.find("\nrecord 1500, changed:\n"), std::string::npos) << show.out;
}

TEST_F(History, ALongNameTypedAsItWasEnteredSelectsTheChangesOfItsRecord) {
  // 37 bytes, stored as its first 29.
  const std::string typed = "M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhreathnach";
  // One session makes three changes: y after the first form asks for another record, n ends the
  // adding, and the delete then looks the first record up by the full name as typed. Change 2
  // belongs to Bob Ray and must not appear when the long name is selected.
  program("1\nM1\n" + typed + "\n10\nCS\nMain\nm@x\n7\n555\ny\nB2\nBob Ray\n11\nEE\nHill\nb@x\n8\n666\nn\n" +
          "3\n" + typed + "\n\n");
  // Only B2 is left, so the delete also found its record by the 37-byte name although 29 bytes are
  // stored.
  EXPECT_EQ(data(), bytesOf(makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "b@x", "8", "666")));
  // The change's number, then the summary.
  auto selected = [&](const std::string& name) {
    ProcessResult r = records({"history", "--name", name, "--fields=change,summary", "--format=csv"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
  };
  const std::string maire = "M1 \"\"M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhr\"\"";
  // The summary shows the stored 29 bytes, while the search was given all 37.
  EXPECT_EQ(selected(typed), "Change,Summary\r\n1,\"" + maire + "\"\r\n3,\"" + maire + "\"\r\n");
  // 30 bytes is the shortest name that no longer fits, one byte over what is stored, so this tests
  // the edge of the cut.
  EXPECT_EQ(selected(typed.substr(0, 30)), selected(typed));
  // A name that is too long is cut to the stored length, and no further, before it is compared.
  // Here the cut leaves "Bob Ray" followed by x's, which is not the stored name, so nothing is
  // selected.
  EXPECT_EQ(selected("Bob Ray" + std::string(40, 'x')), "Change,Summary\r\n");
}

// --last is read from the end of the history back: whatever else selects
// the changes, it lists the newest N of the full listing, small entries and
// one larger than a block alike.
TEST_F(History, LastListsTheNewestOfWhatTheFullListingSelects) {
  // Runs on across all the imports, so that no ID comes twice and "History 1" stays the name of a
  // single record.
  int next = 1;
  for (int change = 1; change <= 9; ++change) {
    std::string csv = kHeader;
    const int rows = change == 4 ? 3000 : change % 3 + 1;
    for (int i = 0; i < rows; ++i) csv += csvRow(next++);
    writeFile(folder.file("in.csv"), csv);
    ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
    // Four of the nine rounds also modify S0001, which makes 13 changes in all. Class is set to
    // the round's number, 2, 4, 6 and then 8, so each modify really alters the record.
    if (change % 2 == 0) program("2\nHistory 1\n\nHistory 1\n" + std::to_string(change) + "\nCS\nMain\nh@x\n1\n2\n\n");
  }
  // Each piece keeps its own newline, so the expected output can be built by joining pieces and
  // compared byte for byte.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at + 1));
    return out;
  };
  // The filters differ in how much they select: the empty one takes all 13 changes, while --id
  // S0001 takes only the four modifies, since an import's entry names no records. That gives cases
  // with fewer matches than --last asks for.
  const std::vector<std::vector<std::string>> filters = {
      {}, {"--id", "S0001"}, {"--name", "history 7"}, {"--since", "2000-01-01"}, {"--format=table"}};
  for (const std::vector<std::string>& filter : filters) {
    std::vector<std::string> args{"history"};
    args.insert(args.end(), filter.begin(), filter.end());
    ProcessResult all = records(args);
    ASSERT_EQ(all.exitStatus, 0) << all.err;
    const std::vector<std::string> full = lines(all.out);
    for (size_t n : {1, 2, 5, 100}) {
      std::vector<std::string> last = args;
      last.insert(last.end(), {"--last", std::to_string(n)});
      ProcessResult r = records(last);
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      std::string expected = full.empty() ? "" : full.front();
      const size_t rows = full.size() - 1;
      for (size_t i = 1 + (rows > n ? rows - n : 0); i < full.size(); ++i) expected += full[i];
      // A table's columns are as wide as the rows it shows.
      if (filter.empty() || filter[0] != "--format=table")
        EXPECT_EQ(r.out, expected) << args.size() << " " << n;
      else
        EXPECT_EQ(lines(r.out).size(), std::min(rows, n) + 1) << r.out;
    }
  }
}

TEST_F(History, FieldsPickTheColumnsOfTheListingInTheirOrderInEveryFormat) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  // Each pair is the options and the complete output. The order in which the fields are given is
  // the order of the columns, also within a JSON object.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // An import's records are in data.txt, not in its entry: it counts them.
      {{"--fields=summary,change"}, "Summary,Change\r\n1 record,1\r\n"},
      {{"--fields=operation,records", "--format=jsonl"}, "{\"operation\":\"import\",\"records\":1}\n"},
      {{"--fields=change", "--format=json"}, "[\n{\"change\":1}\n]\n"},
      {{"--fields=records,operation", "--format=table"}, "Records  Operation\n      1  import\n"},
  };
  for (const auto& [options, expected] : cases) {
    std::vector<std::string> args{"history"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult r = records(args);
    EXPECT_EQ(r.exitStatus, 0) << options[0] << r.err;
    EXPECT_EQ(r.out, expected) << options[0];
  }
  ProcessResult page = records({"history", "--fields=user,change", "--format=html"});
  EXPECT_NE(page.out.find("<thead><tr><th>User</th><th>Change</th></tr></thead>"), std::string::npos) << page.out;
  // An unknown name, a name given twice and an empty list are all refused in the same way, with
  // status 2 and a message that lists the valid names.
  for (const char* bad : {"--fields=colour", "--fields=change,change", "--fields="}) {
    ProcessResult r = records({"history", bad});
    EXPECT_EQ(r.exitStatus, 2) << bad;
    EXPECT_TRUE(r.err.starts_with("quorvan-records: history: --fields takes change, time, user, operation, records, "
                                  "summary, each once"))
        << r.err;
  }
}

// Undo checks data.txt itself before it puts anything back: a record or a
// register changed outside the history, or a backup cut short, is refused
// naming the change, and nothing changes.
TEST_F(History, UndoRefusesADataTxtOrABackupThatIsNotAsItsChangeLeftIt) {
  writeFile(folder.file("saved.txt"), bytesOf(numbered(7)));
  writeFile(folder.file("new.csv"), kHeader + csvRow(8) + csvRow(9));
  // A record takes 200 bytes, so record 2 is bytes 200 to 399. The file keeps its size, so only a
  // look at the content can notice this change.
  auto overwriteRecord2 = [](History& h) {
    // In place: the same file, of the same size.
    const std::string other = bytesOf(numbered(5));
    const int fd = ::open(h.folder.file("data.txt").c_str(), O_WRONLY);
    // In these lambdas a failed ASSERT returns from the lambda alone. The test is marked as
    // failed, but the rest of the case still runs.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, other.data(), 200, 200), 200);
    ::close(fd);
  };
  // Adds a copy of the first record to the end. Every byte that change 2 left is still in place,
  // and only the length differs.
  auto appendOne = [](History& h) {
    const std::string bytes = h.data();
    const int fd = ::open(h.folder.file("data.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), 200), 200);
    ::close(fd);
  };
  // Another file of the same size in its place: data.txt is told by its
  // content (a copy alike to the byte would be the same register).
  auto anotherFile = [](History& h) {
    std::string other = h.data();
    // Record 9 is put in first place, which in no case held it: after the replace it holds record
    // 8, after the restore record 7. The content therefore always differs while the size does not.
    other.replace(0, 200, bytesOf(numbered(9)));
    writeFile(h.folder.file("other.txt"), other);
    ASSERT_EQ(::rename(h.folder.file("other.txt").c_str(), h.folder.file("data.txt").c_str()), 0);
  };
  // Cuts the backup from three records, 600 bytes, to one, 200 bytes. What is left is still a
  // whole record, so it cannot be told from a complete file by its shape.
  auto cutBackup = [](History& h) {
    const std::string backup = h.newestBackup();
    ASSERT_FALSE(backup.empty());
    ASSERT_EQ(::truncate(h.folder.file(backup).c_str(), 200), 0);
  };
  const struct {
    const char* label;
    std::function<void(History&)> change;   // change 2
    std::function<void(History&)> outside;  // then, outside the history
    // Matched as a prefix after "quorvan-records: ". Where only "cannot undo change 2: " is given,
    // the test leaves the rest of the wording open.
    std::string reason;                     // the refusal, or its start
    // When set, the message must also contain the backup's name, so that the operator knows which
    // file is at fault.
    bool namesBackup;
  } cases[] = {
      {"a modify, its record rewritten", [](History& h) { h.program("2\nHistory 2\n\n\n12\n\n\n\n\n1\n2\n\n"); },
       overwriteRecord2, "cannot undo change 2: record 2 is not as change 2 left it", false},
      {"an import, a record of it rewritten", [](History& h) { EXPECT_EQ(h.records({"import", "new.csv"}).exitStatus, 0); },
       [](History& h) {
         const int fd = ::open(h.folder.file("data.txt").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string other = bytesOf(numbered(5));
         // Offset 800 is record 5, since (5 - 1) * 200 = 800. It is the second of the two records
         // that the import added after the first three.
         ASSERT_EQ(::pwrite(fd, other.data(), 200, 800), 200);
         ::close(fd);
       },
       // An import's records are checked by their sum: the run is named.
       "cannot undo change 2: records 4 to 5 are not as change 2 left them", false},
      {"a replace, a record added", [](History& h) { EXPECT_EQ(h.records({"import", "--replace", "new.csv"}).exitStatus, 0); },
       appendOne, "cannot undo change 2: ", false},
      {"a replace, another data.txt", [](History& h) { EXPECT_EQ(h.records({"import", "--replace", "new.csv"}).exitStatus, 0); },
       anotherFile, "cannot undo change 2: ", false},
      {"a replace, its backup cut short", [](History& h) { EXPECT_EQ(h.records({"import", "--replace", "new.csv"}).exitStatus, 0); },
       cutBackup, "cannot undo change 2: ", true},
      {"a restore, a record added", [](History& h) { EXPECT_EQ(h.records({"restore", "saved.txt"}).exitStatus, 0); },
       appendOne, "cannot undo change 2: ", false},
      {"a restore, another data.txt", [](History& h) { EXPECT_EQ(h.records({"restore", "saved.txt"}).exitStatus, 0); },
       anotherFile, "cannot undo change 2: ", false},
      {"a restore, its backup cut short", [](History& h) { EXPECT_EQ(h.records({"restore", "saved.txt"}).exitStatus, 0); },
       cutBackup, "cannot undo change 2: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(folder.file("history.txt").c_str());
    std::remove(folder.file("data.txt").c_str());
    // The backups are cleared too, so that newestBackup() finds this case's backup and not one
    // left by an earlier case.
    std::filesystem::remove_all(folder.file("backups"));
    writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
    ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
    c.change(*this);
    c.outside(*this);
    // Read after the outside change, because the register as it was altered is what the refused
    // undo has to leave alone.
    const std::string before = data();
    // Empty for the modify and the import, which make no backup. Comparing it again after the undo
    // shows that a refused undo adds no backup either.
    const std::string backup = newestBackup();
    const std::string backupBytes = backup.empty() ? "" : readFile(folder.file(backup));
    ProcessResult undo = records({"undo", "2"});
    EXPECT_EQ(undo.exitStatus, 1);
    EXPECT_EQ(undo.out, "");
    EXPECT_TRUE(undo.err.starts_with("quorvan-records: " + c.reason)) << undo.err;
    if (c.namesBackup) {
      EXPECT_NE(undo.err.find(backup), std::string::npos) << undo.err;
    }
    EXPECT_EQ(data(), before);
    EXPECT_EQ(newestBackup(), backup);
    if (!backup.empty()) {
      EXPECT_EQ(readFile(folder.file(backup)), backupBytes);
    }
    EXPECT_FALSE(exists(folder.file("temp.txt")));
  }
}

TEST_F(History, ForgettingLeavesNoTextOfAForgottenChangeAndNumbersGoOn) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  program("3\nHistory 2\n\n");
  ASSERT_NE(readFile(folder.file("history.txt")).find("History 2"), std::string::npos);
  // Both changes are newer than this date, so nothing is forgotten. The later date then takes
  // both.
  ProcessResult none = records({"history", "--forget-before", "2000-01-01"});
  EXPECT_EQ(none.out, "0 changes forgotten, 2 kept\n");
  ProcessResult forget = records({"history", "--forget-before", "2999-01-01"});
  EXPECT_EQ(forget.exitStatus, 0) << forget.err;
  EXPECT_EQ(forget.out, "2 changes forgotten, 0 kept\n");
  // The names were shown to be in the file before the forgetting, so their absence here means that
  // the text has gone from history.txt itself and not only from the listing.
  EXPECT_EQ(readFile(folder.file("history.txt")).find("History"), std::string::npos);
  EXPECT_EQ(rows(), "");
  EXPECT_FALSE(exists(folder.file("temp.txt")));
  // The register works as before, and the history goes on from change 3.
  program("1\nS0005\nHistory 5\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  // The next number is still 3 although the history holds no changes, so the number of a forgotten
  // change is never given to another one.
  EXPECT_EQ(rows(), "3,ann,add,1,\"S0005 \"\"History 5\"\"\"\n");
  // A forgotten change gets the same answer as one that never existed.
  EXPECT_EQ(records({"undo", "1"}).err, "quorvan-records: cannot undo change 1: there is no change 1 in history.txt\n");
}

TEST_F(History, ARegisterWithoutAHistoryWorksAsBeforeAndStartsOneWithItsNextChange) {
  // data.txt is written directly, not through a program, so the register has a record but no
  // history.txt.
  writeFile(folder.file("data.txt"), bytesOf(numbered(1)));
  ProcessResult empty = records({"history"});
  EXPECT_EQ(empty.exitStatus, 0);
  EXPECT_EQ(empty.out, "Change,Time,User,Operation,Records,Summary\r\n");
  EXPECT_EQ(records({"undo"}).err, "quorvan-records: nothing to undo: history.txt holds no changes\n");
  program("3\nHistory 1\n\n");
  // The only record is deleted, so the undo further down has to put it back into an empty
  // register.
  EXPECT_EQ(data(), "");
  EXPECT_EQ(rows(), "1,ann,delete,1,\"S0001 \"\"History 1\"\"\"\n");
  struct stat st {};
  ASSERT_EQ(stat(folder.file("history.txt").c_str(), &st), 0);
  // Only the owner may read or write the file, since it holds the text of records. The mask 07777
  // drops the file type and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(records({"undo"}).exitStatus, 0);
  EXPECT_EQ(data(), bytesOf(numbered(1)));
}

TEST_F(History, CheckSaysWhenTheNewestChangeNeverReachedDataTxt) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  const std::string before = data();
  program("1\nS0004\nHistory 4\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  // data.txt as a cut before the add reached it would leave it.
  ASSERT_EQ(truncate(folder.file("data.txt").c_str(), static_cast<off_t>(before.size())), 0);
  // check says so, every time, and writes nothing; the listing leaves it out.
  const std::string history = readFile(folder.file("history.txt"));
  // Two rounds, because a first check that quietly repaired the history would make the second one
  // say nothing.
  for (int run = 0; run < 2; ++run) {
    ProcessResult check = records({"check"});
    EXPECT_EQ(check.exitStatus, 0) << check.err;
    EXPECT_NE(check.out.find("change 2 never reached data.txt; the next change removes it from history.txt\n"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(rows().find("2,"), std::string::npos);
    EXPECT_EQ(readFile(folder.file("history.txt")), history);
  }
  // The next change removes it, and takes its number.
  program("1\nS0005\nHistory 5\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  ProcessResult check = records({"check"});
  // Once the next change has removed the entry, check no longer mentions the history at all.
  EXPECT_EQ(check.out.find("history"), std::string::npos) << check.out;
  EXPECT_NE(rows().find("2,ann,add,1,\"S0005"), std::string::npos) << rows();
}

// The history's offset of change `number`'s entry, found by its frame.
size_t entryOffset(const std::string& history, uint64_t number) {
  // Counts frames, not stored numbers, so it fits only a history that starts at change 1 and holds
  // at least number entries. Each search starts one byte after the last match, or it would find
  // the same frame again.
  size_t at = 0;
  for (uint64_t n = 0; n < number; ++n) at = history.find("QVE2", at + 1);
  return at;
}

// Reading never writes: with data.txt moved aside (as before a restore),
// emptied, or read-only, every reading command leaves history.txt to the byte,
// and every change stays listed.
TEST_F(History, ReadingCommandsNeverWriteTheHistoryWhateverDataTxtIs) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  // Three deletes become changes 2 to 4, so change 4 is the newest and the one that loses its mark
  // below.
  for (const char* name : {"History 1", "History 2", "History 3"}) program(std::string("3\n") + name + "\n\n");
  const std::string all = rows();
  // The newest entry without its mark, as a kill right after the rename leaves it.
  std::string history = readFile(folder.file("history.txt"));
  // Takes 4 + 8 + 33 + 8 = 53 bytes off the end. This has to equal the size of the mark: a smaller
  // cut would leave part of it and a larger one would reach into the entry.
  history.resize(history.size() - (4 + 8 + 33 + 8));
  writeFile(folder.file("history.txt"), history);
  const std::string saved = data();
  for (const char* state : {"moved aside", "empty", "another register"}) {
    SCOPED_TRACE(state);
    std::remove(folder.file("data.txt").c_str());
    if (std::string(state) == "empty") writeFile(folder.file("data.txt"), "");
    if (std::string(state) == "another register") writeFile(folder.file("data.txt"), bytesOf(numbered(7)));
    // The second round reads what the first one left, so a command that writes only after another
    // has run would show up too.
    for (int round = 0; round < 2; ++round) {
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"history"}, {"history", "--show", "4"}, {"history", "--last", "1"}, {"check"}}) {
        // The result is ignored on purpose: in these states a command may well report a problem,
        // and this loop is only about history.txt staying as it is.
        records(args);
        EXPECT_EQ(readFile(folder.file("history.txt")), history) << args.back();
      }
    }
    // The entry without its mark is still listed in each of the three states, and again once
    // data.txt is back.
    EXPECT_EQ(rows(), all);
  }
  writeFile(folder.file("data.txt"), saved);
  EXPECT_EQ(rows(), all);
}

// One damaged byte in an older entry: every other change is listed, the
// damaged one named; --show of it, an undo that needs it, and check refuse
// or say so naming it; and a later change is never cut for it.
TEST_F(History, ADamagedOlderEntryIsSteppedOverAndNamedAndNeverCutsALaterOne) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  program("2\nHistory 2\n\n\n12\n\n\n\n\n1\n2\n\n");
  program("2\nHistory 3\n\n\n13\n\n\n\n\n1\n2\n\n");
  std::string history = readFile(folder.file("history.txt"));
  const size_t second = entryOffset(history, 2);
  ASSERT_NE(second, std::string::npos);
  // Flips one bit 60 bytes into the entry. XOR with a value that is not zero always changes the
  // byte, and the four bytes that begin the frame are untouched, so the entry can still be located
  // and numbered.
  history[second + 60] = static_cast<char>(history[second + 60] ^ 0x10);
  writeFile(folder.file("history.txt"), history);

  ProcessResult listed = records({"history", "--format=csv", "--fields=change,operation"});
  // The listing prints what it can read and still ends with status 1, so a script can tell that it
  // is not complete.
  EXPECT_EQ(listed.exitStatus, 1);
  EXPECT_EQ(listed.out, "Change,Operation\r\n1,import\r\n3,modify\r\n");
  EXPECT_EQ(listed.err, "quorvan-records: history.txt: change 2 (at byte " + std::to_string(second) +
                            ") is damaged and is not listed\n");
  ProcessResult show = records({"history", "--show", "2"});
  EXPECT_EQ(show.exitStatus, 1);
  EXPECT_NE(show.err.find("change 2 (at byte " + std::to_string(second) + ") is damaged"), std::string::npos)
      << show.err;
  EXPECT_EQ(records({"history", "--show", "3"}).exitStatus, 0);
  // To undo change 1 the tool must know what later changes did to its records. Change 2 cannot be
  // read, so the undo is refused instead of being guessed at.
  ProcessResult undo = records({"undo", "1"});
  EXPECT_EQ(undo.exitStatus, 1);
  EXPECT_EQ(undo.err, "quorvan-records: cannot undo change 1: history.txt: change 2 (at byte " +
                          std::to_string(second) + ") is damaged\n");
  ProcessResult check = records({"check"});
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_NE(check.out.find("history.txt: change 2 (at byte " + std::to_string(second) + ") is damaged\n"),
            std::string::npos)
      << check.out;
  // None of the commands above, the refused undo and the check included, repaired or cut the
  // damaged file.
  EXPECT_EQ(readFile(folder.file("history.txt")), history);

  // A later change, whatever a cut leaves of it, never cuts what comes
  // after the damage: an add whose mark a cut lost is settled as made.
  program("1\nS0009\nHistory 9\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  std::string now = readFile(folder.file("history.txt"));
  // Removes the 53 bytes of the add's mark, as in the test of the reading commands.
  now.resize(now.size() - (4 + 8 + 33 + 8));
  writeFile(folder.file("history.txt"), now);
  // This step makes no change of its own: the listing goes straight from 4, the add, to 5, the
  // edit.
  program("4\nHistory 9\n\n\n");
  ASSERT_EQ(records({"edit", "--record", "1", "--set", "class=11"}).exitStatus, 0);
  listed = records({"history", "--format=csv", "--fields=change,operation"});
  // The add keeps number 4 because its record is in data.txt. An add that never reached data.txt
  // is removed instead, and its number is used again. Change 2 stays left out throughout.
  EXPECT_EQ(listed.out, "Change,Operation\r\n1,import\r\n3,modify\r\n4,add\r\n5,edit\r\n");
}

// Undo puts back only a backup the register made, as it made it.
TEST_F(History, AnUndoOfARestorePutsBackOnlyItsOwnBackupAsItWasMade) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  const std::string before = data();
  writeFile(folder.file("saved.txt"), bytesOf(numbered(7)) + bytesOf(numbered(8)));
  ASSERT_EQ(records({"restore", "saved.txt"}).exitStatus, 0);
  std::string backup;
  // The restore made the only backup in the folder, so the loop ends with its name whatever the
  // order of the entries.
  for (const auto& e : std::filesystem::directory_iterator(folder.file("backups"))) backup = e.path().filename();
  ASSERT_FALSE(backup.empty());
  const std::string path = folder.file("backups/" + backup);
  const std::string name = "backups/" + backup;
  const std::string restored = data();
  struct Case {
    const char* label;
    // Damages the backup in one way. It runs after the loop has put the good one back, so each
    // case has exactly one fault.
    std::function<void()> spoil;
    std::string why;
  } cases[] = {
      // Another register of the same size in its place.
      {"changed", [&] { writeFile(path, bytesOf(numbered(3)) + bytesOf(numbered(4))); }, "was changed since it was made"},
      {"missing", [&] { std::remove(path.c_str()); }, "is missing"},
      {"writable by others", [&] { ASSERT_EQ(chmod(path.c_str(), 0606), 0); },
       "is not the user's own: " + name + " is writable by other users"},
  };
  for (const Case& c : cases) {
    writeFile(path, before);
    // The mode is set apart from the content because rewriting a file that exists does not reset
    // its permissions, and after the "missing" case the file is created anew.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    c.spoil();
    ProcessResult undo = records({"undo"});
    EXPECT_EQ(undo.exitStatus, 1) << c.label;
    EXPECT_EQ(undo.err, "quorvan-records: cannot undo change 2: its backup " + name + " " + c.why + "\n") << c.label;
    EXPECT_EQ(data(), restored) << c.label;
  }
  // The backup has been deleted and written again by now, yet the undo accepts it. It is judged by
  // its content and its permissions, not by being the very same file.
  writeFile(path, before);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ProcessResult undo = records({"undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(data(), before);
}

// A history.txt of the operator's own, of any size, is never rewritten:
// every change refuses naming it, the program's modify before its form.
TEST_F(History, AHistoryTxtThatIsNoHistoryIsNeverRewrittenAndEveryChangeRefuses) {
  const std::string refusal = "history.txt is not a quorvan history; move it out of the register's folder";
  // One text is 9 bytes long and the other 41, so that both a very short file and a longer one are
  // tried.
  for (const std::string& notes : {std::string("my notes\n"), std::string(40, 'n') + "\n"}) {
    SCOPED_TRACE(notes.size());
    writeFile(folder.file("data.txt"), bytesOf(numbered(1)));
    writeFile(folder.file("history.txt"), notes);
    writeFile(folder.file("in.csv"), kHeader + csvRow(2));
    // The session still ends normally: the refusal is a message on the screen, and program()
    // expects exit status 0 as usual.
    ProcessResult add = program("1\nS0004\nHistory 4\n10\nCS\nMain\nh@x\n1\n2\nn\n");
    EXPECT_NE(add.out.find("Record not saved: " + refusal), std::string::npos);
    // Modify says so as soon as the record is found, before the form.
    ProcessResult modify = program("2\nHistory 1\n\n");
    EXPECT_NE(modify.out.find("Record not saved: " + refusal), std::string::npos);
    EXPECT_EQ(modify.out.find("Enter The Information Below"), std::string::npos);
    ProcessResult del = program("3\nHistory 1\n\n");
    EXPECT_NE(del.out.find("Records not deleted: " + refusal), std::string::npos);
    // The tool's commands refuse with status 1, undo among them, since an undo writes to the
    // history as well.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"import", "in.csv"}, {"delete", "--record", "1"},
          {"edit", "--record", "1", "--set", "class=9"}, {"undo"}}) {
      ProcessResult r = records(args);
      EXPECT_EQ(r.exitStatus, 1) << args[0];
      EXPECT_NE(r.err.find(refusal), std::string::npos) << args[0] << ": " << r.err;
    }
    // Checked after all the refused commands together, so neither file may have been touched by
    // any of them.
    EXPECT_EQ(readFile(folder.file("history.txt")), notes);
    EXPECT_EQ(data(), bytesOf(numbered(1)));
  }
}

}  // namespace
}  // namespace quorvan::testing
