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

#include "settings/login_settings.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;
const std::string kLogin = "\nann\nsecret\n\n";
const std::string kHeader = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";

studentRecord numbered(int n) {
  return makeRecord("S000" + std::to_string(n), "History " + std::to_string(n), "10", "CS", "Main", "h@x", "1", "2");
}

std::string csvRow(int n) {
  return "S000" + std::to_string(n) + ",History " + std::to_string(n) + ",10,CS,Main,h@x,1,2\r\n";
}

std::string systemUser() {
  const passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : std::to_string(geteuid());
}

class History : public ::testing::Test {
 public:
  void SetUp() override {
    writeFile(folder.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
  }
  ProcessResult program(const std::string& ops) {
    ProcessResult r = runPiped({kQuorvan}, folder.path(), kLogin + ops + "5\n", {.skipPauses = true});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r;
  }
  ProcessResult records(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kRecords};
    argv.insert(argv.end(), args.begin(), args.end());
    return runPiped(argv, folder.path(), "");
  }
  std::string data() const { return readFile(folder.file("data.txt")); }
  // The newest backup's name in the register's folder, or "".
  std::string newestBackup() const {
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
    for (size_t end; (end = r.out.find("\r\n", at)) != std::string::npos; at = end + 2) {
      std::string line = r.out.substr(at, end - at);
      if (at == 0) {
        EXPECT_EQ(line, "Change,Time,User,Operation,Records,Summary");
        continue;
      }
      const size_t first = line.find(',');
      const size_t second = line.find(',', first + 1);
      out += line.substr(0, first) + line.substr(second) + "\n";
    }
    return out;
  }
  TempFolder folder;
};

TEST_F(History, EachOperationIsRecordedAndUndoneToTheByte) {
  const std::string three = bytesOf(numbered(1)) + bytesOf(numbered(2)) + bytesOf(numbered(3));
  writeFile(folder.file("saved.txt"), bytesOf(numbered(7)));
  writeFile(folder.file("new.csv"), kHeader + csvRow(8) + csvRow(9));
  const std::string tool = systemUser();
  struct Case {
    const char* label;
    std::function<void(History&)> change;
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
    std::remove(folder.file("history.txt").c_str());
    writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
    std::remove(folder.file("data.txt").c_str());
    ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
    ASSERT_EQ(data(), three);
    c.change(*this);
    EXPECT_NE(data(), three);
    const std::string listed = rows();
    EXPECT_EQ(listed.substr(0, listed.find('\n') + 1), "1," + tool + ",import,3,3 records\n");
    EXPECT_EQ(listed.substr(listed.find('\n') + 1, c.row.size()), c.row);
    ProcessResult undo = records({"undo"});
    EXPECT_EQ(undo.exitStatus, 0) << undo.err;
    EXPECT_NE(undo.out.find("undid change 2 (" + std::string(c.label) + ")"), std::string::npos) << undo.out;
    EXPECT_EQ(data(), three);
    EXPECT_NE(rows().find("3," + tool + ",undo,"), std::string::npos);
    EXPECT_FALSE(exists(folder.file("temp.txt")));
    EXPECT_FALSE(exists(folder.file("journal.txt")));
  }
}

