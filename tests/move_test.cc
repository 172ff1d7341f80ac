// quorvan-records move through the real binary against a real PostgreSQL
// server (support/postgres_server.h): a register made by every kind of
// change goes into the database and comes back byte for byte; what cannot
// move whole is refused with nothing moved; and a server stopped at points
// of a move leaves the register where it was. Each test keeps to schemas of
// its own.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/register_tables.h"
#include "database/transaction.h"
#include "files/posix_file_system.h"
#include "register/data_file.h"
#include "register/checksum.h"
#include "register/fields.h"
#include "register/history_format.h"
#include "register/register_change.h"
#include "settings/login_settings.h"
#include "store/record_columns.h"
#include "changes/register_move.h"
#include "support/fakes.h"
#include "support/fault_file_system.h"
#include "support/postgres_server.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;
// The four lines a session needs before the main menu: Enter at the opening pause, the user name,
// the password, and Enter at the pause after the login. The name and password must match the
// login.conf that SetUp writes.
const std::string kLogin = "\nann\nsecret\n\n";
const std::string kHeader = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";

// Started at the first call and shared by every test of the process, so what one test leaves in
// the database is there for the next. That is why a test must not reuse another's schema.
PostgresServer& server() {
  static std::unique_ptr<PostgresServer> shared = PostgresServer::start();
  return *shared;
}

// The test's own sessions are told from the move's by their name.
Connection connect() {
  // The sessions of the programs under test show up as 'quorvan'. The polls of pg_stat_activity
  // below count by that name, so the test's own sessions must carry another one.
  Result<Connection> c = Connection::open(server().conninfo() + " application_name=movetest");
  if (!c.ok()) throw std::runtime_error(c.status().reason());
  return std::move(*c);
}

// Gives the single value of a query as PostgreSQL's text: a boolean is "t" or "f", a count is "2".
// An error, no row or more than one value throws, which fails the test instead of passing for an
// empty answer.
std::string one(Connection& c, const std::string& sql, std::initializer_list<Parameter> parameters = {}) {
  Result<QueryResult> r = c.run(sql, parameters);
  if (!r.ok()) throw std::runtime_error(sql + ": " + r.status().reason());
  if (r->rows() != 1 || r->columns() != 1) throw std::runtime_error(sql + ": not one value");
  return std::string(r->text(0, 0));
}

// A schema no test of this run took before, so a repeated test starts afresh.
std::string freshSchema(const std::string& stem) {
  // One counter serves all stems, so the numbers run on across tests: went_home_1 may be followed
  // by waited_2.
  static int taken = 0;
  return stem + "_" + std::to_string(++taken);
}

// to_regclass gives NULL for a name that does not exist, where a plain query would fail, so this
// also works when the schema itself is missing. Either table alone counts as a register: false
// means that neither is there.
bool holdsRegister(Connection& c, const std::string& schema) {
  return one(c, "SELECT to_regclass($1) IS NOT NULL OR to_regclass($2) IS NOT NULL",
             {schema + ".records", schema + ".history"}) == "t";
}

// Fills the eight columns of kHeader in order. Nothing is quoted, so an ID or name with a comma or
// a quote would break the row.
std::string csvRow(std::string_view id, std::string_view name) {
  return std::string(id) + "," + std::string(name) + ",10,CS,Main,h@x,1,2\r\n";
}

// The files of a register's folder and what is in backups/, by name.
std::map<std::string, std::string> contents(const std::string& folder) {
  // The keys are paths relative to the folder, such as "backups/" and a file name. Only regular
  // files are entered: an empty backups/ leaves no trace here, and a test that cares must look for
  // it itself.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] = readFile(entry.path().string());
  return files;
}

// Gives each test a folder of its own with a login, while the server stays shared. A test builds a
// register in the folder with the real programs, names a schema in database.conf, moves the
// register, and then compares bytes in the folder and rows in the database.
class Move : public ::testing::Test {
 public:
  void SetUp() override {
    writeFile(folder.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
  }
  // Runs one session of the interactive program: the login, the given keys, then 5 to leave. The
  // keys must end back at the main menu, or the 5 is taken as an answer to some other prompt.
  ProcessResult program(const std::string& ops) {
    ProcessResult r = runPiped({kQuorvan}, folder.path(), kLogin + ops + "5\n", {.skipPauses = true});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r;
  }
  // Leaves the exit status to the caller, since many tests expect a refusal. Use ok() for a step
  // that has to succeed.
  ProcessResult records(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kRecords};
    argv.insert(argv.end(), args.begin(), args.end());
    return runPiped(argv, folder.path(), "");
  }
  // ASSERT_EQ returns from this helper only: the failure is recorded, but the test that called it
  // runs on.
  void ok(const std::vector<std::string>& args) {
    const ProcessResult r = records(args);
    ASSERT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
  }
  // Call this after the folder's register is built. From then on the programs run in this folder
  // work on the database, and changes to the folder's own files are refused.
  void nameDatabase(const std::string& schema) {
    writeFile(folder.file("database.conf"), "connection = " + server().conninfo() + "\nschema = " + schema + "\n");
  }
  // A few plain records, one change.
  void smallRegister() {
    // Leaves two records, 400 bytes of data.txt, and one history entry, the import. Tests count on
    // from there: the next change is number 2.
    writeFile(folder.file("in.csv"), kHeader + csvRow("S1", "Ann") + csvRow("S2", "Ben"));
    ok({"import", "in.csv"});
    std::remove(folder.file("in.csv").c_str());
  }
  std::string data() const { return readFile(folder.file("data.txt")); }
  std::string history() const { return readFile(folder.file("history.txt")); }
  TempFolder folder;
};

