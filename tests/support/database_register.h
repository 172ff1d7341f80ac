// A register in PostgreSQL for the tests: the test program's servers (one
// primary, and a standby of it when a test asks), and a register in a schema
// of its own on the primary, filled with records as a data.txt would hold
// them, and read back as data.txt and history.txt would hold it.
#pragma once

#include <string>
#include <string_view>

#include "database/connection.h"
#include "database/database_conf.h"
#include "database/register_tables.h"
#include "support/postgres_server.h"

namespace quorvan::testing {

// Started at the first use, once for the whole test program.
PostgresServer& primaryServer();
PostgresServer& standbyServer();

// A statement that waits longer than this fails, rather than the test
// hanging on a lock.
inline constexpr std::string_view kBoundedStatements = " options='-c statement_timeout=20s'";

class DatabaseRegister final {
 public:
  // A new schema named after `stem` with a number no register of this test
  // program took before (a repeated test starts afresh), its tables made,
  // `data` (whole 200-byte records) as its rows and no history. Throws
  // std::runtime_error when the server refuses.
  explicit DatabaseRegister(std::string_view stem, std::string_view data = "");

  const std::string& schema() const { return schema_; }
  const RegisterTables& tables() const { return tables_; }
  // Its database.conf, on the primary or on `server`.
  DatabaseConf conf() const { return confOn(primaryServer()); }
  DatabaseConf confOn(const PostgresServer& server, std::string_view options = "") const;
  // A connection of the test's own to the primary (made again when the
  // server was restarted).
  Connection& connection();

  // The rows turned back into their records' images, in place order: what
  // data.txt would hold.
  std::string data();
  // What history.txt would hold: its header and every row's entry in
  // change order; empty when the history has no row.
  std::string history();
  // The places, as "1,2,3", and the changes' numbers.
  std::string places();
  std::string changes();

 private:
  std::string schema_;
  RegisterTables tables_;
  Connection connection_;
};

// The one value a statement returns, in text form; throws when it fails.
std::string valueOf(Connection& c, const std::string& sql, std::initializer_list<Parameter> parameters = {});

}  // namespace quorvan::testing
