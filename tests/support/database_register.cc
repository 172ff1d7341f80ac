/*
 * Starts the test program's PostgreSQL servers and keeps registers on the primary, turning their
 * rows back into the bytes of the record and history files. Each server is a static made at first
 * use. Starting the standby also sets a flag that a DatabaseRegister reads once, when it connects,
 * so a test that reads from the standby must ask for it before making its register. Failed
 * statuses become std::runtime_error on the way.
 */
#include "support/database_register.h"

#include <memory>
#include <stdexcept>

#include "database/transaction.h"
#include "register/history_format.h"
#include "store/record_columns.h"
#include "store/record_rows.h"

namespace quorvan::testing {

namespace {

std::unique_ptr<PostgresServer>& primary() {
  static std::unique_ptr<PostgresServer> server = PostgresServer::start();
  return server;
}

Connection connectTo(const std::string& conninfo) {
  Result<Connection> c = Connection::open(conninfo);
  if (!c.ok()) throw std::runtime_error(c.status().reason());
  return std::move(*c);
}

void must(const Status& s, std::string_view what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + s.reason());
}

Transaction begin(Connection& c, TransactionKind kind) {
  Result<Transaction> t = Transaction::begin(c, kind);
  // Checked before the value is taken, since the value of a failed Result ends the whole process
  // where a throw fails one test.
  must(t.status(), "begin");
  return std::move(*t);
}

// Two digits make a byte: "0a41" gives 0x0a and 0x41. A lone last digit is dropped.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// One counter serves all stems: "a" and then "b" give a_1 and b_2.
std::string freshSchema(std::string_view stem) {
  static int made = 0;
  return std::string(stem) + "_" + std::to_string(++made);
}

}  // namespace

PostgresServer& primaryServer() { return *primary(); }

namespace {
bool standingBy = false;
}  // namespace

PostgresServer& standbyServer() {
  static std::unique_ptr<PostgresServer> standby = primary()->startStandby();
  // Set only after the standby has started: if that throws, commits go on without waiting for one.
  standingBy = true;
  return *standby;
}

std::string valueOf(Connection& c, const std::string& sql, std::initializer_list<Parameter> parameters) {
  Result<QueryResult> r = c.run(sql, parameters);
  if (!r.ok()) throw std::runtime_error(sql + ": " + r.status().reason());
  // Exactly one row and one column, so a query that matches nothing fails here rather than at the
  // read below.
  if (r->rows() != 1 || r->columns() != 1) throw std::runtime_error(sql + ": not one value");
  return std::string(r->text(0, 0));
}

DatabaseRegister::DatabaseRegister(std::string_view stem, std::string_view data)
    : schema_(freshSchema(stem)),
      tables_(registerTablesIn(schema_)),
      // Each commit waits for the standby, when there is one, to apply it: a
      // test that reads there finds the rows. (Without one, such a commit
      // would wait for ever.)
      connection_(connectTo(primaryServer().conninfo() + std::string(standingBy ? kRemoteApply : kBoundedStatements))) {
  must(tables_.create(connection_), "create " + schema_);
  Transaction t = begin(connection_, TransactionKind::kChange);
  // Only whole records go in; a shorter rest at the end is left out. Offsets 0 and 200 become
  // places 1 and 2, and all rows are committed together.
  for (size_t at = 0; at + kRecordSize <= data.size(); at += kRecordSize) {
    const RecordRow row = rowOfImage(data.data() + at);
    must(tables_.insertRecord(t, at / kRecordSize + 1, row.fields, row.image), "insert a record");
  }
  must(t.commit(), "commit the records");
}

DatabaseConf DatabaseRegister::confOn(const PostgresServer& server, std::string_view options) const {
  DatabaseConf conf;
  // The options are appended as they are, so they must begin with a blank, as kBoundedStatements
  // does.
  conf.connection = server.conninfo() + std::string(options);
  conf.schema = schema_;
  return conf;
}

Connection& DatabaseRegister::connection() {
  if (connection_.lost()) must(connection_.reconnect(), "reconnect");
  return connection_;
}

std::string DatabaseRegister::data() {
  Transaction t = begin(connection(), TransactionKind::kRead);
  std::string out;
  // Places start at 1, so 0 stands before the first row. Each later block starts after the last
  // place read, which works across gaps in the numbers.
  for (uint64_t after = 0;;) {
    Result<RowBlock> rows = tables_.rowsAfter(t, after, 1000);
    must(rows.status(), "read the records");
    for (size_t i = 0; i < rows->size(); ++i) {
      std::vector<std::string_view> fields;
      for (size_t f = 0; f < tables_.columns().size(); ++f) fields.push_back(rows->field(i, f));
      Result<studentRecord> r = recordOfRow(rows->place(i), fields, rows->image(i));
      must(r.status(), "read a record");
      out.append(reinterpret_cast<const char*>(&*r), kRecordSize);
    }
    // A short block is the last. With exactly 1000 rows a second, empty block is read and ends the
    // loop here, so the line below never meets an empty block.
    if (rows->size() < 1000) return out;
    after = rows->place(rows->size() - 1);
  }
}

std::string DatabaseRegister::history() {
  Result<QueryResult> r =
      connection().run("SELECT encode(entry, 'hex') FROM " + schema_ + ".history ORDER BY change");
  must(r.status(), "read the history");
  if (r->rows() == 0) return "";
  // The entries are bytes but are fetched as hex text, then decoded one by one behind a single
  // header.
  std::string out = encodeHistoryHeader(1);
  for (int i = 0; i < r->rows(); ++i) out += fromHex(r->text(i, 0));
  return out;
}

std::string DatabaseRegister::places() {
  // string_agg over no rows is NULL; coalesce makes it an empty text. The order is by the column,
  // not its text, so 10 comes after 9.
  return valueOf(connection(), "SELECT coalesce(string_agg(place::text, ',' ORDER BY place), '') FROM " + schema_ + ".records");
}

std::string DatabaseRegister::changes() {
  return valueOf(connection(), "SELECT coalesce(string_agg(change::text, ',' ORDER BY change), '') FROM " + schema_ + ".history");
}

}  // namespace quorvan::testing