TEST_F(Move, ARegisterOfEveryKindOfChangeGoesIntoTheDatabaseAndComesBackByteForByte) {
  // Every operation the history knows, through the programs that make them.
  writeFile(folder.file("in.csv"), kHeader + csvRow("S0001", "Zoë Ångström") + csvRow("S0002", "History 2") +
                                       csvRow("S0003", "José Núñez"));
  ok({"import", "in.csv"});
  // The keys are the menu choice, the eight fields in the order of kHeader, and n to the offer to
  // add another.
  program("1\nS0004\nHistory 4\n10\nCS\nMain\nh@x\n1\n2\nn\n");  // add
  program("2\nHistory 2\n\n\n11\n\n\n\n\n1\n2\n\n");               // modify
  program("3\nHistory 4\n\n");                                     // delete
  ok({"edit", "--record", "1", "--set", "class=11B"});
  // The replacement keeps S0001 and drops the rest, so the register is now S0001, S0005 and S0008.
  writeFile(folder.file("new.csv"), kHeader + csvRow("S0001", "Zoë Ångström") + csvRow("S0005", "History 5") +
                                        csvRow("S0008", "Forgotten Eight"));
  ok({"import", "--replace", "new.csv"});
  writeFile(folder.file("saved.txt"), bytesOf(makeRecord("S0007", "Saved Seven")));
  ok({"restore", "saved.txt"});
  // Takes back the restore just before it, so the three records of the replacement stand again.
  // The forget then removes S0008, which leaves two, and the two appends below make four.
  ok({"undo"});
  ok({"forget", "--id", "S0008"});
  // Records an earlier version left: bytes past a field's zero (not even
  // UTF-8: they are no text), and an ID without its zero.
  PosixFileSystem fs(folder.path());
  // Writes an image straight into the register, for bytes no form or CSV could bring in. The
  // change object ends with each call, so the next call can open the register again.
  auto append = [&](const studentRecord& image) {
    Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kAppend, "tester");
    ASSERT_TRUE(change.ok()) << change.status().reason();
    ASSERT_TRUE(change->appendOne(Operation::kAdd, image).durable());
  };
  studentRecord leftover = makeRecord("S0010", "Left Over", "9");
  char* bytes = reinterpret_cast<char*>(&leftover);
  // "Left Over" takes bytes 0 to 8 of the field and its zero is byte 9, so bytes 12 and 13 lie
  // behind the end of the text. No UTF-8 text contains the byte 0xff.
  bytes[kFullNameField.offset + 12] = 'x';
  bytes[kFullNameField.offset + 13] = '\xff';
  append(leftover);
  studentRecord full = makeRecord("", "No Zero");
  // Fills the whole width of the ID and leaves no room for a zero. The check below prints it as
  // fifteen Z.
  std::memset(reinterpret_cast<char*>(&full) + kIdField.offset, 'Z', kIdField.width);
  append(full);
  for (const char* scratch : {"in.csv", "new.csv", "saved.txt"}) std::remove(folder.file(scratch).c_str());

  // Taken before database.conf exists, while the programs still read the folder. Everything that
  // comes back later is compared with these copies.
  const std::string data0 = data(), history0 = history();
  const ProcessResult listed0 = records({"history", "--format=csv"});
  ASSERT_EQ(listed0.exitStatus, 0) << listed0.err;
  const ProcessResult checked0 = records({"check"});
  // The record is the fourth, and three records of 200 bytes stand before it: offset 600.
  ASSERT_NE(checked0.out.find("record 4 (offset 600, ID \"ZZZZZZZZZZZZZZZ\"): ID has no terminating zero"),
            std::string::npos)
      << checked0.out;
  const uint64_t count = data0.size() / kRecordSize;
  ASSERT_EQ(count, 4u);

  nameDatabase("trip");
  const ProcessResult in = records({"move", "--to-database"});
  ASSERT_EQ(in.exitStatus, 0) << in.err;
  EXPECT_EQ(in.err, "");
  EXPECT_FALSE(exists(folder.file("data.txt")));
  EXPECT_FALSE(exists(folder.file("history.txt")));
  std::string movedData, movedHistory;
  // The end of each backup's name is chosen during the move, so the files are found by the start
  // of their names.
  for (const auto& [name, content] : contents(folder.path())) {
    if (name.starts_with("backups/data.txt.moved-")) movedData = name;
    if (name.starts_with("backups/history.txt.moved-")) movedHistory = name;
  }
  ASSERT_FALSE(movedData.empty());
  ASSERT_FALSE(movedHistory.empty());
  EXPECT_EQ(readFile(folder.file(movedData)), data0);
  EXPECT_EQ(readFile(folder.file(movedHistory)), history0);
  EXPECT_EQ(in.out, "moved 4 records and 11 history entries into the database at " + server().socketFolder() +
                        " port 5432, schema trip\nhistory.txt moved to " + movedHistory + "\ndata.txt moved to " +
                        movedData + "\n");

  // What other tools read: one row a record, one a change.
  Connection c = connect();
  EXPECT_EQ(one(c, "SELECT string_agg(full_name, '|' ORDER BY place) FROM trip.records"),
            "Zoë Ångström|History 5|Left Over|No Zero");
  // The image is kept only where the columns alone could not give the 200 bytes back: record 3 has
  // bytes behind a zero and record 4 lacks one. For records 1 and 2 it is NULL. Each item of the
  // answer is the place joined to that test.
  EXPECT_EQ(one(c, "SELECT string_agg(place::text || (image IS NULL)::text, ' ' ORDER BY place) FROM trip.records"),
            "1true 2true 3false 4false");
  EXPECT_EQ(one(c, "SELECT string_agg(change || ' ' || operation, ', ' ORDER BY change) FROM trip.history"),
            "1 import, 2 add, 3 modify, 4 delete, 5 edit, 6 replace, 7 restore, 8 undo, 9 forget, 10 add, 11 add");
  // All eleven were made during this test, so this catches a time that was stored in the wrong
  // unit or zone.
  EXPECT_EQ(one(c, "SELECT count(*) FROM trip.history WHERE made > now() - interval '1 hour'"), "11");

  const ProcessResult out = records({"move", "--to-folder"});
  ASSERT_EQ(out.exitStatus, 0) << out.err;
  EXPECT_EQ(out.out, "moved 4 records and 11 history entries from the database at " + server().socketFolder() +
                         " port 5432, schema trip, into data.txt and history.txt\n"
                         "database.conf renamed to database.conf.moved; the schema's tables are left as they were, marked as moved out\n");
  EXPECT_EQ(data(), data0);
  EXPECT_EQ(history(), history0);
  EXPECT_FALSE(exists(folder.file("database.conf")));
  EXPECT_TRUE(exists(folder.file("database.conf.moved")));
  EXPECT_FALSE(exists(folder.file("temp.txt")));
  const ProcessResult listed1 = records({"history", "--format=csv"});
  EXPECT_EQ(listed1.out, listed0.out);
  // check finds what it found before: the ID without its zero.
  const ProcessResult checked = records({"check"});
  EXPECT_EQ(checked.out, checked0.out);
  EXPECT_EQ(checked.exitStatus, checked0.exitStatus);
  // The folder takes changes again, numbered on from the history.
  program("1\nS0012\nBack Home\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  // The history came back with 11 entries, so the new one must be 12. The line break and the comma
  // tie the match to a row's first column; a 12 in another column does not count.
  EXPECT_NE(records({"history", "--format=csv"}).out.find("\r\n12,"), std::string::npos);
}

