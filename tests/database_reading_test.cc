// The reading commands of quorvan-records on a register in PostgreSQL, through
// the real binary against a real server: a register made in a folder by the
// real commands is copied into a database (rows written as record_rows.h
// makes them, the history's entries as they stand in history.txt), and every
// reading command must say, byte for byte and with the same exit status, on
// the folder with its database.conf what it says on the folder with its
// data.txt. The commands that change a register refuse a database's for now,
// and no reader writes anything, in the folder or the database.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/register_tables.h"
#include "database/transaction.h"
#include "files/posix_file_system.h"
#include "reading/register_history.h"
#include "reading/register_reader.h"
#include "register/history_format.h"
#include "store/database_snapshot.h"
#include "store/record_columns.h"
#include "store/record_rows.h"
#include "support/fakes.h"
#include "support/memory_limit.h"
#include "support/postgres_server.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

PostgresServer& server() {
  static std::unique_ptr<PostgresServer> shared = PostgresServer::start();
  return *shared;
}

// A standby of the server, started once, which every commit made with
// kRemoteApply has reached.
PostgresServer& standby() {
  static std::unique_ptr<PostgresServer> shared = server().startStandby();
  return *shared;
}

Connection connect(std::string_view options = "") {
  Result<Connection> c = Connection::open(server().conninfo() + std::string(options));
  if (!c.ok()) throw std::runtime_error(c.status().reason());
  return std::move(*c);
}

std::string one(Connection& c, const std::string& sql) {
  Result<QueryResult> r = c.run(sql);
  if (!r.ok()) throw std::runtime_error(sql + ": " + r.status().reason());
  if (r->rows() != 1 || r->columns() != 1) throw std::runtime_error(sql + ": not one value");
  return std::string(r->text(0, 0));
}

void run(Connection& c, const std::string& sql) {
  Result<QueryResult> r = c.run(sql);
  if (!r.ok()) throw std::runtime_error(sql + ": " + r.status().reason());
}

// Each history entry of a history.txt, its mark with it, as `move` puts it
// into a row: its change, time, operation and bytes.
struct EntryRow {
  ChangeHead head;
  std::string bytes;
};

std::vector<EntryRow> entriesOf(const std::string& history) {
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
    const uint64_t start = reader.entryStart();
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) throw std::runtime_error(item.status().reason());
      if (!item->has_value()) break;
    }
    rows.push_back({**head, history.substr(start, reader.position() - start)});
  }
  if (!reader.damaged().empty()) throw std::runtime_error("history.txt holds a damaged entry");
  return rows;
}

// The register of `from` (data.txt, history.txt) as the tables of `schema`,
// and a folder `to` that names them in its database.conf.
void copyIntoDatabase(const std::string& from, const std::string& to, const std::string& schema,
                      const PostgresServer& named = server()) {
  // What a standby is to serve is there once the commit is.
  Connection c = connect(&named == &server() ? "" : kRemoteApply);
  const RegisterTables tables = registerTablesIn(schema);
  const Status made = tables.create(c);
  if (!made.ok()) throw std::runtime_error(made.reason());
  Result<Transaction> t = Transaction::begin(c, TransactionKind::kChange);
  if (!t.ok()) throw std::runtime_error(t.status().reason());
  const std::string data = readFile(from + "/data.txt");
  for (uint64_t place = 1; place * kRecordSize <= data.size(); ++place) {
    const RecordRow row = rowOfImage(data.data() + (place - 1) * kRecordSize);
    const Status added = tables.insertRecord(*t, place, row.fields, row.image);
    if (!added.ok()) throw std::runtime_error(added.reason());
  }
  if (exists(from + "/history.txt")) {
    const std::string history = readFile(from + "/history.txt");
    std::string entries;
    for (const EntryRow& e : entriesOf(history)) {
      const Status added =
          tables.addHistory(*t, e.head.number, e.head.time, operationName(e.head.op), e.bytes);
      if (!added.ok()) throw std::runtime_error(added.reason());
      entries += e.bytes;
    }
    // The rows hold every byte of every entry, in order.
    if (entries != history.substr(kHistoryHeaderSize)) throw std::runtime_error("entries lost in the copy");
  }
  const Status done = t->commit();
  if (!done.ok()) throw std::runtime_error(done.reason());
  std::filesystem::create_directories(to);
  writeFile(to + "/database.conf", "# the register in PostgreSQL\nconnection = " + named.conninfo() +
                                       "\nschema = " + schema + "\n");
}

