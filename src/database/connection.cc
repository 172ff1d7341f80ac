/*
 * Opens a PostgreSQL connection, runs parameterized statements on it, and turns libpq's outcomes
 * into Status and Result values. open() hands the raw handle to a Connection at once, and conn_ is
 * then null only in an object that was moved from. run() sorts an outcome into a result, a lost
 * connection or a refusal by the server; readOnly() and checkWritable() are built on it. A loss
 * shows in broken_ or in libpq's own status, which lost() combines, and a successful reconnect()
 * clears both.
 */
#include "database/connection.h"

#include <libpq-fe.h>

#include <vector>

#include "database/server_errors.h"

namespace quorvan {

namespace {

// libpq's messages end in a line feed and add hints on lines of their own
// that start with a tab; one line each, hints left out, "; " between them.
std::string oneLine(const char* message) {
  std::string out;
  std::string_view rest = message == nullptr ? "" : message;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty() || line[0] == '\t') continue;
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out.empty() ? "no reason given" : out;
}

// Keeps empty items, so "a,,b" gives three and "" gives one: the result is never empty, which
// serversOf needs for portList[0]. The items point into the caller's text, which must outlive
// them.
std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> items;
  for (;;) {
    const size_t comma = list.find(',');
    items.push_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    list.remove_prefix(comma + 1);
  }
}

// "h1 port 5432, h2 port 5433" from the connection's host (or hostaddr)
// and port lists, as libpq resolved them (a service file's too).
std::string serversOf(PGconn* conn) {
  std::string hosts, addresses, ports;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      const std::string_view key = o->keyword;
      const std::string value = o->val == nullptr ? "" : o->val;
      if (key == "host") hosts = value;
      if (key == "hostaddr") addresses = value;
      if (key == "port") ports = value;
    }
    PQconninfoFree(options);
  }
  if (hosts.empty()) hosts = addresses;
  if (hosts.empty()) hosts = PQhost(conn) == nullptr ? "" : PQhost(conn);
  const std::vector<std::string_view> hostList = splitList(hosts);
  const std::vector<std::string_view> portList = splitList(ports.empty() ? std::string_view("5432") : ports);
  std::string out;
  for (size_t i = 0; i < hostList.size(); ++i) {
    if (i > 0) out += ", ";
    // One port serves every host unless the lists match in length: hosts "h1,h2" with port "5433"
    // give "h1 port 5433, h2 port 5433".
    const std::string_view port = portList.size() == hostList.size() ? portList[i] : portList[0];
    out += std::string(hostList[i].empty() ? "localhost" : hostList[i]) + " port " +
           std::string(port.empty() ? "5432" : port);
  }
  return out;
}

Status unreachable(PGconn* conn) {
  return Status::Failure(ErrorKind::kIo, "connect to the database",
                         "cannot reach the database server at " + serversOf(conn) + ": " +
                             oneLine(PQerrorMessage(conn)));
}

void dropNotice(void*, const char*) {}

// An error that libpq made itself (no SQLSTATE: the server went away, and
// libpq may say so before it marks the connection bad) or the server's word
// that it ends the session: a connection failure, an administrator's or a
// crash's shutdown, a server still starting.
bool endsTheConnection(const char* code) {
  if (code == nullptr) return true;
  const std::string_view c = code;
  return c.starts_with("08") || c == "57P01" || c == "57P02" || c == "57P03";
}

}  // namespace

Result<Connection> Connection::open(std::string_view conninfo) {
  const std::string info(conninfo);
  // Earlier entries give way to what the connection string says, later ones
  // win over it.
  const char* const keywords[] = {"connect_timeout", "fallback_application_name", "dbname", "client_encoding",
                                  nullptr};
  const char* const values[] = {"10", "quorvan", info.c_str(), "UTF8", nullptr};
  // The 1 lets libpq expand dbname as a connection string or URI; with 0 the whole text would be
  // taken for a database name.
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  if (conn == nullptr) return Status::Failure(ErrorKind::kLimit, "connect to the database", "out of memory");
  // Owned from here on, so the early return below closes the handle too, after its message has
  // been read. libpq returns a handle even when connecting fails, and null only when memory runs
  // out.
  Connection connection(conn);
  if (PQstatus(conn) != CONNECTION_OK) return unreachable(conn);
  PQsetNoticeProcessor(conn, dropNotice, nullptr);
  return connection;
}