// Changes made in the database come back with the register: the history
// goes on where the folder's left off, and the folder settles it as its own.
TEST_F(Move, ChangesMadeInTheDatabaseComeBackToTheFolder) {
  smallRegister();
  ok({"edit", "--record", "2", "--set", "class=12"});
  const std::string data0 = data(), history0 = history();
  nameDatabase("worked_on");
  ok({"move", "--to-database"});
  // database.conf names the schema by now, so this add goes to the tables and the folder has no
  // data.txt to take it.
  program("1\nS3\nCy Dee\n10\nCS\nMain\nh@x\n1\n2\nn\n");  // add, in the database
  Connection c = connect();
  EXPECT_EQ(one(c, "SELECT string_agg(change || ' ' || operation, ', ' ORDER BY change) FROM worked_on.history"),
            "1 import, 2 edit, 3 add");
  ok({"move", "--to-folder"});
  EXPECT_EQ(data(), data0 + bytesOf(makeRecord("S3", "Cy Dee", "10", "CS", "Main", "h@x", "1", "2")));
  // The two old entries keep their bytes and the entry for the add follows them, so only the start
  // can be compared.
  EXPECT_TRUE(history().starts_with(history0));
  const ProcessResult checked = records({"check"});
  EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
  const ProcessResult listed = records({"history", "--format=csv"});
  EXPECT_NE(listed.out.find("\r\n3,"), std::string::npos) << listed.out;
  // The folder's next change follows the database's.
  ok({"undo"});
  // The undo works from the entry that was made in the database: it takes S3 out again, and the
  // two records from before the move remain.
  EXPECT_EQ(data(), data0);
}

TEST_F(Move, AHistoryHeaderOfForgottenChangesAndARegisterWithoutHistoryComeBackAsTheyWere) {
  smallRegister();
  ok({"edit", "--record", "1", "--set", "class=12"});
  // Every change forgotten: the header alone says where the numbers go on.
  ok({"history", "--forget-before=2999-01-01"});
  const std::string data0 = data(), history0 = history();
  // A header with no entry after it is 33 bytes long; the damaged history further down finds its
  // first entry at that same offset.
  ASSERT_EQ(history0.size(), 33u);
  nameDatabase("forgotten");
  ok({"move", "--to-database"});
  ok({"move", "--to-folder"});
  EXPECT_EQ(data(), data0);
  EXPECT_EQ(history(), history0);

  // Now the same records with no history at all. A second schema is needed, because the first
  // still holds its tables, marked as moved out.
  std::remove(folder.file("history.txt").c_str());
  nameDatabase("no_history");
  const ProcessResult in = records({"move", "--to-database"});
  ASSERT_EQ(in.exitStatus, 0) << in.err;
  EXPECT_NE(in.out.find("moved 2 records and 0 history entries"), std::string::npos) << in.out;
  const ProcessResult out = records({"move", "--to-folder"});
  ASSERT_EQ(out.exitStatus, 0) << out.err;
  // The message ends after data.txt, with no word of a history.txt, and none may be made: an empty
  // one would not be what the folder had before.
  EXPECT_NE(out.out.find("into data.txt\n"), std::string::npos) << out.out;
  EXPECT_EQ(data(), data0);
  EXPECT_FALSE(exists(folder.file("history.txt")));
}

// A program that chose the folder before the move into the database never
// makes a fresh data.txt there after it: every writer of the folder refuses
// while database.conf names a database, the move's own open only with it.
TEST_F(Move, AFolderThatNamesADatabaseTakesNoChangeFromAProgramThatChoseItBefore) {
  smallRegister();
  // A terminal session lets the test stop between two keys. With piped input the whole form would
  // be read without a moment at which the move could be run.
  PtyProcess session({kQuorvan}, folder.path(), {.skipPauses = true});
  for (const auto& [prompt, keys] : std::vector<std::pair<std::string, std::string>>{
           {"Press Enter to continue......", "\n"}, {"Username: ", "ann\n"}, {"Password: ", "secret\n"},
           {"Press Enter to continue...", "\n"}, {"Choose options:[1/2/3/4/5]:", "1\n"}, {"Enter ID        :  ", "S3\n"},
           {"Full Name       :  ", "Cy Dee\n"}, {"Class           :  ", "10\n"}, {"Branch          :  ", "CS\n"},
           {"Address         :  ", "Main\n"}, {"Email Address   :  ", "h@x\n"}, {"Roll No.        :  ", "1\n"}}) {
    // Each key waits for its prompt, so the program has surely logged in and chosen the folder by
    // the time the register moves.
    ASSERT_TRUE(session.waitForPrompt(prompt)) << session.screen();
    session.type(keys);
  }
  ASSERT_TRUE(session.waitForPrompt("Phone No.       :  ")) << session.screen();
  // The form is typed; the register moves before the Enter that saves it.
  const std::string schema = freshSchema("left_behind");
  nameDatabase(schema);
  ok({"move", "--to-database"});
  ASSERT_FALSE(exists(folder.file("data.txt")));
  // The message is looked for only in what the screen gains after this point, which is the answer
  // to the last Enter.
  const size_t mark = session.screen().size();
  session.type("2\n");
  ASSERT_TRUE(session.waitForPrompt("Do you want to add more?(Y/N)")) << session.screen();
  EXPECT_NE(session.screen().find("Record not saved: the register is kept in the database database.conf names: "
                                  "start the program again",
                                  mark),
            std::string::npos)
      << session.screen().substr(mark);
  session.type("n\n");
  ASSERT_TRUE(session.waitForPrompt("Choose options:[1/2/3/4/5]:"));
  session.type("5\n");
  session.wait();
  EXPECT_FALSE(exists(folder.file("data.txt")));
  EXPECT_FALSE(exists(folder.file("history.txt")));
  Connection c = connect();
  EXPECT_EQ(one(c, "SELECT count(*) FROM " + schema + ".records"), "2");
  EXPECT_EQ(one(c, "SELECT count(*) FROM " + schema + ".history"), "1");

  // Every use a workbench command opens the folder with, whether or not it
  // would make data.txt: refused, nothing made.
  PosixFileSystem fs(folder.path());
  // kReplace is tried with and without leave to create data.txt. The refusal must come first
  // either way, or the file would be there afterwards.
  for (const auto& [use, create] : std::vector<std::pair<RegisterUse, bool>>{
           {RegisterUse::kAppend, true}, {RegisterUse::kChangeInPlace, false}, {RegisterUse::kReplace, true},
           {RegisterUse::kReplace, false}}) {
    SCOPED_TRACE(static_cast<int>(use));
    Result<RegisterChange> change = RegisterChange::open(fs, use, "tester", create);
    ASSERT_FALSE(change.ok());
    EXPECT_TRUE(change.status().is(ErrorKind::kConflict));
    EXPECT_EQ(change.status().reason(),
              "the register is kept in the database database.conf names: start the program again");
    EXPECT_FALSE(exists(folder.file("data.txt")));
  }
  // The move's own open holds the lock only while database.conf is there.
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("S1", "Ann")));
  ASSERT_TRUE(RegisterChange::openForMove(fs, "tester").ok());
  std::remove(folder.file("database.conf").c_str());
  Result<RegisterChange> moving = RegisterChange::openForMove(fs, "tester");
  ASSERT_FALSE(moving.ok());
  EXPECT_TRUE(moving.status().is(ErrorKind::kConflict));
  EXPECT_EQ(moving.status().reason(), "database.conf was moved meanwhile");
  // With database.conf gone the rule turns round: the ordinary open succeeds, where the move's own
  // has just been refused.
  EXPECT_TRUE(RegisterChange::open(fs, RegisterUse::kAppend, "tester").ok());
}