// The real binary at one fixed time: a workbook's members carry the time
// they were written, so two exports a second apart would differ.
ProcessResult records(const std::string& folder, std::vector<std::string> args, const RunOptions& options = {}) {
  args.insert(args.begin(), QUORVAN_RECORDS_BINARY);
  RunOptions o = options;
  std::string preload = QUORVAN_FIXED_TIME_LIBRARY;
  if (const char* more = getenv("LD_PRELOAD")) preload += std::string(":") + more;
  std::string asan = "verify_asan_link_order=0";
  if (const char* more = getenv("ASAN_OPTIONS")) asan += std::string(":") + more;
  o.environment.insert(o.environment.begin(), {"LC_ALL=C", "COLUMNS=", "TZ=UTC", "LD_PRELOAD=" + preload,
                                               "ASAN_OPTIONS=" + asan, "QUORVAN_FIXED_TIME=1798200000"});
  return runPiped(args, folder, "", o);
}

std::string listing(const std::string& folder) {
  std::string out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out += e.path().filename().string() + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
  }
  return out;
}

// Every row of the register's tables, as one text.
std::string tablesOf(Connection& c, const std::string& schema) {
  return one(c, "SELECT md5(coalesce(string_agg(r::text, '|' ORDER BY place), '')) FROM " + schema + ".records r") +
         one(c, "SELECT md5(coalesce(string_agg(h::text, '|' ORDER BY change), '')) FROM " + schema + ".history h");
}

// Two folders named alike (the name goes into a page's heading): the
// register in its files, and the same register in the database.
class DatabaseReading : public ::testing::Test {
 protected:
  std::string inFiles() const { return root.file("files/register"); }
  std::string inDatabase() const { return root.file("database/register"); }

  void expectTheSame(const std::vector<std::vector<std::string>>& commands) {
    for (const std::vector<std::string>& args : commands) {
      std::string shown;
      for (const std::string& a : args) shown += " " + a;
      const ProcessResult files = records(inFiles(), args);
      const ProcessResult database = records(inDatabase(), args);
      EXPECT_EQ(database.exitStatus, files.exitStatus) << shown << "\n" << database.err;
      EXPECT_EQ(database.err, files.err) << shown;
      EXPECT_TRUE(database.out == files.out) << shown << "\n--- files:\n"
                                             << files.out.substr(0, 2000) << "\n--- database:\n"
                                             << database.out.substr(0, 2000);
    }
  }

  TempFolder root;
};

const std::vector<std::vector<std::string>> kReadingCommands = {
    {"list"},
    {"list", "--format=table"},
    {"list", "--format=json"},
    {"list", "--format=jsonl"},
    {"list", "--format=html"},
    {"list", "--sort=name"},
    {"list", "--sort=class", "--format=table"},
    {"list", "--fields=phone,name,id"},
    {"list", "--where", "class=7A"},
    {"list", "--where", "branch=science", "--case-sensitive"},
    {"find", "ann"},
    {"find", "--field=name", "--exact", "Ann Lee"},
    {"find", "--where", "branch=Science", "--format=json"},
    {"find", "--sort=name", "--format=table", "e"},
    {"find", "nobody-has-this"},
    {"find", "x'); DROP TABLE records; --"},
    {"export"},
    {"export", "--format=json"},
    {"export", "--format=jsonl"},
    {"export", "--format=html"},
    {"export", "--format=xlsx"},
    {"export", "--format=ods"},
    {"export", "--fields=id,name", "--where", "class=7A"},
    {"stats"},
    {"stats", "--format=table"},
    {"stats", "--format=json", "--where", "branch=Arts"},
    {"check"},
    {"history"},
    {"history", "--format=table"},
    {"history", "--format=json"},
    {"history", "--format=html"},
    {"history", "--show", "1"},
    {"history", "--show", "3"},
    {"history", "--show", "5"},
    {"history", "--show", "99"},
    {"history", "--id", "S2"},
    {"history", "--name", "ann"},
    {"history", "--last", "2"},
    {"history", "--last", "1", "--format=jsonl"},
    {"history", "--since", "2000-01-01"},
    {"history", "--fields=change,operation,records"},
    // Usage errors, said before the database is reached.
    {"list", "--sort=colour"},
    {"history", "--show", "x"},
};

