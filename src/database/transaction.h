// A transaction on a Connection, rolled back when it goes uncommitted: a
// change that fails half-way leaves nothing of itself in the database.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "database/connection.h"

namespace quorvan {

enum class TransactionKind {
  kRead,    // one snapshot for every statement (REPEATABLE READ, READ ONLY); a standby serves it
  kChange,  // READ WRITE: refused at once by a server or database that takes no changes
};

class Transaction final {
 public:
  // Begins a transaction on `connection`. A connection found lost here (the
  // server restarted, the primary failed over) is connected again once
  // before the BEGIN, since nothing of this transaction has been sent yet;
  // with several hosts and target_session_attrs=read-write that reaches the
  // new primary. A change on a read-only server fails with kReadOnly,
  // "the database is read-only".
  static Result<Transaction> begin(Connection& connection, TransactionKind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back unless committed; a lost connection has nothing to roll back.
  ~Transaction();

  Connection& connection() { return *connection_; }
  Result<QueryResult> run(const std::string& sql, std::span<const Parameter> parameters) {
    return connection_->run(sql, parameters);
  }
  Result<QueryResult> run(const std::string& sql, std::initializer_list<Parameter> parameters = {}) {
    return connection_->run(sql, parameters);
  }

  // COMMIT. REQUIRES: not committed yet. A connection lost during the COMMIT
  // leaves the outcome unknown: the server may have made the change durable
  // before it went. Such a failure is kIo and says so; whoever reconnects
  // must look before repeating the change.
  Status commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;
  bool open_ = true;
};

// The key of the register `schema`'s advisory lock: a 64-bit FNV-1a hash of
// "quorvan register " followed by the schema's name, as a signed bigint.
// Fixed, so every program and version that changes one register takes the
// same lock.
int64_t registerLockKey(std::string_view schema);

// Takes the register's advisory transaction lock (pg_advisory_xact_lock),
// waiting while another transaction holds it; it is let go at the commit or
// rollback. Every change of a register takes it first, so changes of one
// register follow one another while those of other registers go on.
Status lockRegister(Transaction& transaction, std::string_view schema);

}  // namespace quorvan