// Another office's folder still names the database after the register went
// back to this folder: its changes are refused, its readers still read, and
// neither a second move back nor a move into the schema makes a second copy.
TEST_F(Move, ARegisterMovedBackToAFolderTakesNoChangeInTheDatabase) {
  smallRegister();
  const std::string schema = freshSchema("went_home");
  nameDatabase(schema);
  ok({"move", "--to-database"});
  // A second folder with the same login and the same schema. It stands for another user of the
  // database whom the move back does not reach: only the database.conf of the folder that made the
  // move is renamed.
  TempFolder office;
  writeFile(office.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
  writeFile(office.file("database.conf"), "connection = " + server().conninfo() + "\nschema = " + schema + "\n");
  ok({"move", "--to-folder"});
  const std::string data0 = data(), history0 = history();
  Connection c = connect();
  // This row is what the office's programs go by; their own folder tells them nothing about the
  // move.
  EXPECT_EQ(one(c, "SELECT count(*) FROM " + schema + ".moved_out"), "1");

  const std::string refusal =
      "the register was moved out of the database into a folder (quorvan-records move --to-folder): ";
  const ProcessResult added = runPiped({kQuorvan}, office.path(), kLogin + "1\nS3\nCy Dee\n10\nCS\nMain\nh@x\n1\n2\nn\n5\n",
                                       {.skipPauses = true});
  EXPECT_NE(added.out.find("Record not saved: " + refusal), std::string::npos) << added.out;
  // modify says so right after the name, before the form is typed.
  const ProcessResult modified = runPiped({kQuorvan}, office.path(), kLogin + "2\nBen\n\n5\n", {.skipPauses = true});
  EXPECT_NE(modified.out.find("\t\t\t\t\tRecord not saved: " + refusal), std::string::npos) << modified.out;
  // The old record is shown before the form, so its absence proves that the refusal came ahead of
  // both.
  EXPECT_EQ(modified.out.find("Old Record"), std::string::npos) << modified.out;
  const ProcessResult edited = runPiped({kRecords, "edit", "--record", "1", "--set", "class=9"}, office.path(), "");
  EXPECT_EQ(edited.exitStatus, 1);
  EXPECT_NE(edited.err.find(refusal), std::string::npos) << edited.err;
  // Still the counts smallRegister made: the add, the modify and the edit have left no row behind.
  EXPECT_EQ(one(c, "SELECT count(*) FROM " + schema + ".history"), "1");
  EXPECT_EQ(one(c, "SELECT count(*) FROM " + schema + ".records"), "2");
  const ProcessResult listed = runPiped({kRecords, "list"}, office.path(), "");
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_NE(listed.out.find("Ben"), std::string::npos) << listed.out;
  // The last two characters of the refusal, its colon and space, are cut off because this notice
  // goes on with other words. A reader gets it on the error output and still exits with 0.
  EXPECT_EQ(listed.err, "quorvan-records: " + refusal.substr(0, refusal.size() - 2) + ": this is its copy as it was then\n");

  const ProcessResult again = runPiped({kRecords, "move", "--to-folder"}, office.path(), "");
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.err, "quorvan-records: nothing moved: " + refusal +
                           "work on it there, in the folder whose database.conf became database.conf.moved\n");
  EXPECT_FALSE(exists(office.file("data.txt")));
  // Names the schema for the first folder again, so that a move into it can be tried. The folder
  // has its data.txt, and it is the marked schema that refuses.
  std::rename(folder.file("database.conf.moved").c_str(), folder.file("database.conf").c_str());
  const ProcessResult into = records({"move", "--to-database"});
  EXPECT_EQ(into.exitStatus, 1);
  EXPECT_NE(into.err.find("the schema " + schema + " already holds a register, moved out into a folder: drop it "
                          "first (DROP SCHEMA " + schema + " CASCADE in psql) or name another schema"),
            std::string::npos)
      << into.err;
  EXPECT_EQ(data(), data0);
  EXPECT_EQ(history(), history0);
}

