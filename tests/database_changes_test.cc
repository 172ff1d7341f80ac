// The commands of quorvan-records that change a register, on a register in
// PostgreSQL, through the real binary against a real server: the same
// register in a folder and in a database (copied as `move` copies it), the
// same commands run on both at the same fixed time, and each must say the
// same, end with the same exit status and leave the same register: the
// rows turned back into data.txt, the history's rows into history.txt, the
// backups made alike.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/register_tables.h"
#include "database/transaction.h"
#include "register/history_format.h"
#include "store/record_columns.h"
#include "store/record_rows.h"
#include "changes/database_delete.h"
#include "changes/database_edit.h"
#include "changes/database_register.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "support/memory_limit.h"
#include "support/postgres_server.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

// The server starts on the first call and is then shared by every test in the process. Starting
// one for each test would be slow, so the tests keep apart by schema instead.
PostgresServer& server() {
  static std::unique_ptr<PostgresServer> shared = PostgresServer::start();
  return *shared;
}

// Each call opens a connection of its own. A failure is thrown, because an ASSERT cannot leave a
// function that returns a value.
Connection connect() {
  Result<Connection> c = Connection::open(server().conninfo());
  if (!c.ok()) throw std::runtime_error(c.status().reason());
  return std::move(*c);
}

// Each entry of a history.txt with its mark, as `move` puts it into a row.
struct EntryRow {
  ChangeHead head;
  // The entry exactly as it stands in history.txt, items included, so that joining the rows again
  // behind a header gives the file back byte for byte.
  std::string bytes;
};

// Walks the history with the program's own reader and cuts the bytes of each entry out by the
// reader's positions. A file that cannot be read to its end throws, so a test never starts from
// half a copy.
std::vector<EntryRow> entriesOf(const std::string& history) {
  // Serves reads from the string as a file would: a read that crosses the end is cut short, and
  // one at or past the end gets 0 bytes and still succeeds.
  ReadAt read = [&](char* buf, size_t n, uint64_t offset, size_t& got) {
    got = offset >= history.size() ? 0 : std::min<uint64_t>(n, history.size() - offset);
    std::memcpy(buf, history.data() + offset, got);
    return Status::Ok();
  };
  HistoryReader reader(read, history.size());
  if (!reader.start().ok()) throw std::runtime_error("history.txt cannot be read");
  std::vector<EntryRow> rows;
  for (;;) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    if (!head.ok()) throw std::runtime_error(head.status().reason());
    if (!head->has_value()) break;
    // Taken before the items are read, since reading them moves the reader on. An entry from byte
    // 40 to byte 100 gives substr(40, 60).
    const uint64_t start = reader.entryStart();
    // The items themselves are not wanted here. Reading them to the last brings position() to the
    // end of the entry, and without this loop the row would hold little more than the head.
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) throw std::runtime_error(item.status().reason());
      if (!item->has_value()) break;
    }
    rows.push_back({**head, history.substr(start, reader.position() - start)});
  }
  // The reader lists damaged entries apart from its error status, so a loop that ended well does
  // not yet prove that every entry was copied.
  if (!reader.damaged().empty()) throw std::runtime_error("history.txt holds a damaged entry");
  return rows;
}

