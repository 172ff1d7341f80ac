// A register's two tables in its schema of a PostgreSQL database, as other
// tools (psql, reports) read them:
//
//   records  place bigint PRIMARY KEY: the record's number from 1, its place
//            in the order the records were added (a delete moves the later
//            ones down, as in data.txt); then one text column per field,
//            COLLATE "C" (bytes, as data.txt compares them), each held to
//            the field's capacity in bytes by a CHECK on octet_length; then
//            image bytea, NULL unless the record holds bytes its fields'
//            text does not (past a field's terminating zero): then its 200
//            bytes as they are, so nothing of a record is lost
//   history  change bigint PRIMARY KEY (the change's number), made
//            timestamptz, operation text, entry bytea: what the change did,
//            the bytes history.txt holds for it (its entry and its mark)
//
// The columns are the caller's (the record's fields are described one layer
// up), so this layer knows tables, not records. Every statement is built
// here once, from names checked to need no quoting; values always go as
// parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "database/connection.h"
#include "database/transaction.h"

namespace quorvan {

// The bytes of a record's image, as data.txt holds it.
inline constexpr size_t kRecordImageSize = 200;

struct TextColumn {
  std::string name;   // the column: a name isSchemaName accepts
  std::string label;  // what messages call the field ("Full Name")
  size_t capacity;    // the bytes it may hold
  bool indexed = false;  // searched by: it gets an index
};

class RegisterTables final {
 public:
  // REQUIRES: isSchemaName(schema) and of every column's name; a column
  // named "place" is not allowed.
  RegisterTables(std::string schema, std::vector<TextColumn> columns);

  const std::string& schema() const { return schema_; }
  std::span<const TextColumn> columns() const { return columns_; }

  // Creates the schema when it is not there and both tables (and the
  // indexes) in one transaction under the register's lock: all of them or
  // nothing. Refuses (kConflict) a schema that already holds a register's
  // table, and (kInvalid) a database whose encoding is not UTF8.
  Status create(Connection& connection) const;

  // Whether the schema holds a table of a register.
  Result<bool> holdsRegister(Transaction& transaction) const;

  // Adds the record at `place`, `fields` in the columns' order, with its
  // whole `image` when its fields' text does not make it. Bytes that
  // are not UTF-8 are refused before anything is sent (kInvalid), naming
  // the record and the field; a field past its capacity is refused by the
  // table's constraint (kInvalid), a place taken by the key (kConflict).
  Status insertRecord(Transaction& transaction, uint64_t place, std::span<const std::string_view> fields,
                      std::optional<std::string_view> image = std::nullopt) const;
  // The fields of the record at `place`; nothing when there is none.
  Result<std::optional<std::vector<std::string>>> recordAt(Transaction& transaction, uint64_t place) const;
  Result<uint64_t> countRecords(Transaction& transaction) const;

  // Adds the history row of change `change`, made at `time` (seconds since
  // 1970 UTC).
  Status addHistory(Transaction& transaction, uint64_t change, int64_t time, std::string_view operation,
                    std::string_view entry) const;
  Result<uint64_t> countHistory(Transaction& transaction) const;

 private:
  Status checkText(uint64_t place, std::span<const std::string_view> fields) const;
  Result<uint64_t> count(Transaction& transaction, const std::string& sql) const;

  std::string schema_;
  std::vector<TextColumn> columns_;
  std::string records_, history_;  // the tables' qualified names
  std::string insertRecord_, recordAt_, countRecords_, addHistory_, countHistory_;
};

}  // namespace quorvan