// A change that waited for the register's lock while the move back ran gets
// it only after the move's commit: it finds the mark and changes nothing.
TEST_F(Move, AChangeThatWaitedForAMoveBackIsRefused) {
  smallRegister();
  const std::string schema = freshSchema("waited");
  nameDatabase(schema);
  ok({"move", "--to-database"});
  TempFolder office;
  writeFile(office.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
  writeFile(office.file("database.conf"), "connection = " + server().conninfo() + "\nschema = " + schema + "\n");
  // Holds the very lock that the programs take, by the same key. An advisory lock of a session
  // lasts until it is released or the session ends, so everyone who wants the register queues up
  // behind this one.
  Connection holder = connect();
  const std::string key = std::to_string(registerLockKey(schema));
  ASSERT_TRUE(holder.run("SELECT pg_advisory_lock($1::bigint)", {key}).ok());
  Connection watcher = connect();
  // Polls until exactly n sessions of the programs wait for a lock, and gives false once kPatience
  // has run out. The count is compared as text, hence "1" and "2".
  auto waiting = [&](const char* n) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (one(watcher, "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quorvan' "
                       "AND wait_event_type = 'Lock'") == n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ProcessResult moved, added;
  std::thread move([&] { moved = records({"move", "--to-folder"}); });
  // The add is started only after the move is seen waiting. The lock then goes to the move first,
  // and the add gets it when the move has committed.
  const bool moveWaits = waiting("1");
  std::thread add([&] {
    added = runPiped({kQuorvan}, office.path(), kLogin + "1\nS3\nCy Dee\n10\nCS\nMain\nh@x\n1\n2\nn\n5\n",
                     {.skipPauses = true});
  });
  const bool bothWait = moveWaits && waiting("2");
  ASSERT_TRUE(holder.run("SELECT pg_advisory_unlock($1::bigint)", {key}).ok());
  move.join();
  add.join();
  // Asserted only after both joins: returning while a thread can still be joined would end the
  // whole test program.
  ASSERT_TRUE(bothWait);
  EXPECT_EQ(moved.exitStatus, 0) << moved.err;
  EXPECT_NE(added.out.find("Record not saved: the register was moved out of the database into a folder"),
            std::string::npos)
      << added.out;
  Connection c = connect();
  EXPECT_EQ(one(c, "SELECT count(*) FROM " + schema + ".records"), "2");
  EXPECT_EQ(one(c, "SELECT count(*) FROM " + schema + ".history"), "1");
  EXPECT_EQ(data().size(), 2 * kRecordSize);
}

// The database numbers its changes on from the history's header, as the
// folder does, when every change before the move was forgotten.
TEST_F(Move, TheDatabaseNumbersOnFromAHistoryWhoseChangesWereForgotten) {
  smallRegister();
  ok({"edit", "--record", "1", "--set", "class=12"});
  ok({"history", "--forget-before=2999-01-01"});
  const std::string schema = freshSchema("numbered_on");
  nameDatabase(schema);
  ok({"move", "--to-database"});
  program("1\nS3\nCy Dee\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  Connection c = connect();
  // The import was 1 and the edit 2, both forgotten, so the add is 3. A count started from the
  // empty table would give 1.
  EXPECT_EQ(one(c, "SELECT string_agg(change::text, ',' ORDER BY change) FROM " + schema + ".history"), "3");
  ok({"move", "--to-folder"});
  const ProcessResult checked = records({"check"});
  EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
  program("1\nS4\nDee Eve\n10\nCS\nMain\nh@x\n1\n2\nn\n");
  const ProcessResult listed = records({"history", "--format=csv"});
  EXPECT_NE(listed.out.find("\r\n3,"), std::string::npos) << listed.out;
  // The folder goes on after the database's 3. Changes 1 and 2 stay forgotten on the way back,
  // which the next line checks for the first.
  EXPECT_NE(listed.out.find("\r\n4,"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("\r\n1,"), std::string::npos) << listed.out;
}

// Appends the low bytes of v, lowest first, whatever the byte order of the machine: put(out, 3, 2)
// adds 03 00.
void put(std::string& out, uint64_t v, int bytes = 8) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// An entry of the earlier version's history, as it wrote them.
std::string earlierEntry(uint64_t number, Operation op, Applied applied, uint64_t sizeBefore, uint64_t sizeAfter,
                         const ChangeItem& item) {
  std::string head = "QVCH";
  // Holds the place of the head's length, which is known only when the head is complete and is
  // filled in below.
  put(head, 0, 4);
  put(head, number);
  put(head, 1798107300 + number);
  head.push_back(static_cast<char>(op));
  head.push_back(static_cast<char>(applied));
  put(head, 0);
  head.push_back(1);
  put(head, 2049);
  put(head, 77);
  put(head, sizeBefore);
  // The user's name goes in as a two-byte length and then its letters: 03 00 and "ann".
  put(head, 3, 2);
  head += "ann";
  put(head, 0, 2);
  // The length counts the checksum that is still to come: 66 bytes so far and 8 more make 74. It
  // has to be in place before the checksum is taken, because the checksum covers it too.
  const size_t length = head.size() + 8;
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  put(head, checksumOf(head));
  std::string entry = head;
  entry.push_back(static_cast<char>(item.kind));
  put(entry, item.number);
  // An added record brings only its image after the change, a deleted one only the image before, a
  // changed one both.
  if (item.hasBefore()) entry += bytesOf(item.before);
  if (item.hasAfter()) entry += bytesOf(item.after);
  entry.push_back('E');
  put(entry, 1);
  entry.push_back(1);
  put(entry, 2049);
  put(entry, 77);
  put(entry, sizeAfter);
  // The entry's full size, counting this field and the checksum behind it, 8 bytes each. The
  // checksum then covers everything before itself, head and images included.
  put(entry, entry.size() + 16);
  put(entry, checksumOf(entry));
  return entry;
}

// What a cut or an earlier version left is settled first, as by any change,
// and the settled register moves.
TEST_F(Move, AHistoryOfTheEarlierVersionAndACutEntryAreSettledBeforeTheMove) {
  const studentRecord ann = makeRecord("A1", "Ann Lee"), bob = makeRecord("B2", "Bob Ray"),
                      rob = makeRecord("B2", "Rob Ray");
  std::string earlier = "QUORVAN HISTORY1\n";
  put(earlier, 1);
  put(earlier, checksumOf(earlier));
  // The sizes tell the story of data.txt: 200 bytes with Ann alone, 400 once Bob is appended, and
  // still 400 after the modify in place. The data.txt written below is the state after both.
  earlier += earlierEntry(1, Operation::kAdd, Applied::kAppended, 200, 400, {ItemKind::kInserted, 2, {}, bob});
  earlier += earlierEntry(2, Operation::kModify, Applied::kInPlace, 400, 400, {ItemKind::kChanged, 2, bob, rob});
  writeFile(folder.file("data.txt"), bytesOf(ann) + bytesOf(rob));
  writeFile(folder.file("history.txt"), earlier);
  nameDatabase("earlier");
  const ProcessResult in = records({"move", "--to-database"});
  ASSERT_EQ(in.exitStatus, 0) << in.err;
  EXPECT_NE(in.out.find("moved 2 records and 2 history entries"), std::string::npos) << in.out;
  Connection c = connect();
  EXPECT_EQ(one(c, "SELECT string_agg(change || ' ' || operation, ', ' ORDER BY change) FROM earlier.history"),
            "1 add, 2 modify");
  ok({"move", "--to-folder"});
  EXPECT_EQ(data(), bytesOf(ann) + bytesOf(rob));
  EXPECT_TRUE(history().starts_with(kHistoryHeader));
  const ProcessResult shown = records({"history", "--show=2"});
  EXPECT_NE(shown.out.find("Rob Ray"), std::string::npos) << shown.out << shown.err;

  // An add cut before data.txt took it: its entry goes, and is not moved.
  const std::string settled = history();
  std::remove(folder.file("database.conf.moved").c_str());
  PosixFileSystem fs(folder.path());
  {
    // The block ends the change before data.txt is overwritten underneath it, and before the move
    // needs the register's lock.
    Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kAppend, "tester");
    ASSERT_TRUE(change.ok());
    ASSERT_TRUE(change->appendOne(Operation::kAdd, makeRecord("C3", "Cy Dee")).durable());
  }
  // Puts data.txt back to its two records while history.txt keeps the entry for the third. That is
  // how a cut between the two writes would leave them.
  writeFile(folder.file("data.txt"), bytesOf(ann) + bytesOf(rob));
  nameDatabase("cut");
  const ProcessResult cut = records({"move", "--to-database"});
  ASSERT_EQ(cut.exitStatus, 0) << cut.err;
  EXPECT_NE(cut.out.find("moved 2 records and 2 history entries"), std::string::npos) << cut.out;
  ok({"move", "--to-folder"});
  // Byte for byte the history from before the cut add: the entry without its record was dropped
  // and did not travel through the database.
  EXPECT_EQ(history(), settled);
}

TEST_F(Move, WhatCannotMoveWholeIsRefusedWithNothingMoved) {
  {
    Connection c = connect();
    // Tables without a single row are enough: a schema counts as taken by what it holds, not by
    // how many records are in it.
    ASSERT_TRUE(registerTablesIn("taken").create(c).ok());
  }
  struct Case {
    const char* label;
    std::string schema;
    // Runs on a fresh small register before database.conf is written, so it can still change the
    // folder with the ordinary programs.
    std::function<void(Move&)> spoil;
    std::string err;
  } cases[] = {
      {"a field that is not UTF-8", "latin1",
       [](Move& m) {
         // The byte \xe9 is é in Latin-1, but before a space it is not valid UTF-8. The message
         // counts from one: C, a and f are bytes 1 to 3, so the bad one is byte 4.
         PosixFileSystem fs(m.folder.path());
         ASSERT_TRUE(appendRecord(fs, makeRecord("S3", "Caf\xe9 Noir")).ok());
       },
       "quorvan-records: nothing moved: record 3: the Full Name is not UTF-8 text (byte 4); a register in "
       "PostgreSQL holds UTF-8 text only\n"},
      {"a schema that holds a register", "taken", [](Move&) {},
       "quorvan-records: nothing moved: the schema taken already holds a register\n"},
      {"a damaged history", "damaged",
       [](Move& m) {
         // A second entry, so that the damaged one is not the last in the file, where an
         // unreadable rest could be taken for a cut.
         m.ok({"edit", "--record", "2", "--set", "class=12"});
         std::string h = m.history();
         // Inside the first entry's end: its head still names it.
         uint64_t length = 0;
         // The first entry starts at byte 33, behind the header, and its length is read four bytes
         // further on, at byte 37.
         std::memcpy(&length, h.data() + 33 + 4, sizeof length);
         // Turns one bit 30 bytes before the entry's end. Its length is untouched, so the place
         // where the next entry starts can still be worked out.
         h[33 + length - 30] ^= 1;
         writeFile(m.folder.file("history.txt"), h);
       },
       "quorvan-records: nothing moved: history.txt is damaged (change 1 (at byte 33) cannot be read): run "
       "quorvan-records check\n"},
      {"a partial record", "partial",
       [](Move& m) { writeFile(m.folder.file("data.txt"), m.data() + std::string(50, 'p')); },
       "quorvan-records: nothing moved: data.txt ends in a partial record of 50 bytes, which the database cannot "
       "hold: run quorvan-records check\n"},
      {"no database.conf", "", [](Move&) {},
       "quorvan-records: nothing moved: no database.conf in the register's folder: write one naming the database "
       "first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the case before left. database.conf has to go before the register is built
    // again, or the import would go to the database it names.
    for (const char* name : {"data.txt", "history.txt", "database.conf"}) std::remove(folder.file(name).c_str());
    std::filesystem::remove_all(folder.file("backups"));
    // The folder's own register, spoiled, and then the database named.
    smallRegister();
    c.spoil(*this);
    if (!c.schema.empty()) nameDatabase(c.schema);
    // Taken with database.conf already in place, so that the comparison after the refusal covers
    // that file too.
    const auto before = contents(folder.path());
    const ProcessResult r = records({"move", "--to-database"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    auto after = contents(folder.path());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(exists(folder.file("backups")));
    // The taken schema is left out because it holds the tables created at the top of this test.
    if (!c.schema.empty() && c.schema != "taken") {
      Connection db = connect();
      EXPECT_FALSE(holdsRegister(db, c.schema));
    }
  }

  // Back to a folder that holds a register already, or from a schema that
  // holds none.
  nameDatabase("taken");
  for (const char* name : {"data.txt", "history.txt"}) std::remove(folder.file(name).c_str());
  // Even an empty history.txt counts as being in the way; the move back must not overwrite a file
  // it did not write.
  writeFile(folder.file("history.txt"), "");
  ProcessResult r = records({"move", "--to-folder"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "quorvan-records: nothing moved: history.txt is in the register's folder already: move it out of the "
            "way first\n");
  std::remove(folder.file("history.txt").c_str());
  nameDatabase("nothing_here");
  r = records({"move", "--to-folder"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "quorvan-records: nothing moved: the schema nothing_here holds no register\n");
  EXPECT_TRUE(exists(folder.file("database.conf")));
  EXPECT_FALSE(exists(folder.file("data.txt")));
  // A standby takes no change, and a move back holds the register's lock.
  {
    // The standby is a read-only copy of the server, with the same schema. The move back needs to
    // write to the database, to leave its mark, and so it is refused before data.txt appears.
    const std::unique_ptr<PostgresServer> standby = server().startStandby();
    writeFile(folder.file("database.conf"), "connection = " + standby->conninfo() + "\nschema = taken\n");
    r = records({"move", "--to-folder"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_TRUE(r.err.starts_with("quorvan-records: nothing moved: the database is read-only")) << r.err;
    EXPECT_FALSE(exists(folder.file("data.txt")));
  }
  // Exit status 2 is for a command line that makes no sense, no direction or both; 1 is for a move
  // that was refused.
  EXPECT_EQ(records({"move"}).exitStatus, 2);
  EXPECT_EQ(records({"move", "--to-folder", "--to-database"}).exitStatus, 2);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro when it builds with the address sanitizer, whose own memory would exceed
// the limit set in the next test.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Neither way holds the register: 300,000 records (60 MB) move under a
// limit on the program's data far below that.
TEST_F(Move, ARegisterMovesBothWaysInBoundedMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  std::string block;
  {
    std::ofstream data(folder.file("data.txt"), std::ios::binary);
    for (int i = 0; i < 300000; ++i) {
      const std::string n = std::to_string(i);
      block += bytesOf(makeRecord("S" + n, "Student " + n, "10", "CS", n + " Main Street", "s" + n + "@x", n, "555"));
      // Written in pieces of about 1 MiB to keep the 300,000 records from becoming as many small
      // writes. The last piece, below that size, is written after the loop.
      if (block.size() >= (1 << 20)) {
        data << block;
        block.clear();
      }
    }
    data << block;
  }
  ok({"edit", "--record", "7", "--set", "class=12"});
  const std::string data0 = data(), history0 = history();
  nameDatabase("bounded");
  const auto limited = [](const char* direction) {
    // 16 << 20 is 16,777,216 bytes, against 60,000,000 bytes of records. prlimit sets the limit
    // and then runs the program in its own place, so the status that comes back is the move's.
    return std::vector<std::string>{"/usr/bin/prlimit", "--data=" + std::to_string(16 << 20), kRecords, "move",
                                    direction};
  };
  const ProcessResult in = runPiped(limited("--to-database"), folder.path(), "");
  ASSERT_EQ(in.exitStatus, 0) << in.err;
  const ProcessResult out = runPiped(limited("--to-folder"), folder.path(), "");
  ASSERT_EQ(out.exitStatus, 0) << out.err;
  // Compared as a plain truth value: EXPECT_EQ would print both strings on a failure, 60 MB each.
  EXPECT_TRUE(data() == data0);
  EXPECT_EQ(history(), history0);
}

// A failed call of the file system anywhere in a move: not made, the
// register is where it was, whole; made, the step that failed is named.
TEST_F(Move, AFailedCallAnywhereLeavesTheRegisterWhereItWasOrSaysWhatIsLeft) {
  smallRegister();
  ok({"edit", "--record", "2", "--set", "class=12"});
  // Made in advance, because a round that puts the files back does not remove the folder.
  // Otherwise later rounds could start from a different state than the first.
  ASSERT_EQ(::mkdir(folder.file("backups").c_str(), 0700), 0);
  const auto folder0 = contents(folder.path());
  const std::string data0 = data(), history0 = history();
  Connection c = connect();
  bool finished = false;
  int refused = 0, unfinished = 0;
  std::string schema;
  // Round n lets the nth file system call fail. When a round ends without the fault having been
  // reached, the move makes fewer than n calls: it ran without a failure, and every call has had
  // its turn.
  for (int n = 1; !finished; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    // Each round has a schema of its own, since a move that was made leaves its register there and
    // the next one would be refused.
    schema = "fault_" + std::to_string(n);
    nameDatabase(schema);
    const auto before = contents(folder.path());
    FaultyFileSystem fs(folder.path());
    fs.failCall(n);
    const MoveResult in = moveToDatabase(fs, {"tester", "20261225-101500"});
    finished = !fs.failed();
    if (!in.outcome.made()) {
      ++refused;
      EXPECT_EQ(contents(folder.path()), before);
      EXPECT_FALSE(holdsRegister(c, schema));
      continue;
    }
    // The move counts as made although a call failed, so the failure came after the commit: the
    // register is in the database and some step on the folder is left open.
    if (!finished) ++unfinished;
    EXPECT_TRUE(holdsRegister(c, schema));
    EXPECT_EQ(in.outcome.durable(), finished) << in.outcome.status().reason();
    // Whatever was not moved is where it was, whole.
    for (const auto& [name, moved] : {std::pair{"data.txt", in.dataMovedTo}, {"history.txt", in.historyMovedTo}}) {
      const std::string was = std::string(name) == "data.txt" ? data0 : history0;
      // An empty target means that the file was not moved, so it must be under its own name;
      // otherwise it is at the target. Either way its bytes are the old ones.
      EXPECT_EQ(readFile(folder.file(moved.empty() ? name : moved)), was) << name;
      if (!moved.empty()) {
        EXPECT_FALSE(exists(folder.file(name)));
      }
    }
    // Back for the next call.
    if (!in.dataMovedTo.empty()) std::rename(folder.file(in.dataMovedTo).c_str(), folder.file("data.txt").c_str());
    if (!in.historyMovedTo.empty())
      std::rename(folder.file(in.historyMovedTo).c_str(), folder.file("history.txt").c_str());
    // The first snapshot was taken before any database.conf was written, so that file is left out.
    // The rest must match, or the next round would not test the same move.
    auto now = contents(folder.path());
    now.erase("database.conf");
    ASSERT_EQ(now, folder0);
  }

  // Failures before the commit, and after it (a file not moved, a folder not synced).
  EXPECT_GT(refused, 10);
  EXPECT_GE(unfinished, 3);

  // Back to the folder, from the register the last move made.
  for (const char* name : {"data.txt", "history.txt"}) std::remove(folder.file(name).c_str());
  // What a refused move back must leave: the login and the database.conf that names the last
  // round's schema, with no register.
  const auto empty = contents(folder.path());
  finished = false;
  refused = unfinished = 0;
  for (int n = 1; !finished; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " back");
    FaultyFileSystem fs(folder.path());
    fs.failCall(n);
    const MoveResult out = moveToFolder(fs);
    finished = !fs.failed();
    // The database is marked moved out exactly when the folder took the register.
    const bool marked = one(c, "SELECT to_regclass($1) IS NOT NULL", {schema + ".moved_out"}) == "t";
    if (!out.outcome.made()) {
      ++refused;
      EXPECT_EQ(contents(folder.path()), empty);
      EXPECT_FALSE(marked);
      continue;
    }
    EXPECT_TRUE(marked);
    if (!finished) ++unfinished;
    EXPECT_EQ(out.outcome.durable(), finished) << out.outcome.status().reason();
    EXPECT_EQ(data(), data0);
    EXPECT_EQ(history(), history0);
    EXPECT_FALSE(exists(folder.file("database.conf")));
    // Stops before the clean-up below, which only prepares another round.
    if (finished) break;
    for (const char* name : {"data.txt", "history.txt"}) std::remove(folder.file(name).c_str());
    std::rename(folder.file("database.conf.moved").c_str(), folder.file("database.conf").c_str());
    // Without this the next round would find the register marked as moved out and be refused
    // before it reached the call it should fail.
    ASSERT_TRUE(c.run("DROP TABLE " + schema + ".moved_out").ok());
  }
  EXPECT_GT(refused, 10);
  EXPECT_EQ(unfinished, 2);  // the folder opened and synced after database.conf was renamed
}

// Waits until the move's session waits for a lock: it is then at a known
// point of its transaction.
bool moveWaitsForALock() {
  // Gives false when kPatience runs out instead of failing the test on the spot, so that the
  // caller can first end and join the thread that runs the move.
  Connection c = connect();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (one(c, "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quorvan' "
               "AND wait_event_type = 'Lock'") != "0")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The quorvan-records this test program started, by its process id.
pid_t childMove() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // A process may end while it is read.
    std::string stat(512, '\0');
    // Entries of /proc that are no process, such as /proc/meminfo, have no stat file below them
    // and are passed over here.
    const int fd = ::open((entry.path().string() + "/stat").c_str(), O_RDONLY);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, stat.data(), stat.size());
    ::close(fd);
    stat.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // Looks for the last parenthesis, because a process name may contain some of its own. The name
    // quorvan-records has 15 characters, just what Linux keeps of one, so it appears in full.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(quorvan-records)") == std::string::npos) continue;
    // "PID (NAME) STATE PPID ..."
    const std::string rest = stat.substr(close + 4);
    // Four characters behind the parenthesis, past the blank, the one-letter state and another
    // blank, stands the parent's id. Comparing it with this process leaves out a quorvan-records
    // that someone else runs on the machine.
    if (std::stol(rest.substr(0, rest.find(' '))) == getpid()) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// Waits until no session of a move is left on the server.
bool noMoveSessionLeft() {
  // A server session does not end at once with its program: it notices when it next uses the
  // connection. Until then its transaction may still be open, and a look at the tables would come
  // too early.
  Connection c = connect();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (one(c, "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quorvan'") == "0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(Move, AMoveKilledBeforeItsCommitLeavesNothingInTheDatabase) {
  smallRegister();
  ok({"edit", "--record", "1", "--set", "class=12"});
  nameDatabase("killed");
  const auto before = contents(folder.path());
  Connection holder = connect();
  // Committed at once, outside the transaction that follows, so the move finds the schema there
  // and goes on to its tables.
  ASSERT_TRUE(holder.run("CREATE SCHEMA killed").ok());
  ASSERT_TRUE(holder.run("BEGIN").ok());
  // Not committed, so when the move creates a table of the same name it has to wait for this
  // transaction to end. That stops it inside its own transaction, at a place the test can
  // recognise.
  ASSERT_TRUE(holder.run("CREATE TABLE killed.history_start (held int)").ok());
  ProcessResult moved;
  std::thread move([&] { moved = records({"move", "--to-database"}); });
  const bool waiting = moveWaitsForALock();
  const pid_t pid = childMove();
  // The check matters: childMove gives -1 when it finds nothing, and kill with -1 signals every
  // process this user may signal.
  if (pid > 0) ::kill(pid, SIGKILL);
  move.join();
  // The results are asserted only after the join, since leaving the test with the thread still
  // running would end the program.
  ASSERT_TRUE(waiting);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(moved.signal, SIGKILL);
  // Let go: the move's session goes on to find its program gone.
  ASSERT_TRUE(holder.run("ROLLBACK").ok());
  ASSERT_TRUE(noMoveSessionLeft());
  // The schema itself stays, as the test made it. What must be gone are the tables of the move,
  // whose transaction did not commit.
  EXPECT_FALSE(holdsRegister(holder, "killed"));
  EXPECT_EQ(contents(folder.path()), before);
  // And the move made again takes it all.
  const ProcessResult again = records({"move", "--to-database"});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_TRUE(holdsRegister(holder, "killed"));
}

// Two moves back at once: one writes the folder's files, the other, which
// waited for the register's lock, finds them there and leaves them alone.
TEST_F(Move, OfTwoMovesBackAtOnceOneMovesAndTheOtherFindsItDone) {
  smallRegister();
  ok({"edit", "--record", "2", "--set", "class=12"});
  const std::string data0 = data(), history0 = history();
  nameDatabase("twice");
  ok({"move", "--to-database"});
  Connection holder = connect();
  // Keeps both moves at the register's lock until each is seen waiting, so that they really
  // overlap and one does not finish before the other starts.
  ASSERT_TRUE(holder.run("SELECT pg_advisory_lock($1::bigint)", {std::to_string(registerLockKey("twice"))}).ok());
  ProcessResult first, second;
  std::thread one([&] { first = records({"move", "--to-folder"}); });
  std::thread two([&] { second = records({"move", "--to-folder"}); });
  Connection watcher = connect();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool bothWait = false;
  while (!bothWait && std::chrono::steady_clock::now() < deadline) {
    // The full name is needed because the thread called one hides the helper function inside this
    // test.
    bothWait = ::quorvan::testing::one(watcher, "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                                                "'quorvan' AND wait_event_type = 'Lock'") == "2";
    if (!bothWait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(holder.run("SELECT pg_advisory_unlock($1::bigint)", {std::to_string(registerLockKey("twice"))}).ok());
  one.join();
  two.join();
  ASSERT_TRUE(bothWait);
  // One must exit with 0 and the other with 1. Which of them gets the lock first is not fixed, so
  // the test asks for the sum and takes the message from the one that failed.
  EXPECT_EQ(first.exitStatus + second.exitStatus, 1) << first.err << second.err;
  const std::string refusal = first.exitStatus == 1 ? first.err : second.err;
  EXPECT_TRUE(refusal.starts_with("quorvan-records: nothing moved: ")) << refusal;
  EXPECT_EQ(data(), data0);
  EXPECT_EQ(history(), history0);
  EXPECT_TRUE(exists(folder.file("database.conf.moved")));
  // The move that found the files already there must not leave a half-written one of its own.
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

TEST_F(Move, AServerStoppedDuringAMoveLeavesTheRegisterWhereItWas) {
  // Enough records for several statements.
  std::string csv = kHeader;
  for (int i = 1; i <= 6000; ++i) csv += csvRow("S" + std::to_string(i), "Student " + std::to_string(i));
  writeFile(folder.file("in.csv"), csv);
  ok({"import", "in.csv"});
  std::remove(folder.file("in.csv").c_str());
  ok({"edit", "--record", "7", "--set", "class=12"});

  struct Case {
    const char* label;
    std::string schema;
    // What the test's own session holds, so that the move waits there.
    std::function<void(Connection&, const std::string&)> hold;
  } cases[] = {
      {"waiting for the register's lock", "stop_at_lock",
       [](Connection& c, const std::string& schema) {
         // A lock of the holder's session, not of a transaction. It vanishes when the server
         // stops, so nothing has to be released.
         ASSERT_TRUE(c.run("SELECT pg_advisory_lock($1::bigint)", {std::to_string(registerLockKey(schema))}).ok());
       }},
      {"every row sent, before the commit", "stop_at_end",
       [](Connection& c, const std::string& schema) {
         // The same hold as in the killed move: the schema is committed, the table in it is not,
         // and the move waits when it wants to create that table itself.
         ASSERT_TRUE(c.run("CREATE SCHEMA " + schema).ok());
         ASSERT_TRUE(c.run("BEGIN").ok());
         ASSERT_TRUE(c.run("CREATE TABLE " + schema + ".history_start (held int)").ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    nameDatabase(c.schema);
    const auto before = contents(folder.path());
    Connection holder = connect();
    c.hold(holder, c.schema);
    ProcessResult moved;
    std::thread move([&] { moved = records({"move", "--to-database"}); });
    const bool waiting = moveWaitsForALock();
    // An immediate stop drops all sessions without a clean shutdown, and the server recovers from
    // its log at the restart. What was not committed is gone, the holder's transaction as well as
    // the move's.
    server().stop("immediate");
    move.join();
    server().restart();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(moved.exitStatus, 1);
    EXPECT_TRUE(moved.err.starts_with("quorvan-records: nothing moved: ")) << moved.err;
    EXPECT_NE(moved.err.find("lost"), std::string::npos) << moved.err;
    EXPECT_EQ(contents(folder.path()), before);
    // The holder's connection broke with the stop, so the look at the schema needs a new one.
    Connection after = connect();
    EXPECT_FALSE(holdsRegister(after, c.schema));
  }

  // Back to the folder: stopped with history.txt written, the records not.
  nameDatabase("stop_on_way_back");
  ok({"move", "--to-database"});
  const auto before = contents(folder.path());
  Connection holder = connect();
  ASSERT_TRUE(holder.run("BEGIN").ok());
  // This lock conflicts even with a plain SELECT, so the move back can write history.txt but stops
  // when it starts to read the records.
  ASSERT_TRUE(holder.run("LOCK TABLE stop_on_way_back.records IN ACCESS EXCLUSIVE MODE").ok());
  ProcessResult moved;
  std::thread move([&] { moved = records({"move", "--to-folder"}); });
  const bool waiting = moveWaitsForALock();
  // Looked at while the move still waits. It shows that the stop comes with one of the two files
  // written, and the comparison below that this file is taken away again.
  const bool historyWritten = exists(folder.file("history.txt"));
  server().stop("immediate");
  move.join();
  server().restart();
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(historyWritten);
  EXPECT_EQ(moved.exitStatus, 1);
  EXPECT_TRUE(moved.err.starts_with("quorvan-records: nothing moved: ")) << moved.err;
  EXPECT_EQ(contents(folder.path()), before);
  // The same move succeeds once the server is back: the failed one left neither a mark in the
  // schema nor a file in the folder to stop it.
  const ProcessResult again = records({"move", "--to-folder"});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(data().size(), 6000u * kRecordSize);
}

}  // namespace
}  // namespace quorvan::testing