// The register of the folder `from` as the tables of `schema`, and a folder
// `to` whose database.conf names them.
void copyIntoDatabase(const std::string& from, const std::string& to, const std::string& schema) {
  // Creates the tables, then puts all records and history entries in through one transaction.
  Connection c = connect();
  const RegisterTables tables = registerTablesIn(schema);
  if (Status made = tables.create(c); !made.ok()) throw std::runtime_error(made.reason());
  Result<Transaction> t = Transaction::begin(c, TransactionKind::kChange);
  if (!t.ok()) throw std::runtime_error(t.status().reason());
  const std::string data = readFile(from + "/data.txt");
  // Places count from 1 and offsets from 0, hence the place - 1 below. With five records, place 5
  // ends exactly at data.size() and is copied, and place 6 ends the loop. An incomplete record at
  // the end would be left out.
  for (uint64_t place = 1; place * kRecordSize <= data.size(); ++place) {
    const RecordRow row = rowOfImage(data.data() + (place - 1) * kRecordSize);
    if (Status s = tables.insertRecord(*t, place, row.fields, row.image); !s.ok()) throw std::runtime_error(s.reason());
  }
  // A register without a history.txt leaves the history table empty.
  if (exists(from + "/history.txt"))
    for (const EntryRow& e : entriesOf(readFile(from + "/history.txt")))
      if (Status s = tables.addHistory(*t, e.head.number, e.head.time, operationName(e.head.op), e.bytes); !s.ok())
        throw std::runtime_error(s.reason());
  // The program under test reads through its own connection, which sees these rows only once they
  // are committed.
  if (Status done = t->commit(); !done.ok()) throw std::runtime_error(done.reason());
  std::filesystem::create_directories(to);
  // The folder gets no data.txt or history.txt, so whatever a command reports about this register
  // has to come from the database.
  writeFile(to + "/database.conf", "connection = " + server().conninfo() + "\nschema = " + schema + "\n");
}

// What data.txt and history.txt of the register in `schema` would hold.
std::string dataOf(Connection& c, const std::string& schema) {
  // Reads the records in blocks of up to 1000 within one read transaction, and turns each row back
  // into the fixed-size record that data.txt would hold.
  const RegisterTables tables = registerTablesIn(schema);
  Result<Transaction> t = Transaction::begin(c, TransactionKind::kRead);
  if (!t.ok()) throw std::runtime_error(t.status().reason());
  std::string data;
  // The last place already read. 0 comes before the first place, so the first block starts at
  // place 1.
  for (uint64_t after = 0;;) {
    Result<RowBlock> rows = tables.rowsAfter(*t, after, 1000);
    if (!rows.ok()) throw std::runtime_error(rows.status().reason());
    for (size_t i = 0; i < rows->size(); ++i) {
      std::vector<std::string_view> fields;
      for (size_t f = 0; f < tables.columns().size(); ++f) fields.push_back(rows->field(i, f));
      // A row may lack an image. recordOfRow gets the fields and the image together, and a row it
      // cannot turn into a record fails the test.
      const std::optional<std::string> image = rows->image(i);
      Result<studentRecord> r = recordOfRow(rows->place(i), fields, image);
      if (!r.ok()) throw std::runtime_error(r.status().reason());
      // Places must run 1, 2, 3 without a gap, as positions in a file do. After a first block of
      // 1000, row 0 of the next must be place 1001. A delete that failed to renumber the rows
      // behind it is caught here.
      if (rows->place(i) != after + i + 1) throw std::runtime_error("a place out of its order");
      data.append(reinterpret_cast<const char*>(&*r), kRecordSize);
    }
    // Tested before size() - 1 is taken, which would wrap round on an empty block. Five records
    // therefore take two queries: one returns places 1 to 5, the next returns nothing and ends the
    // loop.
    if (rows->empty()) return data;
    after = rows->place(rows->size() - 1);
  }
}

std::string historyOf(Connection& c, const std::string& schema) {
  // The entries are bytes, so they are fetched as hex text and decoded below. The order by change
  // number is the order of the entries in the file.
  Result<QueryResult> r = c.run("SELECT encode(entry, 'hex') FROM " + schema + ".history ORDER BY change");
  if (!r.ok()) throw std::runtime_error(r.status().reason());
  // The header holds the number history_start keeps, once a forget or a
  // move put one there.
  Result<QueryResult> start = c.run("SELECT to_regclass('" + schema + ".history_start') IS NOT NULL");
  // to_regclass gives NULL for a table that does not exist, where naming the table directly would
  // fail the query. This way its absence is an ordinary answer.
  if (!start.ok()) throw std::runtime_error(start.status().reason());
  // The number in the header of a history from which nothing has been forgotten or moved.
  uint64_t next = 1;
  // PostgreSQL sends a boolean in text form as "t" or "f".
  if (start->text(0, 0) == "t") {
    Result<QueryResult> n = c.run("SELECT max(next_change) FROM " + schema + ".history_start");
    if (!n.ok()) throw std::runtime_error(n.status().reason());
    next = std::stoull(std::string(n->text(0, 0)));
  }
  // With no entries left, a header alone is expected only if the numbering has gone past 1, since
  // it then still has a number to keep. Otherwise the history counts as empty.
  if (r->rows() == 0) return start->text(0, 0) == "t" && next > 1 ? encodeHistoryHeader(next) : "";
  std::string history = encodeHistoryHeader(next);
  for (int row = 0; row < r->rows(); ++row) {
    const std::string_view hex = r->text(row, 0);
    // Two hex digits make one byte: "0a" becomes 10. The cast matters for values above 127, which
    // do not fit a signed char.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) history += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return history;
}

// The files of a folder (backups/ among them), by name, with their bytes.
std::map<std::string, std::string> filesOf(const std::string& folder) {
  // A folder that does not exist gives the same empty map as an empty one, so a backups folder
  // made on one side only is not told apart. Names and contents are both compared, but folders
  // inside are passed over.
  std::map<std::string, std::string> files;
  if (!exists(folder)) return files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().filename().string()] = readFile(e.path().string());
  return files;
}

