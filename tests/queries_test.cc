// The queries and bulk changes of a school year through the real binary:
// --where for find, list, export and stats, every condition at once, case
// and accents ignored unless asked; and edit --where --set, one change for
// every record chosen, listed first by its dry run, undone as one, refused
// whole when a value does not fit.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

// Runs the records tool on a register of five small records and compares its exact output, exit
// status and the bytes of data.txt. SetUp writes the records and keeps the same bytes in bytes_,
// the baseline that shows whether a run changed anything. The query tests and the refused edits
// must leave that baseline as it is; the edit test moves away from it in two changes and returns
// by undoing them, the later one first, so its steps depend on their order.
class Queries : public ::testing::Test {
 protected:
  void SetUp() override {
    // kRecords is a member with an initializer and so is ready before SetUp runs; bytes_ starts
    // empty and gets the records in file order.
    for (const studentRecord& r : kRecords) bytes_ += bytesOf(r);
    writeFile(folder.file("data.txt"), bytes_);
  }
  ProcessResult records(std::vector<std::string> args) {
    args.insert(args.begin(), QUORVAN_RECORDS_BINARY);
    // LC_ALL=C fixes the locale, so the sort order and the texts do not depend on the machine that
    // runs the tests.
    return runPiped(args, folder.path(), "", RunOptions{.environment = {"LC_ALL=C", "COLUMNS="}});
  }
  std::string data() const { return readFile(folder.file("data.txt")); }

  // The records differ just where the conditions need it: A1 and E5 share class and branch except
  // for case, B2 shares only the class, C3 only the branch, and D4 has no class. The accents of E5
  // test the folding.
  const std::vector<studentRecord> kRecords = {
      makeRecord("A1", "Ann Lee", "7A", "Science", "", "", "1"),
      makeRecord("B2", "Bo Ray", "7A", "Arts", "", "", "2"),
      makeRecord("C3", "Cy Dee", "8A", "Science", "", "", "3"),
      makeRecord("D4", "Di Fox", "", "Science", "", "", "4"),
      makeRecord("E5", "Siobh\xc3\xa1n M\xc3\xbcller", "7a", "science", "", "", "5"),
  };
  std::string bytes_;
  TempFolder folder;
};

// find and list put the record number first; export leaves that column out, so its cases spell out
// their own header.
const std::string kHeader = "Record,ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";
const std::string kAnn = "1,A1,Ann Lee,7A,Science,,,1,\r\n";
const std::string kBo = "2,B2,Bo Ray,7A,Arts,,,2,\r\n";
const std::string kCy = "3,C3,Cy Dee,8A,Science,,,3,\r\n";
const std::string kDi = "4,D4,Di Fox,,Science,,,4,\r\n";
const std::string kSiobhan = "5,E5,Siobh\xc3\xa1n M\xc3\xbcller,7a,science,,,5,\r\n";

