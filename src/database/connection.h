// One connection to a PostgreSQL server through libpq, owned: closed when it
// goes. Statements go with their values as parameters ($1, $2, ...), one
// statement a call, so a value is never read as SQL, whatever it holds.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/status.h"
#include "database/query_result.h"

struct pg_conn;  // libpq's PGconn

namespace quorvan {

// A value for one parameter of a statement: text, raw bytes (for a bytea
// column: sent in binary form, so any byte goes as it is) or SQL's NULL.
struct Parameter {
  enum class Form { kText, kBytes, kNull };
  Parameter(std::string_view text) : value(text) {}  // NOLINT: implicit by design
  Parameter(const char* text) : value(text) {}       // NOLINT: implicit by design
  Parameter(const std::string& text) : value(text) {}  // NOLINT: implicit by design
  static Parameter bytes(std::string_view raw) {
    Parameter p(raw);
    p.form = Form::kBytes;
    return p;
  }
  static Parameter null() {
    Parameter p("");
    p.form = Form::kNull;
    return p;
  }
  std::string_view value;
  Form form = Form::kText;
};

class Connection final {
 public:
  // Connects as `conninfo` says: a libpq connection string
  // ("host=db.school dbname=school user=office1", "service=school") or URI
  // ("postgresql://office1@db.school/school"), several hosts with
  // target_session_attrs included. The client's encoding is always UTF8;
  // a connect_timeout of 10 seconds holds unless it names its own. The
  // server's notices are dropped: they must not reach the screens.
  // A server that cannot be reached fails with kIo, the reason naming every
  // host and port that was tried and what each said.
  static Result<Connection> open(std::string_view conninfo);

  Connection(Connection&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), broken_(std::exchange(other.broken_, false)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one statement whose values are all `parameters`. A failure has the
  // kind of the server's SQLSTATE (server_errors.h) and the server's message
  // as its reason; a connection lost on the way is kIo and says so, naming
  // the server.
  Result<QueryResult> run(const std::string& sql, std::span<const Parameter> parameters);
  Result<QueryResult> run(const std::string& sql, std::initializer_list<Parameter> parameters = {}) {
    return run(sql, std::span<const Parameter>(parameters.begin(), parameters.size()));
  }

  // Whether the server takes no changes in this session (a standby in
  // recovery, or default_transaction_read_only).
  Result<bool> readOnly();
  // Ok when the server takes changes; otherwise kReadOnly, "the database is
  // read-only", naming the server.
  Status checkWritable();

  // Whether the connection is gone: the server stopped or the link broke.
  bool lost() const;
  // Connects again as open() did, trying every host again in order (with
  // target_session_attrs=read-write, the one that is now the primary).
  Status reconnect();

  // The server this is connected to, as "HOST port PORT" (HOST may be the
  // folder of a local socket).
  std::string server() const;

 private:
  friend class CopyOut;  // streams a COPY's rows on this connection
  explicit Connection(pg_conn* conn) : conn_(conn) {}
  Status lostConnection(std::string_view what) const;
  Status readOnlyRefusal() const;
  pg_conn* conn_ = nullptr;
  bool broken_ = false;  // a statement found the connection gone
};

}  // namespace quorvan