// The real binary at a fixed time, so that two runs write the same entry.
ProcessResult records(const std::string& folder, std::vector<std::string> args, int64_t time) {
  // Callers give only the command and its options, and the path of the binary goes in front as
  // argv[0].
  args.insert(args.begin(), QUORVAN_RECORDS_BINARY);
  RunOptions o;
  // The library is loaded ahead of the system's own so that the program sees the given time.
  // Anything already preloaded is kept behind it, separated by a colon.
  std::string preload = QUORVAN_FIXED_TIME_LIBRARY;
  if (const char* more = getenv("LD_PRELOAD")) preload += std::string(":") + more;
  // AddressSanitizer refuses to start when another library is loaded before its runtime, which the
  // preload above causes. This option turns that check off.
  std::string asan = "verify_asan_link_order=0";
  if (const char* more = getenv("ASAN_OPTIONS")) asan += std::string(":") + more;
  // UTC and the C locale keep backup names, shown times and messages independent of the machine
  // the test runs on.
  o.environment = {"LC_ALL=C", "COLUMNS=", "TZ=UTC", "LD_PRELOAD=" + preload, "ASAN_OPTIONS=" + asan,
                   "QUORVAN_FIXED_TIME=" + std::to_string(time)};
  return runPiped(args, folder, "", o);
}

// The heading line an import file starts with. Written alone, it makes a file with no records.
const char kHeader[] = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";

// The same register in a folder and in the database, named alike (the
// folder's name goes into a page's heading).
class DatabaseChanges : public ::testing::Test {
 protected:
  // Imports the five records with the real binary and copies the result. Every test thus starts
  // with one change in the history, and the first change a test makes is number 2.
  void SetUp() override {
    std::filesystem::create_directories(inFiles());
    // The records are chosen to be awkward: a comma inside a quoted field, letters of two bytes in
    // UTF-8, a name made of SQL text, and two students with the same name but different IDs.
    writeFile(inFiles() + "/first.csv",
              std::string(kHeader) +
                  "S1,Ann Lee,7A,Science,\"1 Main St, Flat 2\",ann@school.example,1,555-0101\r\n"
                  "S2,Bo Chen,7B,Arts,2 Side Rd,bo@school.example,2,555-0102\r\n"
                  "S3,Zo\xc3\xab M\xc3\xbcller,7A,Science,3 High St,zoe@school.example,3,555-0103\r\n"
                  "S4,\"x'); DROP TABLE records; --\",8C,Arts,4 Low St,x@school.example,4,555-0104\r\n"
                  "S5,Ann Lee,9C,Commerce,5 Park Ln,ann2@school.example,5,555-0105\r\n");
    const ProcessResult made = records(inFiles(), {"import", "first.csv"}, time_);
    if (made.exitStatus != 0) throw std::runtime_error(made.err);
    std::filesystem::remove(inFiles() + "/first.csv");
    // Static, because each test gets a new fixture object while the server stays the same. The
    // count gives changes_1, changes_2 and so on, so no test meets the tables of another.
    static int registers = 0;
    schema_ = "changes_" + std::to_string(++registers);
    copyIntoDatabase(inFiles(), inDatabase(), schema_);
  }