TEST_F(Queries, WhereChoosesTheRecordsOfFindListExportAndStatsEveryConditionAtOnce) {
  // The first case keeps A1 (7A, Science) and E5 (7a, science): B2 fails on its branch, C3 and D4
  // on their class. Conditions ignore case, but stats still counts each spelling by itself, so
  // four records chosen by branch=Science are reported as Science 3 and science 1.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      // "7A students of Science": the whole field, case ignored.
      {{"find", "--where", "class=7A", "--where=branch=Science"}, kHeader + kAnn + kSiobhan},
      {{"find", "--where=class=7a", "--where=branch=science", "--case-sensitive"}, kHeader + kSiobhan},
      {{"find", "--where=class=7", "--where=branch=Science"}, kHeader},  // a part of a field is not the field
      // An empty TEXT: the field is empty.
      {{"find", "--where=class="}, kHeader + kDi},
      {{"find", "--where=class=", "--where=branch=Arts"}, kHeader},
      // Accents ignored as well as case, in --where and in TEXT.
      {{"find", "--where=name=SIOBHAN MULLER"}, kHeader + kSiobhan},
      {{"find", "muller"}, kHeader + kSiobhan},
      {{"find", "--case-sensitive", "Muller"}, kHeader},
      {{"find", "--field=name", "siobh\xc3\xa1n"}, kHeader + kSiobhan},
      // TEXT and conditions together.
      {{"find", "--where=class=7A", "--field=name", "o"}, kHeader + kBo + kSiobhan},
      {{"list", "--where=branch=science"}, kHeader + kAnn + kCy + kDi + kSiobhan},
      {{"list", "--where=class=7A", "--sort=name", "--fields=id"}, "Record,ID\r\n1,A1\r\n2,B2\r\n5,E5\r\n"},
      {{"export", "--where=branch=Arts"},
       "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\nB2,Bo Ray,7A,Arts,,,2,\r\n"},
      {{"export", "--where=class=8A", "--format=jsonl", "--fields=id,name"}, "{\"id\":\"C3\",\"fullName\":\"Cy Dee\"}\n"},
      {{"stats", "--where=branch=Science"},
       "Group,Value,Records\r\nAll,,4\r\nClass,,1\r\nClass,7A,1\r\nClass,7a,1\r\nClass,8A,1\r\nBranch,Science,3\r\n"
       "Branch,science,1\r\n"},
      {{"stats", "--where=class=9Z", "--format=json"}, "{\"records\":0,\"classes\":{},\"branches\":{}}\n"},
  };
  for (const auto& [args, expected] : cases) {
    ProcessResult r = records(args);
    // A query that matches nothing is no failure: it exits with 0 and prints the header alone, or
    // zero counts.
    EXPECT_EQ(r.exitStatus, 0) << args[1] << r.err;
    EXPECT_EQ(r.out, expected) << args[0] << " " << args[1];
  }
  // A printed page says what was chosen.
  ProcessResult page = records({"find", "--where=class=7A", "--where=branch=", "--format=html"});
  // The literal is split after \x9C because a hex escape takes in all hex digits that follow, and
  // "7A" would become part of it. An empty TEXT is worded as "Branch empty".
  EXPECT_NE(page.out.find("0 records with Class \xE2\x80\x9C" "7A\xE2\x80\x9D and Branch empty \xC2\xB7 in the order"), std::string::npos)
      << page.out;
  EXPECT_EQ(data(), bytes_);
}

TEST_F(Queries, AWhereThatIsNotFieldEqualsTextIsAUsageError) {
  const std::string more = "\nTry 'quorvan-records --help' for more information.\n";
  const std::string takes =
      "--where takes FIELD=TEXT, FIELD one of id, name, class, branch, address, email, roll, phone; not ";
  // A usage error exits with 2 and points to --help, unlike a refused change, which exits with 1.
  // The text at fault is quoted with its control bytes escaped, so the escape byte comes back as
  // the four characters \x1b.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"find", "--where=colour=red"}, "quorvan-records: find: " + takes + "'colour=red'" + more},
      {{"list", "--where", "class"}, "quorvan-records: list: " + takes + "'class'" + more},
      {{"stats", "--where=\x1b[2J"}, "quorvan-records: stats: " + takes + "'\\x1b[2J'" + more},
      {{"export", "--where"}, "quorvan-records: export: option '--where' needs a value" + more},
      {{"find", "--field=name"}, "quorvan-records: find takes one TEXT to look for" + more},
      {{"find", "--where=class=7A", "--exact"},
       "quorvan-records: find: --field and --exact go with a TEXT to look for" + more},
      {{"edit", "--where=class=7A", "--id=A1", "--set=class=8A"},
       "quorvan-records: edit: choose the records with --where, or one with --record N or --id ID, not both" + more},
      {{"edit", "--where=class=7A"}, "quorvan-records: edit: say what to change with --set FIELD=VALUE" + more},
  };
  for (const auto& [args, err] : cases) {
    ProcessResult r = records(args);
    EXPECT_EQ(r.exitStatus, 2) << args[1];
    EXPECT_EQ(r.out, "") << args[1];
    EXPECT_EQ(r.err, err);
  }
  EXPECT_EQ(data(), bytes_);
}

