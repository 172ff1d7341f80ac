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

// Rows of the table "records" as a statement returned them, in place order:
// each row's place, its fields' text in the columns' order and its image.
// The views are valid while the block lives.
class RowBlock final {
 public:
  RowBlock() = default;
  RowBlock(QueryResult result, size_t fields) : result_(std::move(result)), fields_(fields) {}
  size_t size() const { return static_cast<size_t>(result_.rows()); }
  bool empty() const { return size() == 0; }
  // REQUIRES: row < size(), field < the number of columns.
  uint64_t place(size_t row) const;
  std::string_view field(size_t row, size_t field) const;
  // The image's bytes when the row holds one; an image that is not hex
  // (it is read as such) comes back as it is, and the record's reader
  // refuses its size.
  std::optional<std::string> image(size_t row) const;

 private:
  QueryResult result_;
  size_t fields_ = 0;
};

struct TextColumn {
  std::string name;   // the column: a name isSchemaName accepts
  std::string label;  // what messages call the field ("Full Name")
  size_t capacity;    // the bytes it may hold
  bool indexed = false;  // searched by: it gets an index (with the place, for the first records)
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
  // The same inside `transaction`, which must have taken the register's lock:
  // a move creates the tables and fills them in one transaction, so a move
  // cut short leaves no empty register behind.
  Status create(Transaction& transaction) const;

  // Whether the schema holds a table of a register.
  Result<bool> holdsRegister(Transaction& transaction) const;

  // Adds the record at `place`, `fields` in the columns' order, with its
  // whole `image` when its fields' text does not make it. Bytes that
  // are not UTF-8 are refused before anything is sent (kInvalid), naming
  // the record and the field; a field past its capacity is refused by the
  // table's constraint (kInvalid), a place taken by the key (kConflict).
  Status insertRecord(Transaction& transaction, uint64_t place, std::span<const std::string_view> fields,
                      std::optional<std::string_view> image = std::nullopt) const;
  // Adds many records in one statement, at `firstPlace` and the places
  // after it, each checked and stored as insertRecord does: what a change
  // that adds a great many sends a batch at a time.
  struct RowValues {
    std::span<const std::string_view> fields;
    std::optional<std::string_view> image;
  };
  static constexpr size_t kMostRowsAtOnce = 1000;
  Status insertRecords(Transaction& transaction, uint64_t firstPlace, std::span<const RowValues> rows) const;
  // The fields of the record at `place`; nothing when there is none.
  Result<std::optional<std::vector<std::string>>> recordAt(Transaction& transaction, uint64_t place) const;
  Result<uint64_t> countRecords(Transaction& transaction) const;

  // The record at `place` (an empty block when there is none), and the
  // one with the highest place: the register's last record, whose place is
  // the number of records (places run from 1 without a gap). Each is one
  // look in the key's index.
  Result<RowBlock> rowAt(Transaction& transaction, uint64_t place) const;
  Result<RowBlock> lastRow(Transaction& transaction) const;
  // Up to `limit` records after `afterPlace`, in place order: a whole table
  // is read block by block, in bounded memory.
  Result<RowBlock> rowsAfter(Transaction& transaction, uint64_t afterPlace, uint64_t limit) const;
  // Up to `limit` records after `afterPlace` whose indexed column `field`
  // holds exactly `text`, in place order, found through its index.
  Result<RowBlock> rowsWith(Transaction& transaction, size_t field, std::string_view text, uint64_t afterPlace,
                            uint64_t limit) const;

  // Writes `fields` and `image` over the record at `place`, refusing bytes
  // that are not UTF-8 as insertRecord does. No record there: kConflict.
  Status updateRecord(Transaction& transaction, uint64_t place, std::span<const std::string_view> fields,
                      std::optional<std::string_view> image = std::nullopt) const;
  // Removes the records at `places`; the places after them keep their
  // numbers until closeGaps().
  Status removeRecords(Transaction& transaction, std::span<const uint64_t> places) const;
  // Removes every record from place `from` on: the register's last records
  // cut off, or from 1 all of them (a replacement of the whole register).
  Status removeRecordsFrom(Transaction& transaction, uint64_t from) const;
  // Numbers the records from place `from` on again so that they follow
  // `from` - 1 without a gap, in their order: what a removal leaves, in one
  // statement (the key is checked at its end).
  Status closeGaps(Transaction& transaction, uint64_t from) const;

  // Adds the history row of change `change`, made at `time` (seconds since
  // 1970 UTC).
  Status addHistory(Transaction& transaction, uint64_t change, int64_t time, std::string_view operation,
                    std::string_view entry) const;
  // A history row too large to send in one piece: its pieces are gathered
  // on the server (in a temporary table of the transaction, in `seq`
  // order, the first one, 0, making it) and the row is made of `first`
  // followed by them.
  Status addHistoryPiece(Transaction& transaction, uint64_t seq, std::string_view piece) const;
  Status addHistoryOfPieces(Transaction& transaction, uint64_t change, int64_t time, std::string_view operation,
                            std::string_view first) const;
  // Writes the entry of the history row of `change` anew (a forget erased
  // images from it): the pieces gathered as for addHistoryOfPieces (at
  // least the first, 0), which are then let go for the next row.
  Status rewriteHistoryOfPieces(Transaction& transaction, uint64_t change) const;
  // The highest change number of the history; 0 when it has no row.
  Result<uint64_t> lastChange(Transaction& transaction) const;
  // Whether the history row of `change` ends in `tail`: after a commit whose
  // answer was lost, whether the change was made.
  Result<bool> historyEndsIn(Transaction& transaction, uint64_t change, std::string_view tail) const;
  Result<uint64_t> countHistory(Transaction& transaction) const;

  // Refuses (kInvalid) fields that are not UTF-8 text, naming the record and
  // the field, as insertRecord does before it sends anything.
  Status checkText(uint64_t place, std::span<const std::string_view> fields) const;

 private:
  Result<uint64_t> count(Transaction& transaction, const std::string& sql) const;
  Result<RowBlock> rows(Transaction& transaction, const std::string& sql, std::span<const Parameter> parameters) const;

  std::string schema_;
  std::vector<TextColumn> columns_;
  std::string records_, history_;  // the tables' qualified names
  std::string insertRecordsHead_;  // "INSERT INTO records (place, the fields, image) VALUES "
  std::string insertRecord_, recordAt_, countRecords_, addHistory_, countHistory_;
  std::string selectRows_;  // "SELECT place, the fields, the image in hex FROM records"
  std::string updateRecord_, removeRecords_, removeRecordsFrom_, closeGaps_, lastChange_, historyEndsIn_;
};

}  // namespace quorvan