  std::string inFiles() const { return root_.file("files/register"); }
  std::string inDatabase() const { return root_.file("database/register"); }

  // A file both registers' folders hold.
  void writeBoth(const std::string& name, const std::string& bytes) {
    writeFile(inFiles() + "/" + name, bytes);
    writeFile(inDatabase() + "/" + name, bytes);
  }

  // Runs each command on both, a second apart, and compares what each said
  // and left.
  void expectTheSame(const std::vector<std::vector<std::string>>& commands) {
    // The commands build on each other: each runs on what the one before it left. Nothing here
    // says what a command should do, only that both registers do the same. A mismatch does not
    // stop the loop, so later failures may merely follow from the first.
    Connection c = connect();
    for (const std::vector<std::string>& args : commands) {
      std::string shown;
      for (const std::string& a : args) shown += " " + a;
      // Moved on before the runs, so the first command runs at 22:13:21, and both runs of a
      // command get the same second. Backup names written out in the tests depend on this count.
      time_ += 1;
      const ProcessResult files = records(inFiles(), args, time_);
      const ProcessResult database = records(inDatabase(), args, time_);
      EXPECT_EQ(database.exitStatus, files.exitStatus) << shown << "\n" << database.err;
      EXPECT_EQ(database.err, files.err) << shown;
      EXPECT_EQ(database.out, files.out) << shown;
      // Setting SHOW in the environment prints what each command said, also when the test passes.
      if (getenv("SHOW")) std::cerr << shown << " -> " << database.exitStatus << "\n" << database.out << database.err;
      // Compared with == inside EXPECT_TRUE so that a failure does not print whole binary files.
      EXPECT_TRUE(dataOf(c, schema_) == readFile(inFiles() + "/data.txt")) << shown;
      EXPECT_TRUE(historyOf(c, schema_) == readFile(inFiles() + "/history.txt")) << shown;
      EXPECT_TRUE(filesOf(inDatabase() + "/backups") == filesOf(inFiles() + "/backups")) << shown;
    }
  }

  TempFolder root_;
  std::string schema_;
  // Seconds since 1970: 2023-11-14 22:13:20 UTC, the time of the import in SetUp.
  int64_t time_ = 1'700'000'000;
};

TEST_F(DatabaseChanges, ImportsAppendAsOnTheFiles) {
  writeBoth("more.csv", std::string(kHeader) + "S6,Eve Adams,10A,Science,6 Elm St,eve@school.example,6,555-0106\r\n" +
                            "S7,Cy Dee,10B,Arts,7 Oak St,cy@school.example,7,555-0107\r\n");
  // An exact repeat of the second record, imported both without and with --allow-duplicates.
  writeBoth("repeats.csv", std::string(kHeader) + "S2,Bo Chen,7B,Arts,2 Side Rd,bo@school.example,2,555-0102\r\n");
  // The first row is good and the second has ten fields instead of eight, one with a line break
  // inside its quotes. A side that kept the good row of a refused file would show up in the
  // comparison.
  writeBoth("faulty.csv", std::string(kHeader) + "S8,Di Fay,10A,Science,8 Elm St,di@school.example,8,555-0108\r\n" +
                              "S9,\"Too\nlong\",1,2,3,4,5,6,7,8\r\n");
  writeBoth("empty.csv", kHeader);
  writeBoth("bad header.csv", "ID,Name\r\nS1,x\r\n");
  // The byte eb is a letter in Latin-1, but followed by a space it is not valid UTF-8.
  writeBoth("latin1.csv", std::string(kHeader) + "S8,Zo\xeb Fay,10A,Science,8 Elm St,zoe@school.example,8,555-0108\r\n");
  expectTheSame({
      {"import", "--dry-run", "more.csv"},
      {"import", "more.csv"},
      {"import", "repeats.csv"},
      {"import", "--dry-run", "repeats.csv"},
      {"import", "--allow-duplicates", "repeats.csv"},
      {"import", "faulty.csv"},
      {"import", "bad header.csv"},
      {"import", "empty.csv"},
      {"import", "latin1.csv"},
      {"import", "--dry-run", "--replace", "more.csv"},
      {"list"},
      {"history"},
  });
}

