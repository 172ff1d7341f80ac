#include "database/transaction.h"

#include <string>

namespace quorvan {

namespace {

// A change begins in the session's own mode rather than READ WRITE, which
// would override a database its administrator set read-only
// (default_transaction_read_only); begin() then asks which mode it got.
const char* beginStatement(TransactionKind kind) {
  return kind == TransactionKind::kRead ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN";
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  if (connection.lost()) {
    if (Status s = connection.reconnect(); !s.ok()) return s;
  }
  Result<QueryResult> begun = connection.run(beginStatement(kind));
  if (!begun.ok() && connection.lost()) {
    // Found gone by the BEGIN itself: an idle connection learns only now.
    if (Status s = connection.reconnect(); !s.ok()) return s;
    begun = connection.run(beginStatement(kind));
  }
  if (!begun.ok()) return begun.status();
  Transaction transaction(connection);
  // A standby's session and one set read-only both begin read-only.
  if (kind == TransactionKind::kChange) {
    if (Status writable = connection.checkWritable(); !writable.ok()) return writable;
  }
  return transaction;
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  if (open_ && !connection_->lost()) (void)connection_->run("ROLLBACK");
}

Status Transaction::commit() {
  if (!open_) failedPrecondition("a commit of a transaction that is over");
  open_ = false;
  Result<QueryResult> done = connection_->run("COMMIT");
  // The server answers the COMMIT of a transaction in which a statement
  // failed with a ROLLBACK, not an error.
  if (done.ok() && done->command() == "COMMIT") return Status::Ok();
  if (done.ok())
    return Status::Failure(ErrorKind::kIo, "commit", "a statement of the change had failed: nothing was saved");
  // Its kind says that the change may have been saved all the same.
  if (connection_->lost()) return Status::Failure(ErrorKind::kUnknownOutcome, "commit", done.status().reason());
  return done.status();
}

int64_t registerLockKey(std::string_view schema) {
  uint64_t hash = 14695981039346656037ull;
  const auto add = [&](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
  };
  add("quorvan register ");
  add(schema);
  return static_cast<int64_t>(hash);
}

Status lockRegister(Transaction& transaction, std::string_view schema) {
  const std::string key = std::to_string(registerLockKey(schema));
  Result<QueryResult> locked = transaction.run("SELECT pg_advisory_xact_lock($1::bigint)", {key});
  return locked.ok() ? Status::Ok() : locked.status();
}

}  // namespace quorvan