// Without the test for self-assignment the handle would be closed and then kept. The other object
// is left with null, which its destructor skips.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    broken_ = std::exchange(other.broken_, false);
  }
  return *this;
}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

Status Connection::lostConnection(std::string_view what) const {
  return Status::Failure(ErrorKind::kIo, std::string(what),
                         "the connection to the database server at " + server() +
                             " was lost: " + oneLine(PQerrorMessage(conn_)));
}

Result<QueryResult> Connection::run(const std::string& sql, std::span<const Parameter> parameters) {
  if (conn_ == nullptr) failedPrecondition("a statement on a closed connection");
  std::vector<std::string> texts;  // text values need their terminating zero
  // Without this room, growing the vector would move the strings and could leave the c_str()
  // pointers in `values` dangling.
  texts.reserve(parameters.size());
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Parameter& p : parameters) {
    switch (p.form) {
      case Parameter::Form::kText:
        texts.emplace_back(p.value);
        values.push_back(texts.back().c_str());
        break;
      case Parameter::Form::kBytes: values.push_back(p.value.data()); break;
      case Parameter::Form::kNull: values.push_back(nullptr); break;
    }
    // libpq reads a length only for the binary format (1); text ends at its zero byte and NULL is
    // the null pointer, so for those the entry only keeps the arrays in step.
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.form == Parameter::Form::kBytes ? 1 : 0);
  }
  PGresult* raw = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0);
  QueryResult result(raw);
  // Asked before `raw` is looked at, so that a dead link is reported as lost and not as the kLimit
  // failure below.
  if (PQstatus(conn_) != CONNECTION_OK) return lostConnection("run a statement");
  if (raw == nullptr)
    return Status::Failure(ErrorKind::kLimit, "run a statement", oneLine(PQerrorMessage(conn_)));
  const ExecStatusType state = PQresultStatus(raw);
  if (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK) return result;
  const char* code = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
  if (endsTheConnection(code)) {
    // PQstatus may still call the connection good here, say when 57P01 has arrived but the closing
    // of the socket has not been noticed, so the flag makes lost() answer true until reconnect().
    broken_ = true;
    return lostConnection("run a statement");
  }
  const ErrorKind kind = code == nullptr ? ErrorKind::kIo : kindOfSqlState(code);
  if (kind == ErrorKind::kReadOnly) return readOnlyRefusal();
  const char* primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  return Status::Failure(kind, "run a statement", oneLine(primary != nullptr ? primary : PQresultErrorMessage(raw)));
}

Status Connection::readOnlyRefusal() const {
  return Status::Failure(ErrorKind::kReadOnly, "change the database",
                         "the database is read-only: the server at " + server() + " takes no changes");
}

Result<bool> Connection::readOnly() {
  Result<QueryResult> r = run("SELECT current_setting('transaction_read_only')");
  if (!r.ok()) return r.status();
  return r->rows() == 1 && r->text(0, 0) == "on";
}

Status Connection::checkWritable() {
  Result<bool> ro = readOnly();
  if (!ro.ok()) return ro.status();
  return *ro ? readOnlyRefusal() : Status::Ok();
}

// Contacts nobody: PQstatus reports what libpq last noticed, so a server that died while the
// connection was idle shows up only once a statement fails.
bool Connection::lost() const { return conn_ == nullptr || broken_ || PQstatus(conn_) != CONNECTION_OK; }

Status Connection::reconnect() {
  if (conn_ == nullptr) failedPrecondition("a reconnect of a closed connection");
  // A reset starts a new session: SET values, temporary tables and an open transaction of the old
  // one are gone. If it fails, PQstatus alone keeps lost() true after broken_ is cleared.
  PQreset(conn_);
  broken_ = false;
  if (PQstatus(conn_) != CONNECTION_OK) return unreachable(conn_);
  PQsetNoticeProcessor(conn_, dropNotice, nullptr);
  return Status::Ok();
}

std::string Connection::server() const {
  const char* host = PQhost(conn_);
  const char* port = PQport(conn_);
  return std::string(host == nullptr || *host == 0 ? "localhost" : host) + " port " +
         (port == nullptr || *port == 0 ? "5432" : port);
}

}  // namespace quorvan