TEST_F(DatabaseChanges, ReplacesBackUpAndNameWhatWentCameAndChangedAsOnTheFiles) {
  // S2 goes, S1 changes, S3 stays (at another place), S5 and S4 stay, S6
  // and a second S1 come.
  writeBoth("new.csv", std::string(kHeader) +
                           "S3,Zo\xc3\xab M\xc3\xbcller,7A,Science,3 High St,zoe@school.example,3,555-0103\r\n"
                           "S1,Ann Lee,8A,Science,\"1 Main St, Flat 2\",ann@school.example,1,555-0101\r\n"
                           "S4,\"x'); DROP TABLE records; --\",8C,Arts,4 Low St,x@school.example,4,555-0104\r\n"
                           "S5,Ann Lee,9C,Commerce,5 Park Ln,ann2@school.example,5,555-0105\r\n"
                           "S6,Eve Adams,10A,Science,6 Elm St,eve@school.example,6,555-0106\r\n"
                           "S1,Ann Twin,8A,Science,1 Main St,ann3@school.example,11,555-0111\r\n");
  // One field too many: nine values under eight headings.
  writeBoth("faulty.csv", std::string(kHeader) + "S8,Di Fay,10A,Science,8 Elm St,di@school.example,8,555-0108,9\r\n");
  writeBoth("empty.csv", kHeader);
  expectTheSame({
      {"import", "--replace", "--dry-run", "new.csv"},
      {"import", "--replace", "new.csv"},
      {"import", "--replace", "--accept-changes", "new.csv"},
      {"import", "--replace", "faulty.csv"},
      {"history", "--show", "2"},
      {"import", "--replace", "empty.csv"},
      {"import", "--replace", "new.csv"},
      {"list"},
      {"history"},
      {"history", "--id", "S1"},
  });
}

TEST_F(DatabaseChanges, DeletesRemoveAndRenumberAsOnTheFiles) {
  // The order matters: once record 2 is gone, S3 is record 2 and S4 is record 3, so the second
  // command works on places that have already moved. Record 9 and S9 do not exist.
  expectTheSame({
      {"delete", "--record", "2"},
      {"delete", "--id", "S4", "--record", "1"},
      {"delete", "--record", "9"},
      {"delete", "--id", "S9"},
      {"delete", "--id", "S5"},
      {"list"},
      {"history", "--show", "2"},
  });
}

TEST_F(DatabaseChanges, EditsRewriteInPlaceAsOnTheFiles) {
  // The third command sets a value S2 already has. The first has moved record 1 out of class 7A,
  // so the condition class=7A matches S3 alone, and class=12Z matches nobody.
  expectTheSame({
      {"edit", "--record", "1", "--set", "class=8A", "--set", "name=Ann Lee-Smith"},
      {"edit", "--id", "S2", "--set", "phone=555-9999", "--dry-run"},
      {"edit", "--id", "S2", "--set", "branch=Arts"},
      {"edit", "--where", "class=7A", "--set", "branch=Maths", "--dry-run"},
      {"edit", "--where", "class=7A", "--set", "branch=Maths"},
      {"edit", "--where", "class=12Z", "--set", "branch=Maths"},
      {"edit", "--id", "S4", "--set", "name=x'); DROP TABLE history; --"},
      {"edit", "--record", "3", "--set", "class=much too long for a class"},
      {"list"},
      {"history"},
  });
}

TEST_F(DatabaseChanges, BackupsHoldTheRecordsAsOnTheFiles) {
  // The edit makes the two backups differ in content, and the seconds between them make their
  // names differ: 22:13:21 and 22:13:23.
  expectTheSame({
      {"backup"},
      {"edit", "--record", "1", "--set", "class=8A"},
      {"backup"},
      {"backup", "backups"},
  });
}

