#include "store/database_store.h"

#include "database/connection.h"

namespace quorvan {

namespace {

Status notYet() {
  return Status::Failure(ErrorKind::kInvalid, "use the register in the database", "not available in this build");
}

}  // namespace

struct DatabaseStore::State {
  DatabaseConf conf;
  std::optional<Connection> connection;
};

DatabaseStore::DatabaseStore(DatabaseConf conf) : state_(std::make_unique<State>()) { state_->conf = std::move(conf); }
DatabaseStore::~DatabaseStore() = default;

Status DatabaseStore::connect() {
  Result<Connection> c = Connection::open(state_->conf.connection);
  if (!c.ok()) return c.status();
  state_->connection.emplace(std::move(*c));
  return Status::Ok();
}

Result<std::optional<uint64_t>> DatabaseStore::findRecord(std::string_view, studentRecord&) { return notYet(); }
Status DatabaseStore::appendRecord(const studentRecord&, std::string_view) { return notYet(); }
Status DatabaseStore::checkTakesChanges() { return notYet(); }
Outcome DatabaseStore::changeRecord(uint64_t, const studentRecord&, const studentRecord&, std::string_view,
                                    Operation) {
  return Outcome::NotDone(notYet());
}
DeleteResult DatabaseStore::deleteRecords(std::string_view, studentRecord&, std::string_view) {
  return DeleteResult{Outcome::NotDone(notYet()), false, 0, {}};
}

}  // namespace quorvan
