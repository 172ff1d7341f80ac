// The register in a database as the workbench's changes hold it: its
// connection and its tables, and the change transactions made on them
// (store/database_change.h). Each command opens it once.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "database/connection.h"
#include "database/database_conf.h"
#include "database/register_tables.h"
#include "reading/record_selection.h"
#include "store/database_change.h"

namespace quorvan {

class RegisterInDatabase final {
 public:
  // Connects as `conf` says; the connection's failure names the server.
  static Result<std::unique_ptr<RegisterInDatabase>> open(const DatabaseConf& conf);

  const DatabaseConf& conf() const { return conf_; }
  Connection& connection() { return connection_; }
  const RegisterTables& tables() const { return tables_; }

  // A change of the register by `user`, dated by `clock`: its transaction
  // begun and the register's lock taken. A schema without the register's
  // tables says what puts them there.
  Result<DatabaseChange> change(std::string_view user, Clock& clock);

 private:
  RegisterInDatabase(DatabaseConf conf, Connection connection);
  DatabaseConf conf_;
  Connection connection_;
  RegisterTables tables_;
};

// Every record of the register as the change's transaction sees it, in
// place order, block by block: `visit(index, image)`, `index` from 0. Stops
// at the first failure, of a read or of `visit`.
Status forEachRecordIn(DatabaseChange& change,
                       const std::function<Status(uint64_t index, const studentRecord& image)>& visit);

// Under the change's lock: fails, naming the record, when a selected record
// is no longer what was read, in the words data.txt's check uses.
Status checkUnchangedIn(DatabaseChange& change, const std::vector<SelectedRecord>& records);

}  // namespace quorvan