TEST_F(DatabaseChanges, RestoresPutABackupBackAsOnTheFiles) {
  // The first backup is named by the time of the first command.
  writeBoth("short.txt", std::string(250, 'x'));
  // The second backup named here ends in 221324, the time of the fourth command. That command is
  // the restore itself, so this is the copy made of the records it replaced.
  expectTheSame({
      {"backup"},
      {"edit", "--record", "1", "--set", "class=8A"},
      {"delete", "--record", "2"},
      {"restore", "backups/data-20231114-221321.txt"},
      {"history", "--show", "4"},
      {"restore", "short.txt"},
      {"restore", "no-such-file.txt"},
      {"restore", "backups/data-20231114-221324.txt"},
      {"list"},
      {"history"},
  });
}

TEST_F(DatabaseChanges, UndosPutBackAsOnTheFiles) {
  writeBoth("more.csv", std::string(kHeader) + "S6,Eve Adams,10A,Science,6 Elm St,eve@school.example,6,555-0106\r\n" +
                            "S7,Cy Dee,10B,Arts,7 Oak St,cy@school.example,7,555-0107\r\n");
  writeBoth("new.csv", std::string(kHeader) + "S1,Ann Lee,8A,Science,\"1 Main St, Flat 2\",ann@school.example,1,555-0101\r\n" +
                           "S9,Ida Nile,11C,Arts,9 Bay Rd,ida@school.example,9,555-0109\r\n");
  // The first undo names a change that does not exist yet. Changes 4 and 5 both edit the class of
  // record 1, so undo 4 asks for a change with a later one on top of it. The backup is the
  // fourteenth command, hence the name ending in 221334.
  expectTheSame({
      {"undo", "7"},
      {"import", "more.csv"},
      {"delete", "--record", "2"},
      {"edit", "--record", "1", "--set", "class=8A"},
      {"edit", "--record", "1", "--set", "class=9A"},
      {"undo", "4"},
      {"undo"},
      {"undo"},
      {"undo"},
      {"undo", "2"},
      {"import", "--replace", "new.csv"},
      {"undo"},
      {"undo", "11"},
      {"backup"},
      {"delete", "--record", "1", "--record", "2"},
      {"restore", "backups/data-20231114-221334.txt"},
      {"undo"},
      {"history", "--show", "12"},
      {"undo", "99"},
      {"list"},
      {"history"},
  });
}

TEST_F(DatabaseChanges, ForgetsEraseTheStudentsAsOnTheFiles) {
  // S2 is edited and backed up first, so its details also lie in the history and in a backup when
  // it is forgotten. S3 is deleted first, so it is forgotten when no record of it is left. Change
  // 3, which undo names near the end, is that deletion.
  expectTheSame({
      {"edit", "--id", "S2", "--set", "address=22 New Rd"},
      {"backup"},
      {"delete", "--id", "S3"},
      {"forget", "--dry-run", "--id", "S2"},
      {"forget", "--id", "S2"},
      {"history", "--show", "2"},
      {"forget", "--id", "S3"},
      {"forget", "--name", "Ann Lee", "--record", "2"},
      {"forget", "--id", "S404", "--name", "Nobody"},
      {"forget", "--record", "9"},
      {"undo", "3"},
      {"list"},
      {"history"},
  });
}