TEST_F(Queries, EditWhereChangesEveryMatchInOneChangeThatIsUndoneAsOne) {
  // The dry run and the real edit must print these same lines and differ only in the last one. Old
  // values appear as stored, so E5 shows "7a".
  const std::string lines =
      "record 1 A1 \"Ann Lee\": Class \"7A\" -> \"8A\"\n"
      "record 2 B2 \"Bo Ray\": Class \"7A\" -> \"8A\"\n"
      "record 5 E5 \"Siobh\xc3\xa1n M\xc3\xbcller\": Class \"7a\" -> \"8A\"\n";
  ProcessResult dry = records({"edit", "--where=class=7A", "--set=class=8A", "--dry-run"});
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  EXPECT_EQ(dry.out, lines + "3 records would change\n");
  EXPECT_EQ(data(), bytes_);
  EXPECT_FALSE(std::filesystem::exists(folder.file("history.txt")));

  // The year's end: every 7A moves to 8A.
  ProcessResult moved = records({"edit", "--where=class=7A", "--set=class=8A"});
  EXPECT_EQ(moved.exitStatus, 0) << moved.err;
  EXPECT_EQ(moved.out, lines + "3 records changed\n");
  std::string after;
  for (studentRecord r : kRecords) {
    // Builds the expected file independently of the tool: only the class of the matching copies is
    // replaced, so comparing whole files also proves the other fields and the order unchanged.
    if (fieldText(r.className) == "7A" || fieldText(r.className) == "7a") storeField(r.className, "8A");
    after += bytesOf(r);
  }
  EXPECT_EQ(data(), after);
  EXPECT_FALSE(std::filesystem::exists(folder.file("journal.txt")));
  ProcessResult history = records({"history", "--fields=change,operation,records,summary"});
  // Three records changed by one command make one entry, which is what lets a single undo take
  // them all back.
  EXPECT_EQ(history.out, "Change,Operation,Records,Summary\r\n1,edit,3,3 records\r\n");
  ProcessResult show = records({"history", "--show=1"});
  for (const char* record : {"record 1, changed:", "record 2, changed:", "record 5, changed:"})
    EXPECT_NE(show.out.find(record), std::string::npos) << show.out;

  // Two fields at once, and records that already hold the values are
  // counted but not changed.
  ProcessResult science = records({"edit", "--where=branch=science", "--set=class=8A", "--set", "roll=9"});
  EXPECT_EQ(science.exitStatus, 0) << science.err;
  EXPECT_EQ(science.out,
            "record 1 A1 \"Ann Lee\": Roll No. \"1\" -> \"9\"\n"
            "record 3 C3 \"Cy Dee\": Roll No. \"3\" -> \"9\"\n"
            "record 4 D4 \"Di Fox\": Class \"\" -> \"8A\", Roll No. \"4\" -> \"9\"\n"
            "record 5 E5 \"Siobh\xc3\xa1n M\xc3\xbcller\": Roll No. \"5\" -> \"9\"\n"
            "4 records changed\n");
  // All four records matched hold roll 9 by now. As a dry run this adds no entry to the history,
  // so the next undo still finds change 2 as the latest.
  ProcessResult again = records({"edit", "--where=roll=9", "--set=roll=9", "--dry-run"});
  EXPECT_EQ(again.out, "0 records would change, 4 already as asked\n");

  ProcessResult undo = records({"undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "undid change 2 (edit): 4 records are as they were before\n");
  // Undoing change 2 leads back to the state after the first edit, not to the start; undoing
  // change 1 then restores the baseline.
  EXPECT_EQ(data(), after);
  ASSERT_EQ(records({"undo", "1"}).exitStatus, 0);
  EXPECT_EQ(data(), bytes_);

  ProcessResult none = records({"edit", "--where=class=9Z", "--set=class=10A"});
  // An edit that matches no record is a failure with status 1, whereas a find that matches none
  // succeeds.
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_EQ(none.err, "quorvan-records: nothing changed: no record matches\n");
  EXPECT_EQ(data(), bytes_);
}

TEST_F(Queries, EditWhereRefusesAValueThatDoesNotFitItsFieldAndChangesNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"class=10A-Science", "Class \"10A-Science\" is 11 bytes, more than its 9"},
      {"id=S12345678901234", "ID \"S12345678901234\" is 15 bytes, more than its 14"},
      {"roll=0 7", "Roll No. holds a blank"},
      {"name= Ann", "a Full Name with a leading or trailing blank"},
      {"branch=a\x1b[2Jb", "Branch holds the control byte \\x1b"},
  };
  for (const auto& [set, fault] : cases) {
    // The second value is no dry run but a further condition, which narrows the real edit to
    // record 1. Each fault is thus tried once as a dry run over three records and once as a real
    // edit.
    for (const char* dry : {"--dry-run", "--where=roll=1"}) {
      // The address would fit by itself; it goes along to show that one bad value stops the good
      // one too.
      ProcessResult r = records({"edit", "--where=class=7A", "--set=address=Hall 2", "--set=" + set, dry});
      EXPECT_EQ(r.exitStatus, 1) << set;
      EXPECT_EQ(r.out, "") << set;
      EXPECT_EQ(r.err, "quorvan-records: nothing changed: " + fault + "\n");
    }
  }
  EXPECT_EQ(data(), bytes_);
  EXPECT_FALSE(std::filesystem::exists(folder.file("history.txt")));
}

}  // namespace
}  // namespace quorvan::testing
