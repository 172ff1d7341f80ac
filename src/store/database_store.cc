#include "store/database_store.h"

#include <cstring>

#include "database/connection.h"
#include "database/register_marks.h"
#include "database/register_tables.h"
#include "database/transaction.h"
#include "register/fields.h"
#include "store/database_change.h"
#include "store/record_columns.h"
#include "store/record_rows.h"

namespace quorvan {

namespace {

constexpr std::string_view kChangedMeanwhile = "the record was changed or deleted meanwhile";
// Records read at a time, as data.txt is read in blocks.
constexpr uint64_t kBlock = kBlockRecords;
// Names are looked up through the index a few rows at a time: the first
// row almost always is the record.
constexpr uint64_t kFindBatch = 16;

size_t nameColumn() { return static_cast<size_t>(&kFullNameField - kFields.data()); }

Result<studentRecord> recordIn(const RowBlock& rows, size_t row) {
  std::array<std::string_view, kFields.size()> fields;
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = rows.field(row, i);
  return recordOfRow(rows.place(row), fields, rows.image(row));
}

const char* bytesOf(const studentRecord& r) { return reinterpret_cast<const char*>(&r); }

}  // namespace

struct DatabaseStore::State {
  State(DatabaseConf c, Clock& k) : conf(std::move(c)), clock(k), tables(registerTablesIn(conf.schema)) {}
  DatabaseConf conf;
  Clock& clock;
  RegisterTables tables;
  std::optional<Connection> connection;

  // The connection, made at the first use; one found lost is made again.
  Result<Connection*> connect() {
    if (!connection) {
      Result<Connection> c = Connection::open(conf.connection);
      if (!c.ok()) return c.status();
      connection.emplace(std::move(*c));
    } else if (connection->lost()) {
      if (Status s = connection->reconnect(); !s.ok()) return s;
    }
    return &*connection;
  }

  // A schema without the register's tables is said so, and what makes them.
  Status explained(Status s) const {
    if (!s.is(ErrorKind::kNotFound)) return s;
    return Status::Failure(ErrorKind::kNotFound, s.what(),
                           "the schema " + conf.schema +
                               " of the database holds no register (quorvan-records move --to-database puts one there)");
  }

  Result<DatabaseChange> open(std::string_view user) {
    Result<Connection*> c = connect();
    if (!c.ok()) return c.status();
    Result<DatabaseChange> change = DatabaseChange::open(**c, tables, user, clock);
    if (!change.ok()) return explained(change.status());
    return change;
  }
};

DatabaseStore::DatabaseStore(DatabaseConf conf, Clock& clock)
    : state_(std::make_unique<State>(std::move(conf), clock)) {}
DatabaseStore::~DatabaseStore() = default;

Status DatabaseStore::connect() {
  Result<Connection*> c = state_->connect();
  return c.ok() ? Status::Ok() : c.status();
}

Result<std::optional<uint64_t>> DatabaseStore::findRecord(std::string_view name, studentRecord& c) {
  Result<Connection*> connection = state_->connect();
  if (!connection.ok()) return connection.status();
  // One snapshot for the search and the last record.
  Result<Transaction> t = Transaction::begin(**connection, TransactionKind::kRead);
  if (!t.ok()) return t.status();
  const RegisterTables& tables = state_->tables;
  // The column holds the name as the record shows it; a record whose field
  // has no zero shows a cut name that data.txt's comparison does not match.
  const std::string_view stored = storedText(name, kFullNameField.width);
  for (uint64_t after = 0;;) {
    Result<RowBlock> rows = tables.rowsWith(*t, nameColumn(), stored, after, kFindBatch);
    if (!rows.ok()) return state_->explained(rows.status());
    for (size_t i = 0; i < rows->size(); ++i) {
      Result<studentRecord> r = recordIn(*rows, i);
      if (!r.ok()) return r.status();
      if (!nameMatches(bytesOf(*r), name)) continue;
      c = *r;
      return std::optional<uint64_t>(rows->place(i) - 1);
    }
    if (rows->size() < kFindBatch) break;
    after = rows->place(rows->size() - 1);
  }
  // As a scan of data.txt leaves it: the last record in `c`.
  Result<RowBlock> last = tables.lastRow(*t);
  if (!last.ok()) return state_->explained(last.status());
  if (!last->empty()) {
    Result<studentRecord> r = recordIn(*last, 0);
    if (!r.ok()) return r.status();
    c = *r;
  }
  return std::optional<uint64_t>();
}

Status DatabaseStore::appendRecord(const studentRecord& record, std::string_view user) {
  Result<DatabaseChange> change = state_->open(user);
  if (!change.ok()) return change.status();
  const Outcome out = change->appendOne(Operation::kAdd, recordImage(record));
  return out.durable() ? Status::Ok() : out.status();
}

Status DatabaseStore::checkTakesChanges() {
  Result<Connection*> connection = state_->connect();
  if (!connection.ok()) return connection.status();
  if (Status s = (*connection)->checkWritable(); !s.ok()) return s;
  // A register moved back into a folder is refused before the form is typed,
  // as the change itself would refuse it.
  Result<Transaction> look = Transaction::begin(**connection, TransactionKind::kRead);
  if (!look.ok()) return look.status();
  Result<RegisterMarks> marks = readRegisterMarks(*look, state_->conf.schema);
  if (!marks.ok()) return marks.status();
  return marks->movedOut ? movedOutRefusal("modify") : Status::Ok();
}

Outcome DatabaseStore::changeRecord(uint64_t place, const studentRecord& original, const studentRecord& updated,
                                    std::string_view user, Operation op) {
  Result<DatabaseChange> change = state_->open(user);
  if (!change.ok()) return Outcome::NotDone(change.status());
  Transaction& t = change->transaction();
  const RegisterTables& tables = state_->tables;
  const auto identical = [&](const studentRecord& r) { return std::memcmp(&r, &original, kRecordSize) == 0; };

  // The record is normally where it was read; a delete by another office
  // may have moved it nearer the start. Then the first identical record is
  // the one, as in data.txt: found through the index on its name.
  std::optional<uint64_t> at;
  if (place < change->records()) {
    Result<RowBlock> rows = tables.rowAt(t, place + 1);
    if (!rows.ok()) return Outcome::NotDone(rows.status());
    if (!rows->empty()) {
      Result<studentRecord> r = recordIn(*rows, 0);
      if (!r.ok()) return Outcome::NotDone(r.status());
      if (identical(*r)) at = place + 1;
    }
  }
  const RecordRow wanted = rowOf(original);
  for (uint64_t after = 0; !at;) {
    Result<RowBlock> rows = tables.rowsWith(t, nameColumn(), wanted.fields[nameColumn()], after, kBlock);
    if (!rows.ok()) return Outcome::NotDone(rows.status());
    for (size_t i = 0; i < rows->size() && !at; ++i) {
      Result<studentRecord> r = recordIn(*rows, i);
      if (!r.ok()) return Outcome::NotDone(r.status());
      if (identical(*r)) at = rows->place(i);
    }
    if (rows->size() < kBlock) break;
    after = rows->place(rows->size() - 1);
  }
  if (!at) return Outcome::NotDone(Status::Failure(ErrorKind::kConflict, "modify", std::string(kChangedMeanwhile)));
  const ChangeItem item{ItemKind::kChanged, *at, original, recordImage(updated)};
  return change->rewrite(op, {&item, 1});
}

DeleteResult DatabaseStore::deleteRecords(std::string_view name, studentRecord& c, std::string_view user) {
  auto cannotRead = [](Status s) { return DeleteResult{Outcome::NotDone(std::move(s)), true, 0, {}}; };
  auto notDeleted = [](Status s) { return DeleteResult{Outcome::NotDone(std::move(s)), false, 0, {}}; };

  Result<DatabaseChange> change = state_->open(user);
  if (!change.ok()) {
    // A server that takes no changes is no fault of reading the register;
    // one out of reach is, as an unreadable data.txt.
    const Status& s = change.status();
    return s.is(ErrorKind::kReadOnly) || s.is(ErrorKind::kConflict) ? notDeleted(s) : cannotRead(s);
  }
  if (change->records() == 0) return {};
  const RegisterTables& tables = state_->tables;
  Status s = change->beginReplace(Operation::kDelete);
  if (!s.ok()) return notDeleted(s);

  // Every record is read, in blocks: the history's entry holds the content
  // sums of the register before and after, as data.txt's replacement does.
  for (uint64_t after = 0;;) {
    Result<RowBlock> rows = tables.rowsAfter(change->transaction(), after, kBlock);
    if (!rows.ok()) return cannotRead(state_->explained(rows.status()));
    for (size_t i = 0; i < rows->size(); ++i) {
      // Records are numbered by their places: a gap (a row removed by
      // another tool) would number the rest wrongly.
      const uint64_t expected = after + i + 1;
      if (rows->place(i) != expected)
        return cannotRead(Status::Failure(ErrorKind::kDamaged, "read the records",
                                          "the database holds no record " + std::to_string(expected) +
                                              ": the records' places must run from 1 without a gap"));
      Result<studentRecord> r = recordIn(*rows, i);
      if (!r.ok()) return cannotRead(r.status());
      s = nameMatches(bytesOf(*r), name) ? change->remove(rows->place(i), *r) : change->keep(*r);
      if (!s.ok()) return notDeleted(s);
      c = *r;
    }
    if (rows->size() < kBlock) break;
    after = rows->place(rows->size() - 1);
  }
  const uint64_t removed = change->removed();
  if (removed == 0) return {};
  DeleteResult result{change->commitReplace(), false, removed, {}};
  if (!result.outcome.made()) result.removed = 0;
  return result;
}

}  // namespace quorvan