// Forgetting old changes deletes their rows and the backups made before the
// cutoff, and the numbering goes on after the newest one forgotten.
TEST_F(DatabaseChanges, ForgettingOldChangesRemovesTheirRowsAndBackupsAsOnTheFiles) {
  writeBoth("new.csv", std::string(kHeader) + "S6,Eve Adams,10A,Science,6 Elm St,eve@school.example,6,555-0106\r\n");
  // The register was made at 2023-11-14T22:13:20Z; each command a second later.
  expectTheSame({
      {"edit", "--id", "S2", "--set", "address=22 New Rd"},
      {"backup"},
      {"import", "--replace", "new.csv"},
      {"history", "--forget-before", "2023-11-14T22:13:23"},
      {"history", "--forget-before", "2023-11-14T22:13:23"},
      {"history", "--forget-before", "yesterday"},
      {"history"},
      {"history", "--forget-older-than=0"},
      {"history"},
      {"edit", "--id", "S6", "--set", "class=10C"},
      {"history", "--forget-older-than=0"},
      {"edit", "--id", "S6", "--set", "class=10D"},
      {"history"},
      {"list"},
  });
  // A register moved out into a folder is refused, and keeps its rows.
  Connection c = connect();
  // The table is left empty: its existence alone has to be enough for the refusal.
  ASSERT_TRUE(c.run("CREATE TABLE " + schema_ + ".moved_out (moved timestamptz NOT NULL)").ok());
  const std::string rows = historyOf(c, schema_);
  const ProcessResult refused = records(inDatabase(), {"history", "--forget-older-than=0"}, time_ + 1);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("nothing forgotten: "), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("moved out of the database"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(historyOf(c, schema_), rows);
}

// A standby takes no change: every changing command is refused saying so,
// and nothing is made, in the database or in the folder's backups.
TEST_F(DatabaseChanges, AReadOnlyServerRefusesEveryChange) {
  std::unique_ptr<PostgresServer> standby = server().startStandby();
  // Points the folder at the standby, which holds the same schema as a copy of the main server.
  writeFile(inDatabase() + "/database.conf", "connection = " + standby->conninfo() + "\nschema = " + schema_ + "\n");
  writeFile(inDatabase() + "/more.csv", std::string(kHeader) + "S6,Eve Adams,10A,Science,6 Elm St,e@x,6,555\r\n");
  std::filesystem::create_directories(inDatabase() + "/backups");
  // Gives the restore below a file that exists and is well formed, so the server is the only
  // reason left to refuse it. It also shows whether a command touches the backups already there.
  writeFile(inDatabase() + "/backups/data-20200101-000000.txt", readFile(inFiles() + "/data.txt"));
  // This connection goes to the main server, where a change would have to be made before the
  // standby could show it.
  Connection c = connect();
  const std::string data = dataOf(c, schema_), history = historyOf(c, schema_);
  const std::map<std::string, std::string> backups = filesOf(inDatabase() + "/backups");
  const std::vector<std::string> refused[] = {
      {"import", "more.csv"},
      {"import", "--replace", "more.csv"},
      {"delete", "--record", "1"},
      {"edit", "--record", "1", "--set", "class=8A"},
      {"edit", "--where", "class=7A", "--set", "class=8A"},
      {"restore", "backups/data-20200101-000000.txt"},
      {"undo"},
      {"forget", "--id", "S2"},
  };
  for (const std::vector<std::string>& args : refused) {
    const ProcessResult r = records(inDatabase(), args, time_);
    EXPECT_EQ(r.exitStatus, 1) << args[0];
    EXPECT_NE(r.err.find("the database is read-only"), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "") << args[0];
  }
  EXPECT_TRUE(dataOf(c, schema_) == data);
  EXPECT_TRUE(historyOf(c, schema_) == history);
  EXPECT_TRUE(filesOf(inDatabase() + "/backups") == backups);
  // Reading works, and so does a backup, which only reads the register.
  EXPECT_EQ(records(inDatabase(), {"list"}, time_).exitStatus, 0);
  // Comes after the backups were compared, since it adds one to the folder.
  EXPECT_EQ(records(inDatabase(), {"backup"}, time_).exitStatus, 0);
}

// A change checks again, under the register's lock, the records its
// command chose from an earlier snapshot: one another office changed or
// removed meanwhile is not changed, and nothing is.
TEST_F(DatabaseChanges, ARecordChangedSinceItWasChosenIsNotChanged) {
  // Calls the functions directly instead of the binary, because a command chooses its records
  // itself and could not be handed an outdated choice.
  Result<std::unique_ptr<RegisterInDatabase>> db = RegisterInDatabase::open(
      {server().conninfo(), schema_, false});
  ASSERT_TRUE(db.ok()) << db.status().reason();
  MemoryFileSystem fs;
  Connection c = connect();
  const std::string data = dataOf(c, schema_), history = historyOf(c, schema_);
  studentRecord second{};
  // The second record starts one record size into the data.
  std::memcpy(&second, data.data() + kRecordSize, kRecordSize);
  // Differs from the stored record by one letter, as if the register had changed after it was
  // read.
  studentRecord other = second;
  other.fullName[0] = 'X';
  const struct {
    // The place counts from 0 here and from 1 in the message: place 1 is record 2, and place 7 is
    // record 8, beyond the five that exist.
    SelectedRecord read;
    std::string refusal;
  } stale[] = {
      {{1, other}, "record 2 was changed or deleted since it was read"},
      {{7, second}, "record 8 was changed or deleted since it was read"},
  };
  for (const auto& [read, refusal] : stale) {
    const RecordDeletion deleted = deleteSelectedInDatabase(**db, fs, {read}, "office2");
    EXPECT_FALSE(deleted.outcome.made());
    EXPECT_EQ(deleted.outcome.status().reason(), refusal);
    const Outcome edited = editRecordsInDatabase(**db, fs, {{read, other}}, "office2");
    EXPECT_FALSE(edited.made());
    EXPECT_EQ(edited.status().reason(), refusal);
  }
  // The one read as it is is deleted.
  const RecordDeletion deleted = deleteSelectedInDatabase(**db, fs, {{1, second}}, "office2");
  EXPECT_TRUE(deleted.outcome.durable()) << deleted.outcome.status().reason();
  // Compared with the data read at the start: the first record followed by everything from the
  // third on. This also proves that the four refused calls before it changed nothing.
  EXPECT_EQ(dataOf(c, schema_), data.substr(0, kRecordSize) + data.substr(2 * kRecordSize));
  EXPECT_NE(historyOf(c, schema_), history);
}

// A change of many records streams them: memory does not grow with the
// register or the input, as on data.txt.
TEST_F(DatabaseChanges, LargeChangesKeepToBoundedMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  std::string csv = kHeader;
  // The rows come to about 16.9 million bytes, more than the 16,777,216 that 16 MiB allows, so an
  // import that held the whole file in memory would fail.
  for (int i = 0; i < 200000; ++i)
    csv += "X" + std::to_string(i) + ",Student " + std::to_string(i) + ",7A,Science," + std::to_string(i) +
           " Road,s" + std::to_string(i) + "@school.example," + std::to_string(i) + ",555-" + std::to_string(i) + "\r\n";
  writeFile(inDatabase() + "/big.csv", csv);
  constexpr long kMiB = 1l << 20;
  const auto limited = [&](long limit, std::vector<std::string> args) {
    // prlimit sets the limit on data memory and then runs the program under it, so allocations
    // beyond the limit fail.
    args.insert(args.begin(), {"/usr/bin/prlimit", "--data=" + std::to_string(limit), QUORVAN_RECORDS_BINARY});
    // The clock is not fixed here, so the names of the backups vary and only the start of the
    // output is compared.
    return runPiped(args, inDatabase(), "", RunOptions{.environment = {"LC_ALL=C", "COLUMNS=", "TZ=UTC"}});
  };
  // The changes run in this order on one register. From 5 records it goes to 200005 with the
  // import, 200004 with the delete, 200000 with the replacement, back to 200004 with the undo and
  // to 200003 with the forget.
  const struct {
    std::vector<std::string> args;
    long limit;
    std::string says;
  } changes[] = {
      {{"import", "big.csv"}, 16 * kMiB, "200000 records imported into data.txt\n"},
      {{"delete", "--record", "2"}, 16 * kMiB, "deleted record 2: S2 \"Bo Chen\"\n"},
      {{"backup"}, 16 * kMiB, "backups/data-"},
      {{"import", "--replace", "--allow-duplicates", "big.csv"}, 32 * kMiB, "backed up data.txt to backups/data-"},
      {{"undo"}, 32 * kMiB, "backed up data.txt to backups/data-"},
      {{"forget", "--id", "X7"}, 32 * kMiB, "erased record "},
  };
  for (const auto& [args, limit, says] : changes) {
    const ProcessResult r = limited(limit, args);
    EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with(says)) << args[0] << ": " << r.out;
  }
  Connection c = connect();
  // The count worked out above. A change that reported success but lost or doubled records would
  // miss it.
  EXPECT_EQ(dataOf(c, schema_).size(), 200003 * kRecordSize);
}

}  // namespace
}  // namespace quorvan::testing
