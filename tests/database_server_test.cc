// The database layer against real PostgreSQL servers: a primary and a
// standby of it, started once for the whole test program (support/
// postgres_server.h), and a pair of its own for the failover, which ends
// its primary. Each test keeps to a schema of its own.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/register_tables.h"
#include "database/transaction.h"
#include "store/record_columns.h"
#include "register/fields.h"
#include "support/postgres_server.h"

namespace quorvan::testing {
namespace {

struct Servers {
  std::unique_ptr<PostgresServer> primary = PostgresServer::start();
  std::unique_ptr<PostgresServer> standby = primary->startStandby();
};

Servers& servers() {
  static Servers shared;
  return shared;
}

// A statement that waits longer than this fails, rather than the test
// hanging on a lock.
constexpr std::string_view kBounded = " options='-c statement_timeout=20s'";

Connection connect(const std::string& conninfo) {
  Result<Connection> c = Connection::open(conninfo);
  if (!c.ok()) throw std::runtime_error(c.status().reason());
  return std::move(*c);
}

Connection connectPrimary(bool remoteApply = false) {
  return connect(servers().primary->conninfo() +
                 std::string(remoteApply ? kRemoteApply : kBounded));
}

RegisterTables tablesIn(std::string schema) { return registerTablesIn(std::move(schema)); }

// Eight fields, the name as given.
std::vector<std::string_view> recordNamed(std::string_view name) {
  return {"S1", name, "10A", "Science", "1 Main St", "ann@school.example", "7", "555-0101"};
}

Transaction begin(Connection& c, TransactionKind kind = TransactionKind::kChange) {
  Result<Transaction> t = Transaction::begin(c, kind);
  if (!t.ok()) throw std::runtime_error(t.status().reason());
  return std::move(*t);
}

std::string one(Connection& c, const std::string& sql, std::initializer_list<Parameter> parameters = {}) {
  Result<QueryResult> r = c.run(sql, parameters);
  if (!r.ok()) throw std::runtime_error(sql + ": " + r.status().reason());
  if (r->rows() != 1 || r->columns() != 1) throw std::runtime_error(sql + ": not one value");
  return std::string(r->text(0, 0));
}

TEST(DatabaseServer, RunsStatementsWithTheirValuesAsParameters) {
  Connection c = connectPrimary();
  EXPECT_EQ(c.server(), servers().primary->socketFolder() + " port 5432");
  Result<QueryResult> r =
      c.run("SELECT $1::text || $2, $3::text IS NULL, $4::bytea = '\\x00ff41'::bytea",
            {"it's", " \"quoted\"", Parameter::null(), Parameter::bytes(std::string("\0\xff" "A", 3))});
  ASSERT_TRUE(r.ok()) << r.status().reason();
  ASSERT_EQ(r->rows(), 1);
  EXPECT_EQ(r->text(0, 0), "it's \"quoted\"");
  EXPECT_EQ(r->text(0, 1), "t");
  EXPECT_EQ(r->text(0, 2), "t");
  EXPECT_EQ(c.readOnly().value(), false);
  EXPECT_TRUE(c.checkWritable().ok());

  // One statement a call: a second one never runs.
  Result<QueryResult> two = c.run("SELECT 1; SELECT 2");
  EXPECT_TRUE(two.status().is(ErrorKind::kInvalid)) << two.status().reason();
  Result<QueryResult> missing = c.run("SELECT * FROM no_such_table");
  EXPECT_TRUE(missing.status().is(ErrorKind::kNotFound));
  EXPECT_EQ(missing.status().reason(), "relation \"no_such_table\" does not exist");
  // The server's notices (here: the schema is there) reach no screen.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(c.run("CREATE SCHEMA IF NOT EXISTS public").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DatabaseServer, AServerThatCannotBeReachedIsNamed) {
  const struct {
    std::string conninfo;
    std::string servers;
    std::string said;
  } cases[] = {
      {"host=127.0.0.1 port=1 user=quorvan dbname=postgres", "127.0.0.1 port 1", "Connection refused"},
      {"host=/tmp/quorvan-no-such-folder dbname=postgres", "/tmp/quorvan-no-such-folder port 5432",
       "No such file or directory"},
      {"postgresql://quorvan@%2Ftmp%2Fquorvan-nowhere:5433/postgres", "/tmp/quorvan-nowhere port 5433",
       "No such file or directory"},
      {"host=/tmp/quorvan-nowhere-1,/tmp/quorvan-nowhere-2 port=5432,5433 target_session_attrs=read-write",
       "/tmp/quorvan-nowhere-1 port 5432, /tmp/quorvan-nowhere-2 port 5433", "quorvan-nowhere-2"},
  };
  for (const auto& c : cases) {
    Result<Connection> connection = Connection::open(c.conninfo);
    ASSERT_FALSE(connection.ok()) << c.conninfo;
    EXPECT_TRUE(connection.status().is(ErrorKind::kIo)) << c.conninfo;
    const std::string reason = connection.status().reason();
    EXPECT_EQ(reason.substr(0, 36 + c.servers.size() + 2),
              "cannot reach the database server at " + c.servers + ": ")
        << reason;
    EXPECT_NE(reason.find(c.said), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  }
}

TEST(DatabaseServer, TheTablesAreMadeAllOrNothingAndOnlyOnce) {
  Connection c = connectPrimary();
  const RegisterTables tables = tablesIn("made_once");
  ASSERT_TRUE(tables.create(c).ok());
  EXPECT_EQ(one(c, "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) "
                   "FROM information_schema.columns WHERE table_schema = 'made_once' AND table_name = 'records'"),
            "place bigint, id text, full_name text, class_name text, branch text, address text, email text, "
            "roll_no text, phone_no text, image bytea");
  EXPECT_EQ(one(c, "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) "
                   "FROM information_schema.columns WHERE table_schema = 'made_once' AND table_name = 'history'"),
            "change bigint, made timestamp with time zone, operation text, entry bytea");
  EXPECT_EQ(one(c, "SELECT count(*) FROM pg_indexes WHERE schemaname = 'made_once' AND indexname = 'records_full_name'"),
            "1");

  // Each field holds its capacity in bytes, not a byte more.
  {
    Transaction t = begin(c);
    const std::string longest(kFullNameField.width - 1, 'n');
    ASSERT_TRUE(tables.insertRecord(t, 1, recordNamed(longest)).ok());
    const std::string tooLong = longest + "n";
    const Status over = tables.insertRecord(t, 2, recordNamed(tooLong));
    EXPECT_TRUE(over.is(ErrorKind::kInvalid)) << over.reason();
    EXPECT_NE(over.reason().find("full_name_capacity"), std::string::npos) << over.reason();
  }
  {
    Transaction t = begin(c);
    const std::string twoByteChars((kFullNameField.width - 1) / 2 * 2, 'x');
    std::string accented;
    for (size_t i = 0; i < twoByteChars.size() / 2; ++i) accented += "\xc3\xa9";
    ASSERT_TRUE(tables.insertRecord(t, 1, recordNamed(accented)).ok());
    ASSERT_TRUE(tables.insertRecord(t, 2, recordNamed(accented + "\xc3\xa9")).is(ErrorKind::kInvalid));
  }

  const Status again = tables.create(c);
  EXPECT_TRUE(again.is(ErrorKind::kConflict));
  EXPECT_EQ(again.reason(), "the schema made_once already holds a register");

  // A type in the way of the second table: the first is not left behind.
  ASSERT_TRUE(c.run("CREATE SCHEMA half_made").ok());
  ASSERT_TRUE(c.run("CREATE TYPE half_made.history AS (a int)").ok());
  const Status blocked = tablesIn("half_made").create(c);
  EXPECT_TRUE(blocked.is(ErrorKind::kConflict)) << blocked.reason();
  EXPECT_EQ(one(c, "SELECT to_regclass('half_made.records') IS NULL"), "t");

  // The database must be UTF-8, as the fields' text is.
  ASSERT_TRUE(c.run("CREATE DATABASE plain_bytes ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0").ok());
  Connection other = connect(servers().primary->conninfo("plain_bytes"));
  const Status notUtf8 = tablesIn("quorvan").create(other);
  EXPECT_TRUE(notUtf8.is(ErrorKind::kInvalid));
  EXPECT_EQ(notUtf8.reason(), "the database's encoding is SQL_ASCII: a register needs a database in UTF8 (createdb -E UTF8)");
  EXPECT_EQ(one(other, "SELECT to_regclass('quorvan.records') IS NULL"), "t");
}

TEST(DatabaseServer, ANameIsOnlyAName) {
  Connection c = connectPrimary();
  const RegisterTables tables = tablesIn("names");
  ASSERT_TRUE(tables.create(c).ok());
  const std::string names[] = {
      "x'); DROP TABLE records; --",
      "x\"); DROP TABLE records; --",
      "'; DELETE FROM records; --",
      "$1 $2 \\x00 \\' \\\\",
      "a'); DROP SCHEMA names; --",
      "O'Brien",
  };
  {
    Transaction t = begin(c);
    uint64_t place = 0;
    for (const std::string& name : names) {
      const Status added = tables.insertRecord(t, ++place, recordNamed(name));
      ASSERT_TRUE(added.ok()) << name << ": " << added.reason();
    }
    ASSERT_TRUE(tables.addHistory(t, 1, 0, "add", "x'); DROP TABLE history; --\0\xff").ok());
    ASSERT_TRUE(t.commit().ok());
  }
  Transaction t = begin(c, TransactionKind::kRead);
  EXPECT_EQ(tables.countRecords(t).value(), std::size(names));
  EXPECT_EQ(tables.countHistory(t).value(), 1u);
  uint64_t place = 0;
  for (const std::string& name : names) {
    Result<std::optional<std::vector<std::string>>> got = tables.recordAt(t, ++place);
    ASSERT_TRUE(got.ok() && got->has_value()) << name;
    EXPECT_EQ((**got)[1], name);
    EXPECT_EQ(one(c, "SELECT place FROM names.records WHERE full_name = $1", {name}), std::to_string(place));
  }
}

TEST(DatabaseServer, BytesThatAreNotUtf8AreRefusedBeforeAnythingIsSent) {
  Connection c = connectPrimary();
  const RegisterTables tables = tablesIn("not_utf8");
  ASSERT_TRUE(tables.create(c).ok());
  Transaction t = begin(c);
  std::vector<std::string_view> fields = recordNamed("Ann");
  fields[4] = "12 rue de l'\xe9glise";  // Latin-1, as a terminal that is not UTF-8 sends it
  const Status refused = tables.insertRecord(t, 7, fields);
  EXPECT_TRUE(refused.is(ErrorKind::kInvalid));
  EXPECT_EQ(refused.reason(),
            "record 7: the Address is not UTF-8 text (byte 13); a register in PostgreSQL holds UTF-8 text only");
  // Nothing reached the server: the transaction goes on.
  ASSERT_TRUE(tables.insertRecord(t, 7, recordNamed("Ann")).ok());
  ASSERT_TRUE(t.commit().ok());
}

TEST(DatabaseServer, TheRegisterLockMakesChangesFollowOneAnother) {
  Connection first = connectPrimary(), second = connectPrimary(), watcher = connectPrimary();
  const RegisterTables tables = tablesIn("locked"), elsewhere = tablesIn("locked_elsewhere");
  ASSERT_TRUE(tables.create(first).ok());
  ASSERT_TRUE(elsewhere.create(first).ok());

  // Each change adds a record at the place after the last one it sees: two
  // at once that did not wait for each other would both take place 1.
  const auto addAtEnd = [&](Transaction& t) {
    const Status locked = lockRegister(t, "locked");
    if (!locked.ok()) return locked;
    Result<uint64_t> n = tables.countRecords(t);
    if (!n.ok()) return n.status();
    return tables.insertRecord(t, *n + 1, recordNamed("Ann"));
  };
  Transaction one = begin(first);
  ASSERT_TRUE(addAtEnd(one).ok());
  Status secondDone = Status::Failure("run", "not run");
  std::thread other([&] {
    Transaction two = begin(second);
    secondDone = addAtEnd(two);
    if (secondDone.ok()) secondDone = two.commit();
  });
  // The second waits for the lock; that is where it is, not a guess of time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::quorvan::testing::one(watcher, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") != "1") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second change never waited for the lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Another register's lock is not this one.
  {
    Transaction t = begin(watcher);
    ASSERT_TRUE(lockRegister(t, "locked_elsewhere").ok());
    ASSERT_TRUE(elsewhere.insertRecord(t, 1, recordNamed("Bob")).ok());
    ASSERT_TRUE(t.commit().ok());
  }
  ASSERT_TRUE(one.commit().ok());
  other.join();
  ASSERT_TRUE(secondDone.ok()) << secondDone.reason();
  EXPECT_EQ(::quorvan::testing::one(watcher, "SELECT string_agg(place::text, ',' ORDER BY place) FROM locked.records"), "1,2");
  EXPECT_NE(registerLockKey("locked"), registerLockKey("locked_elsewhere"));
}

TEST(DatabaseServer, AChangeThatFailsOrIsLeftSavesNothing) {
  Connection c = connectPrimary();
  const RegisterTables tables = tablesIn("left");
  ASSERT_TRUE(tables.create(c).ok());
  {
    Transaction t = begin(c);
    ASSERT_TRUE(tables.insertRecord(t, 1, recordNamed("Ann")).ok());
  }  // never committed: rolled back
  {
    Transaction t = begin(c);
    ASSERT_TRUE(tables.insertRecord(t, 1, recordNamed("Ann")).ok());
    ASSERT_TRUE(tables.addHistory(t, 1, 0, "add", "entry").ok());
    EXPECT_TRUE(tables.insertRecord(t, 1, recordNamed("Bob")).is(ErrorKind::kConflict));
    const Status committed = t.commit();
    EXPECT_FALSE(committed.ok());
    EXPECT_EQ(committed.reason(), "a statement of the change had failed: nothing was saved");
  }
  Transaction t = begin(c, TransactionKind::kRead);
  EXPECT_EQ(tables.countRecords(t).value(), 0u);
  EXPECT_EQ(tables.countHistory(t).value(), 0u);
}

TEST(DatabaseServer, AStandbyIsReadButRefusesEveryChange) {
  Connection primary = connectPrimary(/*remoteApply=*/true);
  const RegisterTables tables = tablesIn("standing_by");
  ASSERT_TRUE(tables.create(primary).ok());
  {
    Transaction t = begin(primary);
    ASSERT_TRUE(tables.insertRecord(t, 1, recordNamed("Ann")).ok());
    ASSERT_TRUE(t.commit().ok());  // applied on the standby when it returns
  }
  Connection standby = connect(servers().standby->conninfo() + std::string(kBounded));
  const std::string refusal = "the database is read-only: the server at " + servers().standby->socketFolder() +
                              " port 5432 takes no changes";
  EXPECT_EQ(standby.readOnly().value(), true);
  EXPECT_EQ(standby.checkWritable().reason(), refusal);
  {
    Transaction t = begin(standby, TransactionKind::kRead);
    Result<std::optional<std::vector<std::string>>> got = tables.recordAt(t, 1);
    ASSERT_TRUE(got.ok() && got->has_value()) << got.status().reason();
    EXPECT_EQ((**got)[1], "Ann");
  }
  Result<Transaction> change = Transaction::begin(standby, TransactionKind::kChange);
  ASSERT_FALSE(change.ok());
  EXPECT_TRUE(change.status().is(ErrorKind::kReadOnly));
  EXPECT_EQ(change.status().reason(), refusal);
  const Status create = tablesIn("on_standby").create(standby);
  EXPECT_TRUE(create.is(ErrorKind::kReadOnly));
  EXPECT_EQ(create.reason(), refusal);
  // A read-only transaction that tries a change anyway.
  Transaction t = begin(standby, TransactionKind::kRead);
  const Status insert = tables.insertRecord(t, 2, recordNamed("Bob"));
  EXPECT_TRUE(insert.is(ErrorKind::kReadOnly));
  EXPECT_EQ(insert.reason(), refusal);
}

TEST(DatabaseServer, AfterFailoverTheNextChangeGoesToTheNewPrimary) {
  std::unique_ptr<PostgresServer> primary = PostgresServer::start();
  std::unique_ptr<PostgresServer> standby = primary->startStandby();
  const std::string both = primary->socketFolder() + " port 5432, " + standby->socketFolder() + " port 5432";
  Connection c = connect("host=" + primary->socketFolder() + "," + standby->socketFolder() +
                         " port=5432,5432 user=quorvan dbname=postgres target_session_attrs=read-write" +
                         std::string(kRemoteApply));
  EXPECT_EQ(c.server(), primary->socketFolder() + " port 5432");
  const RegisterTables tables = tablesIn("quorvan");
  ASSERT_TRUE(tables.create(c).ok());
  {
    Transaction t = begin(c);
    ASSERT_TRUE(tables.insertRecord(t, 1, recordNamed("Ann")).ok());
    ASSERT_TRUE(t.commit().ok());
  }

  primary->stop("immediate");
  // Only a standby is left: no server takes changes.
  Result<Transaction> none = Transaction::begin(c, TransactionKind::kChange);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.status().is(ErrorKind::kIo));
  EXPECT_EQ(none.status().reason().substr(0, 36 + both.size()), "cannot reach the database server at " + both)
      << none.status().reason();

  standby->promote();
  {
    Transaction t = begin(c);
    EXPECT_EQ(c.server(), standby->socketFolder() + " port 5432");
    ASSERT_TRUE(tables.insertRecord(t, 2, recordNamed("Bob")).ok());
    ASSERT_TRUE(t.commit().ok());
  }
  Transaction t = begin(c, TransactionKind::kRead);
  EXPECT_EQ(tables.countRecords(t).value(), 2u);
}

TEST(DatabaseServer, AServerStoppedDuringAChangeLeavesNothingHalfMade) {
  PostgresServer& server = *servers().primary;
  Connection c = connectPrimary();
  const RegisterTables tables = tablesIn("stopped");
  ASSERT_TRUE(tables.create(c).ok());
  {
    Transaction t = begin(c);
    ASSERT_TRUE(tables.insertRecord(t, 1, recordNamed("Ann")).ok());
    ASSERT_TRUE(tables.addHistory(t, 1, 0, "add", "one").ok());
    ASSERT_TRUE(t.commit().ok());
  }
  {
    Transaction t = begin(c);
    ASSERT_TRUE(lockRegister(t, "stopped").ok());
    ASSERT_TRUE(tables.insertRecord(t, 2, recordNamed("Bob")).ok());
    ASSERT_TRUE(tables.addHistory(t, 2, 0, "add", "two").ok());
    server.stop("immediate");
    const Status committed = t.commit();
    EXPECT_TRUE(committed.is(ErrorKind::kUnknownOutcome));
    EXPECT_NE(committed.reason().find("the connection to the database server at " + server.socketFolder() +
                                      " port 5432 was lost"),
              std::string::npos)
        << committed.reason();
  }
  server.restart();
  {
    // The same connection, connected again by the next transaction.
    Transaction t = begin(c, TransactionKind::kRead);
    EXPECT_EQ(tables.countRecords(t).value(), 1u);
    EXPECT_EQ(tables.countHistory(t).value(), 1u);
    EXPECT_FALSE(tables.recordAt(t, 2).value().has_value());
  }
  Transaction t = begin(c);
  ASSERT_TRUE(lockRegister(t, "stopped").ok());  // not held by the change that died
  ASSERT_TRUE(tables.insertRecord(t, 2, recordNamed("Bob")).ok());
  ASSERT_TRUE(t.commit().ok());
}

}  // namespace
}  // namespace quorvan::testing