TEST_F(History, AnUndoSaysWhatCameBackAndCanItselfBeUndone) {
  program("1\nS0000\nHistory 0\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  writeFile(folder.file("two.csv"), kHeader + csvRow(1) + csvRow(2));
  ASSERT_EQ(records({"import", "two.csv"}).exitStatus, 0);
  const std::string before = data();
  program("3\nHistory 2\n\n");
  ProcessResult undo = records({"undo", "3"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "undid change 3 (delete): record 3 S0002 \"History 2\" is back\n");
  EXPECT_EQ(data(), before);
  ProcessResult again = records({"undo", "3"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.err, "quorvan-records: cannot undo change 3: it was undone by change 4\n");
  // The undo undone deletes the record again.
  undo = records({"undo", "4"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "undid change 4 (undo): record 3 S0002 \"History 2\" is gone\n");
  EXPECT_EQ(data(), bytesOf(numbered(0)) + bytesOf(numbered(1)));
}

TEST_F(History, ARecordChangedSinceIsNotUndoneAndNothingChanges) {
  writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
  ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
  program("2\nHistory 2\n\n\n12\n\n\n\n\n1\n2\n\n");
  const std::string now = data();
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
  program("2\nHistory 2\n\n\n12\n\n\n\n\n1\n99\n\n");
  ProcessResult show = records({"history", "--show", "2"});
  EXPECT_EQ(show.exitStatus, 0) << show.err;
  EXPECT_NE(show.out.find("change 2 (modify) by ann at "), std::string::npos) << show.out;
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
  ProcessResult missing = records({"history", "--show", "9"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "quorvan-records: there is no change 9 in history.txt\n");

  ProcessResult byId = records({"history", "--id", "S0002", "--format=jsonl"});
  EXPECT_EQ(byId.exitStatus, 0) << byId.err;
  EXPECT_EQ(std::count(byId.out.begin(), byId.out.end(), '\n'), 2) << byId.out;
  ProcessResult last = records({"history", "--last", "1", "--format=json"});
  EXPECT_TRUE(last.out.starts_with("[\n{\"change\":2,")) << last.out;
  ProcessResult future = records({"history", "--since", "2999-01-01"});
  EXPECT_EQ(future.out, "Change,Time,User,Operation,Records,Summary\r\n");
  ProcessResult badDate = records({"history", "--since", "yesterday"});
  EXPECT_EQ(badDate.exitStatus, 2);
}

TEST_F(History, ALongNameTypedAsItWasEnteredSelectsTheChangesOfItsRecord) {
  // 37 bytes, stored as its first 29.
  const std::string typed = "M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhreathnach";
  program("1\nM1\n" + typed + "\n10\nCS\nMain\nm@x\n7\n555\ny\nB2\nBob Ray\n11\nEE\nHill\nb@x\n8\n666\nn\n" +
          "3\n" + typed + "\n\n");
  EXPECT_EQ(data(), bytesOf(makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "b@x", "8", "666")));
  // The change's number, then the summary.
  auto selected = [&](const std::string& name) {
    ProcessResult r = records({"history", "--name", name, "--fields=change,summary", "--format=csv"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
  };
  const std::string maire = "M1 \"\"M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhr\"\"";
  EXPECT_EQ(selected(typed), "Change,Summary\r\n1,\"" + maire + "\"\r\n3,\"" + maire + "\"\r\n");
  EXPECT_EQ(selected(typed.substr(0, 30)), selected(typed));
  EXPECT_EQ(selected("Bob Ray" + std::string(40, 'x')), "Change,Summary\r\n");
}

// --last is read from the end of the history back: whatever else selects
// the changes, it lists the newest N of the full listing, small entries and
// one larger than a block alike.
TEST_F(History, LastListsTheNewestOfWhatTheFullListingSelects) {
  int next = 1;
  for (int change = 1; change <= 9; ++change) {
    std::string csv = kHeader;
    const int rows = change == 4 ? 3000 : change % 3 + 1;
    for (int i = 0; i < rows; ++i) csv += csvRow(next++);
    writeFile(folder.file("in.csv"), csv);
    ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
    if (change % 2 == 0) program("2\nHistory 1\n\nHistory 1\n" + std::to_string(change) + "\nCS\nMain\nh@x\n1\n2\n\n");
  }
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at + 1));
    return out;
  };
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
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--fields=summary,change"}, "Summary,Change\r\n\"S0001 \"\"History 1\"\"\",1\r\n"},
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
  auto overwriteRecord2 = [](History& h) {
    // In place: the same file, of the same size.
    const std::string other = bytesOf(numbered(5));
    const int fd = ::open(h.folder.file("data.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, other.data(), 200, 200), 200);
    ::close(fd);
  };
  auto appendOne = [](History& h) {
    const std::string bytes = h.data();
    const int fd = ::open(h.folder.file("data.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), 200), 200);
    ::close(fd);
  };
  auto anotherFile = [](History& h) {
    writeFile(h.folder.file("other.txt"), h.data());
    ASSERT_EQ(::rename(h.folder.file("other.txt").c_str(), h.folder.file("data.txt").c_str()), 0);
  };
  auto cutBackup = [](History& h) {
    const std::string backup = h.newestBackup();
    ASSERT_FALSE(backup.empty());
    ASSERT_EQ(::truncate(h.folder.file(backup).c_str(), 200), 0);
  };
  const struct {
    const char* label;
    std::function<void(History&)> change;   // change 2
    std::function<void(History&)> outside;  // then, outside the history
    std::string reason;                     // the refusal, or its start
    bool namesBackup;
  } cases[] = {
      {"a modify, its record rewritten", [](History& h) { h.program("2\nHistory 2\n\n\n12\n\n\n\n\n1\n2\n\n"); },
       overwriteRecord2, "cannot undo change 2: record 2 is not as change 2 left it", false},
      {"an import, a record of it rewritten", [](History& h) { EXPECT_EQ(h.records({"import", "new.csv"}).exitStatus, 0); },
       [](History& h) {
         const int fd = ::open(h.folder.file("data.txt").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::string other = bytesOf(numbered(5));
         ASSERT_EQ(::pwrite(fd, other.data(), 200, 800), 200);
         ::close(fd);
       },
       "cannot undo change 2: record 5 is not as change 2 left it", false},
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
    std::filesystem::remove_all(folder.file("backups"));
    writeFile(folder.file("in.csv"), kHeader + csvRow(1) + csvRow(2) + csvRow(3));
    ASSERT_EQ(records({"import", "in.csv"}).exitStatus, 0);
    c.change(*this);
    c.outside(*this);
    const std::string before = data();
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
  ProcessResult none = records({"history", "--forget-before", "2000-01-01"});
  EXPECT_EQ(none.out, "0 changes forgotten, 2 kept\n");
  ProcessResult forget = records({"history", "--forget-before", "2999-01-01"});
  EXPECT_EQ(forget.exitStatus, 0) << forget.err;
  EXPECT_EQ(forget.out, "2 changes forgotten, 0 kept\n");
  EXPECT_EQ(readFile(folder.file("history.txt")).find("History"), std::string::npos);
  EXPECT_EQ(rows(), "");
  EXPECT_FALSE(exists(folder.file("temp.txt")));
  // The register works as before, and the history goes on from change 3.
  program("1\nS0005\nHistory 5\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  EXPECT_EQ(rows(), "3,ann,add,1,\"S0005 \"\"History 5\"\"\"\n");
  EXPECT_EQ(records({"undo", "1"}).err, "quorvan-records: cannot undo change 1: there is no change 1 in history.txt\n");
}

TEST_F(History, ARegisterWithoutAHistoryWorksAsBeforeAndStartsOneWithItsNextChange) {
  writeFile(folder.file("data.txt"), bytesOf(numbered(1)));
  ProcessResult empty = records({"history"});
  EXPECT_EQ(empty.exitStatus, 0);
  EXPECT_EQ(empty.out, "Change,Time,User,Operation,Records,Summary\r\n");
  EXPECT_EQ(records({"undo"}).err, "quorvan-records: nothing to undo: history.txt holds no changes\n");
  program("3\nHistory 1\n\n");
  EXPECT_EQ(data(), "");
  EXPECT_EQ(rows(), "1,ann,delete,1,\"S0001 \"\"History 1\"\"\"\n");
  struct stat st {};
  ASSERT_EQ(stat(folder.file("history.txt").c_str(), &st), 0);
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
  ProcessResult check = records({"check"});
  EXPECT_EQ(check.exitStatus, 0) << check.err;
  EXPECT_NE(check.out.find("change 2 never reached data.txt; it was removed from history.txt\n"), std::string::npos)
      << check.out;
  EXPECT_EQ(rows().find("2,"), std::string::npos);
  check = records({"check"});
  EXPECT_EQ(check.out.find("history"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace quorvan::testing