// A register of a few imports and changes, made by the real commands; one
// record holds bytes past a field's zero and one a field without its zero
// (an earlier version's leftovers), which the database keeps as images.
void makeRegister(const std::string& folder) {
  std::filesystem::create_directories(folder);
  writeFile(folder + "/first.csv",
            "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n"
            "S1,Ann Lee,7A,Science,\"1 Main St, Flat 2\",ann@school.example,1,555-0101\r\n"
            "S2,Bo Chen,7B,Arts,2 Side Rd,bo@school.example,2,555-0102\r\n"
            "S3,Zo\xc3\xab M\xc3\xbcller,7A,Science,3 High St,zoe@school.example,3,555-0103\r\n"
            "S4,\"x'); DROP TABLE records; --\",8C,Arts,4 Low St,x@school.example,4,555-0104\r\n"
            "S5,Ann Lee,9C,Commerce,5 Park Ln,ann2@school.example,5,555-0105\r\n");
  writeFile(folder + "/second.csv",
            "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n"
            "S6,Eve Adams,10A,Science,6 Elm St,eve@school.example,6,555-0106\r\n"
            "S2,Bo Chen,7B,Arts,2 Side Rd,bo@school.example,2,555-0102\r\n");
  const std::vector<std::vector<std::string>> steps = {
      {"import", "first.csv"},
      {"import", "--allow-duplicates", "second.csv"},
      {"edit", "--id", "S6", "--set", "class=11B"},
      {"delete", "--id", "S4"},
      {"undo"},
      {"delete", "--id", "S5"},
  };
  for (const std::vector<std::string>& step : steps) {
    const ProcessResult r = records(folder, step);
    if (r.exitStatus != 0) throw std::runtime_error(step[0] + ": " + r.err);
  }
  // Leftovers in the first record, outside the history's last change.
  std::string data = readFile(folder + "/data.txt");
  data[kFullNameField.offset + 10] = 'q';
  std::memset(data.data() + kRecordSize + kIdField.offset, 'Z', kIdField.width);
  std::filesystem::remove(folder + "/first.csv");
  std::filesystem::remove(folder + "/second.csv");
  writeFile(folder + "/data.txt", data);
}

