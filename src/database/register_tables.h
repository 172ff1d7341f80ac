// A register's two tables in its schema of a PostgreSQL database, as other
// tools (psql, reports) read them:
//
//   records  place bigint PRIMARY KEY: the record's number, its place in the
//            order the records were added; then one text column per field,
//            COLLATE "C" (bytes, as data.txt compares them), each held to
//            the field's capacity in bytes by a CHECK on octet_length
//   history  change bigint (numbered by the server), made timestamptz,
//            operation text, entry bytea: what a change did, as the log
//            writes it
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

  // Adds the record at `place`, `fields` in the columns' order. Bytes that
  // are not UTF-8 are refused before anything is sent (kInvalid), naming
  // the record and the field; a field past its capacity is refused by the
  // table's constraint (kInvalid), a place taken by the key (kConflict).
  Status insertRecord(Transaction& transaction, uint64_t place, std::span<const std::string_view> fields) const;
  // The fields of the record at `place`; nothing when there is none.
  Result<std::optional<std::vector<std::string>>> recordAt(Transaction& transaction, uint64_t place) const;
  Result<uint64_t> countRecords(Transaction& transaction) const;

  // Adds a history row; returns the change's number.
  Result<uint64_t> addHistory(Transaction& transaction, std::string_view operation, std::string_view entry) const;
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
