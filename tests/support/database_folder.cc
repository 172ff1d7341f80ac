/*
 * Writes the two configuration files of a register folder, fills its tables on a server, reads
 * them back as lines of text, and holds or watches for locks there. The constructor touches only
 * the folder; the tables must exist, by create() or otherwise, before records() or history() can
 * read them. Failures come out as std::runtime_error, while the two waits answer false when time
 * runs out. A test can hold a lock, start a change elsewhere, and wait until the server shows it
 * blocked.
 */
#include "support/database_folder.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "database/transaction.h"
#include "settings/login_settings.h"
#include "store/record_columns.h"
#include "store/record_rows.h"
#include "support/process.h"

namespace quorvan::testing {

namespace {

// Every name brings its own leading comma, so the list follows "SELECT place" directly: columns a
// and b give ", a, b".
std::string columnList() {
  std::string list;
  for (const TextColumn& column : recordColumns()) list += ", " + column.name;
  return list;
}

}  // namespace

Connection connectTo(const std::string& conninfo) {
  Result<Connection> c = Connection::open(conninfo);
  if (!c.ok()) throw std::runtime_error(c.status().reason());
  return std::move(*c);
}

QueryResult runOrThrow(Connection& c, const std::string& sql, std::initializer_list<Parameter> parameters) {
  Result<QueryResult> r = c.run(sql, parameters);
  if (!r.ok()) throw std::runtime_error(sql + ": " + r.status().reason());
  return std::move(*r);
}

DatabaseFolder::DatabaseFolder(std::string_view connection, std::string schema) : schema_(std::move(schema)) {
  writeFile(folder_.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
  // Reads schema_, not the parameter, which has been moved from by now.
  writeFile(folder_.file("database.conf"), "connection = " + std::string(connection) + "\nschema = " + schema_ + "\n");
}

void DatabaseFolder::create(const std::string& conninfo, const std::vector<studentRecord>& records) const {
  Connection c = connectTo(conninfo);
  const RegisterTables tables = registerTablesIn(schema_);
  // The tables are made before the transaction begins, so a failure among the rows leaves them
  // there but empty.
  if (Status made = tables.create(c); !made.ok()) throw std::runtime_error("create " + schema_ + ": " + made.reason());
  Result<Transaction> t = Transaction::begin(c, TransactionKind::kChange);
  if (!t.ok()) throw std::runtime_error(t.status().reason());
  uint64_t place = 0;
  for (const studentRecord& r : records) {
    const RecordRow row = rowOf(r);
    // The place is raised before it is used, so the first record gets 1.
    if (Status added = tables.insertRecord(*t, ++place, row.fields, row.image); !added.ok())
      throw std::runtime_error(added.reason());
  }
  if (Status committed = t->commit(); !committed.ok()) throw std::runtime_error(committed.reason());
}

std::vector<std::string> DatabaseFolder::records(const std::string& conninfo) const {
  Connection c = connectTo(conninfo);
  const QueryResult r =
      runOrThrow(c, "SELECT place" + columnList() + ", image IS NOT NULL FROM " + schema_ + ".records ORDER BY place");
  std::vector<std::string> rows;
  for (int i = 0; i < r.rows(); ++i) {
    std::string row(r.text(i, 0));
    // Column 0 is the place and the last one the image flag, so the loop stops one short: with two
    // fields there are four columns, and k takes 1 and 2, giving a line like "1|a|b|image".
    for (int k = 1; k + 1 < r.columns(); ++k) row += "|" + std::string(r.text(i, k));
    if (r.text(i, r.columns() - 1) == "t") row += "|image";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> DatabaseFolder::history(const std::string& conninfo) const {
  Connection c = connectTo(conninfo);
  const QueryResult r =
      runOrThrow(c, "SELECT change, operation, md5(entry) FROM " + schema_ + ".history ORDER BY change");
  std::vector<std::string> rows;
  for (int i = 0; i < r.rows(); ++i)
    rows.push_back(std::string(r.text(i, 0)) + " " + std::string(r.text(i, 1)) + " " + std::string(r.text(i, 2)));
  return rows;
}

HeldServerLock::HeldServerLock(const std::string& conninfo, const std::string& statement)
    : connection_(connectTo(conninfo)) {
  // Without BEGIN the statement would be its own transaction and its lock gone as soon as it
  // finished. Nothing commits here: closing the connection ends the transaction.
  runOrThrow(connection_, "BEGIN");
  runOrThrow(connection_, statement);
}

namespace {

// Waits until `count`, a count of the server's sessions, counts one or more.
bool waitForSessions(const std::string& conninfo, const std::string& count) {
  Connection watcher = connectTo(conninfo);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  // count(*) gives one row even when nothing matches, so there is always a text to compare. The
  // deadline is looked at only after a count of zero, so the query runs at least once.
  while (runOrThrow(watcher, count).text(0, 0) == "0") {
    if (std::chrono::steady_clock::now() > until) return false;
    // No event tells of another session's wait: looked at again soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool waitForALockWait(const std::string& conninfo) {
  // pg_locks covers the whole server, so a wait by any session satisfies this, not just one on the
  // lock the test holds.
  return waitForSessions(conninfo, "SELECT count(*) FROM pg_locks WHERE NOT granted");
}

bool waitForACommitWaitingForTheStandby(const std::string& conninfo) {
  return waitForSessions(conninfo, "SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'");
}

}  // namespace quorvan::testing