TEST_F(DatabaseReading, EveryReadingCommandSaysWhatItSaysOnTheFiles) {
  makeRegister(inFiles());
  copyIntoDatabase(inFiles(), inDatabase(), "alike");
  Connection c = connect();
  EXPECT_EQ(one(c, "SELECT count(*) FROM alike.records WHERE image IS NOT NULL"), "2");
  const std::string before = listing(inDatabase());
  const std::string rows = tablesOf(c, "alike");

  // The register really is what the commands read: six records, damage in
  // record 2, and check's exit status says so on both.
  const ProcessResult check = records(inDatabase(), {"check"});
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_NE(check.out.find("data.txt: 6 records\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("ID has no terminating zero"), std::string::npos) << check.out;
  expectTheSame(kReadingCommands);

  // Nothing was written: not in the folder, not in the database.
  EXPECT_EQ(listing(inDatabase()), before);
  EXPECT_EQ(tablesOf(c, "alike"), rows);
}

// The snapshot read as the readers of files read: records from any place,
// in any order, and the history's bytes, each as the files hold them.
// A standby takes no changes, and reads as its primary does.
TEST_F(DatabaseReading, AStandbyServesEveryReadingCommand) {
  makeRegister(inFiles());
  standby();
  copyIntoDatabase(inFiles(), inDatabase(), "on_standby", standby());
  expectTheSame({{"list"}, {"find", "--sort=name", "e"}, {"export", "--format=xlsx"}, {"stats"}, {"check"},
                 {"history"}, {"history", "--show", "2"}});
}

TEST_F(DatabaseReading, TheSnapshotReadsAsTheFilesDo) {
  makeRegister(inFiles());
  copyIntoDatabase(inFiles(), inDatabase(), "as_files");
  const std::string data = readFile(inFiles() + "/data.txt");
  DatabaseConf conf;
  conf.connection = server().conninfo();
  conf.schema = "as_files";
  Result<std::unique_ptr<DatabaseSnapshot>> snapshot = DatabaseSnapshot::open(conf);
  ASSERT_TRUE(snapshot.ok()) << snapshot.status().reason();
  PosixFileSystem fs(inDatabase());
  Result<RecordFile> file = RecordFile::open(fs, RecordSource::inDatabase(**snapshot));
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(file->size(), data.size());
  // Out of order, across records, from the middle of one: each read is what
  // data.txt holds there.
  const std::pair<uint64_t, size_t> reads[] = {{0, 400}, {800, 400}, {200, 1000}, {1000, 200}, {0, 1200},
                                               {350, 500}, {1150, 50}, {1100, 4000}};
  for (const auto& [offset, n] : reads) {
    std::string got(n, '\0');
    size_t read = 0;
    ASSERT_TRUE(file->read(got.data(), n, offset, read).ok()) << offset;
    EXPECT_EQ(got.substr(0, read), data.substr(offset, n)) << offset << " " << n;
  }

  Result<RegisterHistory> history = openRegisterHistory(fs, snapshot->get());
  ASSERT_TRUE(history.ok()) << history.status().reason();
  std::string bytes(history->length, '\0');
  size_t got = 0;
  ASSERT_TRUE(history->read(bytes.data(), bytes.size(), 0, got).ok());
  ASSERT_EQ(got, bytes.size());
  const std::string inFile = readFile(inFiles() + "/history.txt");
  EXPECT_EQ(bytes.substr(kHistoryHeaderSize), inFile.substr(kHistoryHeaderSize));
  EXPECT_EQ(decodeHistoryHeader(bytes.substr(0, kHistoryHeaderSize)), 7u);

  // A place missing from the run is damage that names the record, in a
  // page and in the stream alike.
  Connection c = connect();
  run(c, "DELETE FROM as_files.records WHERE place = 4");
  Result<std::unique_ptr<DatabaseSnapshot>> gap = DatabaseSnapshot::open(conf);
  ASSERT_TRUE(gap.ok());
  std::string out(6 * kRecordSize, '\0');
  for (const uint64_t first : {0, 1}) {
    const Status s = (*gap)->readRecords(first, 4, out.data());
    EXPECT_TRUE(s.is(ErrorKind::kDamaged)) << first;
    EXPECT_EQ(s.reason(), "record 4 in the database: there is no row at its place") << first;
  }
}

TEST_F(DatabaseReading, ADamagedHistoryRowIsNamedAsTheFilesDamagedEntry) {
  makeRegister(inFiles());
  copyIntoDatabase(inFiles(), inDatabase(), "damaged");
  // One byte of change 3's head, in the row and in the file alike.
  Connection c = connect();
  const std::string history = readFile(inFiles() + "/history.txt");
  const std::vector<EntryRow> entries = entriesOf(history);
  uint64_t at = kHistoryHeaderSize;
  for (const EntryRow& e : entries) {
    if (e.head.number == 3) break;
    at += e.bytes.size();
  }
  const uint64_t inEntry = kFrameSize + 14;
  std::string broken = history;
  broken[at + inEntry] ^= 0x55;
  writeFile(inFiles() + "/history.txt", broken);
  run(c, "UPDATE damaged.history SET entry = set_byte(entry, " + std::to_string(inEntry) + ", get_byte(entry, " +
             std::to_string(inEntry) + ") # 85) WHERE change = 3");

  const ProcessResult check = records(inDatabase(), {"check"});
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_NE(check.out.find("history.txt: change 3 (at byte " + std::to_string(at) + ") is damaged\n"),
            std::string::npos)
      << check.out;
  const ProcessResult listed = records(inDatabase(), {"history"});
  EXPECT_EQ(listed.exitStatus, 1);
  EXPECT_NE(listed.err.find("history.txt: change 3 (at byte " + std::to_string(at) + ") is damaged and is not listed"),
            std::string::npos)
      << listed.err;
  expectTheSame({{"check"}, {"history"}, {"history", "--show", "3"}, {"history", "--show", "4"},
                 {"history", "--last", "2"}, {"history", "--id", "S6"}});
}

TEST_F(DatabaseReading, AServerOutOfReachOrASchemaWithoutARegisterIsSaid) {
  std::filesystem::create_directories(inDatabase());
  writeFile(inDatabase() + "/database.conf",
            "connection = host=" + server().socketFolder() + " port=5432 user=quorvan dbname=postgres\nschema = empty\n");
  ProcessResult r = records(inDatabase(), {"list"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "quorvan-records: the schema empty of the database holds no register\n");
  writeFile(inDatabase() + "/database.conf", "connection = host=/tmp/quorvan-no-such-server dbname=postgres\n");
  for (const char* command : {"list", "export", "stats", "check", "history"}) {
    r = records(inDatabase(), {command});
    EXPECT_EQ(r.exitStatus, 1) << command;
    EXPECT_TRUE(r.err.starts_with("quorvan-records: cannot reach the database server at /tmp/quorvan-no-such-server "
                                  "port 5432: "))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A database.conf that is refused stops every command, saying why.
  ::chmod(inDatabase().c_str(), 0700);
  writeFile(inDatabase() + "/database.conf", "connection = host=/tmp/nowhere password=secret\n", 0644);
  for (const char* command : {"list", "history", "import"}) {
    r = records(inDatabase(), {command});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "quorvan-records: database.conf holds a password and group or others can read it: chmod go-r "
                     "database.conf, or keep the password in ~/.pgpass or a service file\n");
  }
}

// Records the test writes straight into the tables: `count` of them, and a
// history of `changes` deletes of `perChange` records each (valid entries,
// marked, large enough to come from the server in pieces).
void fillLarge(Connection& c, const std::string& schema, uint64_t count, uint64_t changes, uint64_t perChange) {
  const Status made = registerTablesIn(schema).create(c);
  if (!made.ok()) throw std::runtime_error(made.reason());
  run(c, "INSERT INTO " + schema +
             ".records SELECT n, 'S' || n, 'Student ' || (n % 5000), (n % 12)::text, 'Branch ' || (n % 7), "
             "n || ' Main Street', 's' || n || '@school.example', n::text, '555' || n, NULL "
             "FROM generate_series(1, " + std::to_string(count) + ") n");
  const RegisterTables tables = registerTablesIn(schema);
  Result<Transaction> t = Transaction::begin(c, TransactionKind::kChange);
  if (!t.ok()) throw std::runtime_error(t.status().reason());
  std::vector<ChangeItem> items(perChange);
  for (uint64_t change = 1; change <= changes; ++change) {
    ChangeHead head;
    head.number = change;
    head.time = 1700000000 + static_cast<int64_t>(change);
    head.op = Operation::kDelete;
    head.applied = Applied::kReplaced;
    head.user = "office";
    head.before = {true, count * kRecordSize, 0, 0, 0};
    head.after = {true, count * kRecordSize, 0, 0, 0};
    for (uint64_t i = 0; i < perChange; ++i) {
      items[i].kind = ItemKind::kRemoved;
      items[i].number = i + 1;
      items[i].before = makeRecord("S" + std::to_string(i), "Gone " + std::to_string(change), "7A");
    }
    const std::string entry = encodeChange(head, items.data(), items.size()) + encodeMark(change, head.after);
    const Status added = tables.addHistory(*t, change, head.time, "delete", entry);
    if (!added.ok()) throw std::runtime_error(added.reason());
  }
  const Status done = t->commit();
  if (!done.ok()) throw std::runtime_error(done.reason());
}

TEST_F(DatabaseReading, ALargeRegisterIsReadInBoundedMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  Connection c = connect();
  // 400,000 records (80 MB as data.txt) and a history of 40 MB, its
  // entries of 4 MB each.
  fillLarge(c, "large", 400000, 10, 10000);
  std::filesystem::create_directories(inDatabase());
  writeFile(inDatabase() + "/database.conf", "connection = " + server().conninfo() + "\nschema = large\n");
  // Sorting (list --sort, check's search for repeats) takes 32 MiB by
  // design, as on a data.txt; nothing else holds more than a page.
  constexpr long kMiB = 1l << 20;
  const struct {
    std::vector<std::string> args;
    long limit;
    std::string starts;
  } reads[] = {
      {{"export"}, 16 * kMiB, "ID,Full Name,"},
      {{"stats"}, 16 * kMiB, "Group,Value,Records\r\nAll,,400000\r\n"},
      {{"history"}, 16 * kMiB, "Change,"},
      {{"history", "--show", "7"}, 16 * kMiB, "change 7 "},
      {{"list", "--sort=name"}, 48 * kMiB, "Record,"},
      {{"check"}, 48 * kMiB, "data.txt: 400000 records\n"},
  };
  for (const auto& [args, limit, starts] : reads) {
    std::vector<std::string> limited = {"/usr/bin/prlimit", "--data=" + std::to_string(limit),
                                        QUORVAN_RECORDS_BINARY};
    limited.insert(limited.end(), args.begin(), args.end());
    const ProcessResult r = runPiped(limited, inDatabase(), "", RunOptions{.environment = {"LC_ALL=C", "COLUMNS="}});
    EXPECT_EQ(r.exitStatus, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_TRUE(r.out.starts_with(starts)) << args[0] << ": " << r.out.substr(0, 300);
    if (args[0] == "export") {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 400001);
    }
  }
  // An output that closes early, SIGPIPE ignored, ends the export with the
  // output's failure, the server's COPY cancelled rather than read to its end.
  const ProcessResult cut =
      runPiped({"/bin/sh", "-c", "trap '' PIPE; (\"$0\" export; echo \"status $?\" >&2) | head -c 100 >/dev/null",
                QUORVAN_RECORDS_BINARY},
               inDatabase(), "");
  EXPECT_TRUE(cut.err.starts_with("quorvan-records: cannot write to standard output: ")) << cut.err;
  EXPECT_TRUE(cut.err.ends_with("status 1\n")) << cut.err;
  EXPECT_EQ(one(c, "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'COPY%' AND state = 'active'"), "0");
}

}  // namespace
}  // namespace quorvan::testing
