// A register kept in a schema of a test server (support/postgres_server.h),
// as the real program finds it: a folder with the operator's login.conf
// (ann / secret) and a database.conf naming the server and the schema. What
// the tests read back of the tables goes through connections of their own,
// opened for each look, so that a server stopped and started again in
// between is no trouble.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "register/student_record.h"
#include "support/fakes.h"

namespace quorvan::testing {

class DatabaseFolder final {
 public:
  // The folder, its database.conf naming `connection` and `schema`.
  DatabaseFolder(std::string_view connection, std::string schema);

  const std::string& path() const { return folder_.path(); }
  const std::string& schema() const { return schema_; }

  // Makes the schema's tables on the server `conninfo` reaches and adds
  // `records` as its rows, numbered from 1, without history rows.
  void create(const std::string& conninfo, const std::vector<studentRecord>& records = {}) const;

  // The records' rows in place order, one line a row: its place, then each
  // field's text, then "image" when the row keeps the record's whole image.
  std::vector<std::string> records(const std::string& conninfo) const;
  // The history's rows in change order: "CHANGE OPERATION" and the md5 of
  // its entry.
  std::vector<std::string> history(const std::string& conninfo) const;

 private:
  TempFolder folder_;
  std::string schema_;
};

// Connects to `conninfo`; throws with the reason when it cannot.
Connection connectTo(const std::string& conninfo);

// Runs `sql` on `c`; throws with the server's reason when it fails.
QueryResult runOrThrow(Connection& c, const std::string& sql, std::initializer_list<Parameter> parameters = {});

// A session of another client that holds a lock in a transaction it keeps
// open, so the program's change waits at the statement that needs it. The
// lock goes with the transaction: at the end of this, or with the server.
class HeldServerLock final {
 public:
  // `statement` takes the lock: "SELECT pg_advisory_xact_lock(...)",
  // "LOCK TABLE ... IN SHARE MODE".
  HeldServerLock(const std::string& conninfo, const std::string& statement);
  HeldServerLock(const HeldServerLock&) = delete;
  HeldServerLock& operator=(const HeldServerLock&) = delete;

 private:
  Connection connection_;
};

// Waits until a session of the server `conninfo` reaches waits for a lock
// another holds: the state, looked at again every few milliseconds, not a
// guess of time. False when none does within the tests' patience.
bool waitForALockWait(const std::string& conninfo);
// The same for a commit that waits for a synchronous standby to confirm it
// (its commit record already written on this server).
bool waitForACommitWaitingForTheStandby(const std::string& conninfo);

}  // namespace quorvan::testing
