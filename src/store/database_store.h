// The register in a PostgreSQL database, named by the folder's database.conf:
// its records are rows of the table "records" (their place is their number,
// in the order they were added), its history rows of the table "history"
// (each holding the change's entry as history.txt would), both in the
// schema database.conf names. Each change is one transaction with its
// history row, under the register's advisory lock; reads see one snapshot.
#pragma once

#include <memory>

#include "base/clock.h"
#include "database/database_conf.h"
#include "store/register_store.h"

namespace quorvan {

class DatabaseStore final : public RegisterStore {
 public:
  // A store for the register `conf` names; it connects at its first use
  // (and again after a lost connection), so a server out of reach fails
  // each operation with the reason instead of the program. `clock` dates
  // the history's entries, as the folder's file system's clock does.
  DatabaseStore(DatabaseConf conf, Clock& clock);
  ~DatabaseStore() override;

  // Connects now, for a program that tells at its start that the server
  // cannot be reached (the reason names the host).
  Status connect();

  Result<std::optional<uint64_t>> findRecord(std::string_view name, studentRecord& c) override;
  Status appendRecord(const studentRecord& record, std::string_view user) override;
  Status checkTakesChanges() override;
  Outcome changeRecord(uint64_t place, const studentRecord& original, const studentRecord& updated,
                       std::string_view user, Operation op) override;
  DeleteResult deleteRecords(std::string_view name, studentRecord& c, std::string_view user) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvan
