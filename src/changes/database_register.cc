/*
 * Opens the register's database connection, starts locked changes on it and reads records back
 * through a change's transaction. Rows come from the tables as field texts with an optional image,
 * and recordIn turns each into the fixed-size record that callers compare and copy. Both readers
 * take a DatabaseChange, so they see the register as that transaction does. Indices given to
 * callers count from 0, while places in the table count from 1.
 */
#include "changes/database_register.h"

#include <array>
#include <cstring>

#include "register/data_file.h"
#include "register/fields.h"
#include "store/record_columns.h"
#include "store/record_rows.h"

namespace quorvan {

namespace {

// The image stays in a local until recordOfRow returns, because only a view of it is passed on.
Result<studentRecord> recordIn(const RowBlock& rows, size_t row) {
  std::array<std::string_view, kFields.size()> fields;
  for (size_t i = 0; i < fields.size(); ++i) fields[i] = rows.field(row, i);
  std::optional<std::string> image = rows.image(row);
  return recordOfRow(rows.place(row), fields, image ? std::optional<std::string_view>(*image) : std::nullopt);
}

Status changedSinceRead(uint64_t index) {
  return Status::Failure("select", "record " + std::to_string(index + 1) + " was changed or deleted since it was read");
}

}  // namespace

RegisterInDatabase::RegisterInDatabase(DatabaseConf conf, Connection connection)
    : conf_(std::move(conf)), connection_(std::move(connection)), tables_(registerTablesIn(conf_.schema)) {}

Result<std::unique_ptr<RegisterInDatabase>> RegisterInDatabase::open(const DatabaseConf& conf) {
  Result<Connection> connection = Connection::open(conf.connection);
  if (!connection.ok()) return connection.status();
  return std::unique_ptr<RegisterInDatabase>(new RegisterInDatabase(conf, std::move(*connection)));
}

// Only a not-found failure is reworded with the schema's name; other failures pass through as they
// are.
Result<DatabaseChange> RegisterInDatabase::change(std::string_view user, Clock& clock) {
  Result<DatabaseChange> change = DatabaseChange::open(connection_, tables_, user, clock);
  if (!change.ok() && change.status().is(ErrorKind::kNotFound))
    return Status::Failure(ErrorKind::kNotFound, change.status().what(),
                           "the schema " + conf_.schema +
                               " of the database holds no register (quorvan-records move --to-database puts one there)");
  return change;
}

Status forEachRecordIn(DatabaseChange& change,
                       const std::function<Status(uint64_t index, const studentRecord& image)>& visit) {
  // Each block asks for the rows past the last place seen: if a block held 100 rows, `after` would
  // go 0, 100, 200. A block shorter than asked for, an empty one included, ends the loop.
  for (uint64_t after = 0;;) {
    Result<RowBlock> rows = change.tables().rowsAfter(change.transaction(), after, kBlockRecords);
    if (!rows.ok()) return rows.status();
    for (size_t i = 0; i < rows->size(); ++i) {
      Result<studentRecord> r = recordIn(*rows, i);
      if (!r.ok()) return r.status();
      // Places run from 1 without a gap: a row out of its place is damage.
      if (rows->place(i) != after + i + 1)
        return Status::Failure(ErrorKind::kDamaged, "read the records",
                               "record " + std::to_string(after + i + 1) + " is missing from the table records");
      if (Status s = visit(rows->place(i) - 1, *r); !s.ok()) return s;
    }
    if (rows->size() < kBlockRecords) return Status::Ok();
    after = rows->place(rows->size() - 1);
  }
}

Status checkUnchangedIn(DatabaseChange& change, const std::vector<SelectedRecord>& records) {
  for (const SelectedRecord& r : records) {
    // The index is held against the count before a row is asked for: in a register of 5 records,
    // index 5 is already past the end.
    if (r.index >= change.records()) return changedSinceRead(r.index);
    Result<RowBlock> rows = change.tables().rowAt(change.transaction(), r.index + 1);
    if (!rows.ok()) return rows.status();
    if (rows->empty()) return changedSinceRead(r.index);
    Result<studentRecord> now = recordIn(*rows, 0);
    if (!now.ok()) return now.status();
    if (std::memcmp(&*now, &r.image, kRecordSize) != 0) return changedSinceRead(r.index);
  }
  return Status::Ok();
}

}  // namespace quorvan
