/*
 * Keeps a register's records and history in two tables of one schema, and builds the SQL for them.
 * The constructor checks the names and prepares most statements; the methods bind values to them
 * and run them in the caller's transaction, so that several steps succeed or fail together. Rows
 * come back as a RowBlock, which relies on the column order place, fields, image. Places are meant
 * to run without gaps: after removeRecords, closeGaps renumbers what follows. A long history entry
 * is first gathered with addHistoryPiece, then joined by addHistoryOfPieces or
 * rewriteHistoryOfPieces.
 */
#include "database/register_tables.h"

#include <cstdlib>

#include "database/database_conf.h"
#include "database/utf8_text.h"

namespace quorvan {

namespace {

// The names are checked to be of a-z, 0-9 and _ only; the quotes keep a
// name that happens to be a keyword ("user") a name.
std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Takes the whole Result, so a failed query passes through with its own status. No row, several
// rows or a NULL is damage rather than 0, which would look like a true count.
Result<uint64_t> firstNumber(Result<QueryResult> r) {
  if (!r.ok()) return r.status();
  if (r->rows() != 1 || r->isNull(0, 0)) return Status::Failure(ErrorKind::kDamaged, "read a count", "no number came back");
  return static_cast<uint64_t>(std::strtoull(std::string(r->text(0, 0)).c_str(), nullptr, 10));
}

}  // namespace

// The names go into the SQL as they are, since PostgreSQL takes no parameter for a name; the
// checks here are what permits that. "place" is refused because it is the key's own column. At
// least one column is needed: recordAt_ cuts the leading ", " off the list of names.
RegisterTables::RegisterTables(std::string schema, std::vector<TextColumn> columns)
    : schema_(std::move(schema)), columns_(std::move(columns)) {
  if (!isSchemaName(schema_)) failedPrecondition("a register's schema with a name that needs quoting");
  for (const TextColumn& c : columns_)
    if (!isSchemaName(c.name) || c.name == "place") failedPrecondition("a register's column with a name that needs quoting");
  records_ = quoted(schema_) + ".records";
  history_ = quoted(schema_) + ".history";

  // For columns a and b, names becomes , "a", "b" and values becomes , $2, $3: the place is $1 and
  // the image comes after the fields as $4.
  std::string names, values;
  for (size_t i = 0; i < columns_.size(); ++i) {
    names += ", " + quoted(columns_[i].name);
    values += ", $" + std::to_string(i + 2);
  }
  insertRecord_ = "INSERT INTO " + records_ + " (place" + names + ", image) VALUES ($1::bigint" + values + ", $" +
                  std::to_string(columns_.size() + 2) + "::bytea)";
  // Ends at VALUES: insertRecords appends one group of parameters for each row.
  insertRecordsHead_ = "INSERT INTO " + records_ + " (place" + names + ", image) VALUES ";
  recordAt_ = "SELECT " + names.substr(2) + " FROM " + records_ + " WHERE place = $1::bigint";
  countRecords_ = "SELECT count(*) FROM " + records_;
  addHistory_ = "INSERT INTO " + history_ +
                " (change, made, operation, entry) VALUES ($1::bigint, to_timestamp($2::bigint), $3, $4::bytea)";
  countHistory_ = "SELECT count(*) FROM " + history_;

  // The image as hex whatever the server's bytea_output says.
  selectRows_ = "SELECT place" + names + ", encode(image, 'hex') FROM " + records_;
  // The parameters are numbered as in insertRecord_, so an update binds the same list in the same
  // order: place, fields, image.
  std::string sets;
  for (size_t i = 0; i < columns_.size(); ++i) sets += quoted(columns_[i].name) + " = $" + std::to_string(i + 2) + ", ";
  updateRecord_ = "UPDATE " + records_ + " SET " + sets + "image = $" + std::to_string(columns_.size() + 2) +
                  "::bytea WHERE place = $1::bigint";
  removeRecords_ = "DELETE FROM " + records_ + " WHERE place = ANY ($1::bigint[])";
  removeRecordsFrom_ = "DELETE FROM " + records_ + " WHERE place >= $1::bigint";
  // With $1 = 3 and the places 4, 5 and 7 left from there on, row_number gives 1, 2, 3 and the new
  // places are 3 - 1 + 1 = 3, then 4 and 5. The last condition leaves rows alone that already
  // stand right. While the statement runs, 5 may become 4 before the old 4 has moved, which the
  // deferrable key allows.
  closeGaps_ = "UPDATE " + records_ + " r SET place = n.renumbered FROM (SELECT place, $1::bigint - 1 + "
               "row_number() OVER (ORDER BY place) AS renumbered FROM " + records_ +
               " WHERE place >= $1::bigint) n WHERE r.place = n.place AND r.place <> n.renumbered";
  // max over an empty table is NULL, which becomes 0. The history's CHECK keeps changes above 0,
  // so 0 can stand for no change yet.
  lastChange_ = "SELECT coalesce(max(change), 0) FROM " + history_;
  // For an entry of 10 bytes and a tail of 3 the comparison starts at byte 10 - 3 + 1 = 8. A tail
  // longer than the entry starts at or before byte 0, which yields the whole entry; that is
  // shorter than the tail, so the answer is false.
  historyEndsIn_ = "SELECT substring(entry FROM octet_length(entry) - octet_length($2::bytea) + 1) = $2::bytea FROM " +
                   history_ + " WHERE change = $1::bigint";
}

uint64_t RowBlock::place(size_t row) const {
  // Column 0 is the place, as selectRows_ orders it. The copy gives strtoull the terminated string
  // it needs, which a view does not promise.
  return std::strtoull(std::string(result_.text(static_cast<int>(row), 0)).c_str(), nullptr, 10);
}

std::string_view RowBlock::field(size_t row, size_t field) const {
  // The image stands right after the last field, so without this check an index one too high would
  // pass the result's own bounds and return the image's hex as a field.
  if (field >= fields_) failedPrecondition("a field past a row's columns");
  return result_.text(static_cast<int>(row), static_cast<int>(field + 1));
}

// Undoes the hex encoding of selectRows_: "4f" becomes 4 * 16 + 15 = 79, one byte. A NULL gives
// nothing, which differs from an empty image. Text that is not hex comes back unchanged, so a
// caller that needs an image has to look at its size.
std::optional<std::string> RowBlock::image(size_t row) const {
  const int r = static_cast<int>(row), column = static_cast<int>(fields_ + 1);
  if (result_.isNull(r, column)) return std::nullopt;
  const std::string_view hex = result_.text(r, column);
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // PostgreSQL's encode writes lower-case digits, so a capital letter counts as not hex.
    return -1;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::string(hex);
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  // The loop takes whole pairs and leaves a last single digit over: "abc" would give one byte for
  // "ab", so the text is returned as it came.
  if (hex.size() % 2 != 0) return std::string(hex);
  return bytes;
}

Result<bool> RegisterTables::holdsRegister(Transaction& transaction) const {
  // One of the two names is enough to count as a register, so a half-made one is not built over.
  // The kinds are tables, partitioned tables, views, materialized views and foreign tables; an
  // index or a sequence of that name does not count. Asking the catalog needs no right to the
  // tables themselves.
  Result<QueryResult> r = transaction.run(
      "SELECT count(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "WHERE n.nspname = $1 AND c.relname IN ('records', 'history') AND c.relkind IN ('r', 'p', 'v', 'm', 'f')",
      {schema_});
  Result<uint64_t> n = firstNumber(std::move(r));
  if (!n.ok()) return n.status();
  return *n > 0;
}

Status RegisterTables::create(Connection& connection) const {
  Result<Transaction> t = Transaction::begin(connection, TransactionKind::kChange);
  if (!t.ok()) return t.status();
  // Two that create the same register at once: the second waits, then
  // finds the first one's tables.
  if (Status s = lockRegister(*t, schema_); !s.ok()) return s;
  // This must come after the lock, since the other create looks for existing tables and then makes
  // them, and takes no lock itself.
  if (Status s = create(*t); !s.ok()) return s;
  return t->commit();
}

// For a caller with a transaction of its own, who should hold the register's lock already.
// PostgreSQL makes schemas and tables within the transaction, so a failure halfway leaves none of
// them once it is rolled back.
Status RegisterTables::create(Transaction& transaction) const {
  Transaction* t = &transaction;
  // The capacity checks count bytes in the database's encoding. In UTF8 these are the same bytes
  // that checkText passed; another encoding could count differently or lack the character.
  Result<QueryResult> encoding = t->run("SELECT current_setting('server_encoding')");
  if (!encoding.ok()) return encoding.status();
  if (encoding->rows() != 1 || encoding->text(0, 0) != "UTF8")
    return Status::Failure(ErrorKind::kInvalid, "create the register's tables",
                           "the database's encoding is " +
                               std::string(encoding->rows() == 1 ? encoding->text(0, 0) : "unknown") +
                               ": a register needs a database in UTF8 (createdb -E UTF8)");
  Result<bool> held = holdsRegister(*t);
  if (!held.ok()) return held.status();
  if (*held)
    return Status::Failure(ErrorKind::kConflict, "create the register's tables",
                           "the schema " + schema_ + " already holds a register");

  // CREATE SCHEMA asks for the right to create in the database even when the
  // schema is there: a schema made for the office beforehand is just used.
  Result<uint64_t> schemas = firstNumber(
      t->run("SELECT count(*) FROM pg_catalog.pg_namespace WHERE nspname = $1", {schema_}));
  if (!schemas.ok()) return schemas.status();
  // Run in this order: the schema before its tables, and the records table before its indexes.
  std::vector<std::string> statements;
  if (*schemas == 0) statements.push_back("CREATE SCHEMA " + quoted(schema_));

  // The key is checked at the end of a statement, so that a delete can move
  // the later records down a place in one UPDATE.
  std::string records = "CREATE TABLE " + records_ +
                        " (place bigint CONSTRAINT records_place PRIMARY KEY DEFERRABLE INITIALLY IMMEDIATE"
                        " CHECK (place > 0)";
  // The "C" collation compares bytes, so order and equality do not depend on the server's locale.
  // The capacity is in bytes too: a column of 10 holds ten ASCII letters, but five letters of two
  // bytes each.
  for (const TextColumn& c : columns_)
    records += ", " + quoted(c.name) + " text COLLATE \"C\" NOT NULL CONSTRAINT " +
               quoted(c.name + "_capacity") + " CHECK (octet_length(" + quoted(c.name) +
               ") <= " + std::to_string(c.capacity) + ")";
  statements.push_back(records +
                       ", image bytea CONSTRAINT image_size CHECK (image IS NULL OR octet_length(image) = " +
                       std::to_string(kRecordImageSize) + "))");
  for (const TextColumn& c : columns_)
    if (c.indexed)
      // With the place: the first records of a name are the index's first
      // entries for it, in their order.
      statements.push_back("CREATE INDEX " + quoted("records_" + c.name) + " ON " + records_ + " (" +
                           quoted(c.name) + ", place)");
  // The primary key refuses a second row for the same change, so two writers cannot both record
  // one number.
  statements.push_back("CREATE TABLE " + history_ +
                       " (change bigint PRIMARY KEY CHECK (change > 0),"
                       " made timestamptz NOT NULL,"
                       " operation text COLLATE \"C\" NOT NULL,"
                       " entry bytea NOT NULL)");
  for (const std::string& sql : statements) {
    Result<QueryResult> done = t->run(sql);
    if (!done.ok()) return done.status();
  }
  return Status::Ok();
}

// Finds bad text before the statement is sent. The server would refuse it as well, but an error
// from the server fails the whole transaction, while a refusal here leaves it usable and names the
// record and the column. The byte is counted from 1 in the message.
Status RegisterTables::checkText(uint64_t place, std::span<const std::string_view> fields) const {
  if (fields.size() != columns_.size()) failedPrecondition("a record with another number of fields than columns");
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::optional<size_t> bad = firstNonUtf8Byte(fields[i]);
    if (!bad) continue;
    return Status::Failure(ErrorKind::kInvalid, "store record " + std::to_string(place),
                           "record " + std::to_string(place) + ": the " + columns_[i].label +
                               " is not UTF-8 text (byte " + std::to_string(*bad + 1) +
                               "); a register in PostgreSQL holds UTF-8 text only");
  }
  return Status::Ok();
}

Status RegisterTables::insertRecord(Transaction& transaction, uint64_t place,
                                    std::span<const std::string_view> fields,
                                    std::optional<std::string_view> image) const {
  if (Status s = checkText(place, fields); !s.ok()) return s;
  // A wrong size is the caller's mistake and not bad data, so it stops here rather than at the
  // table's CHECK.
  if (image && image->size() != kRecordImageSize) failedPrecondition("a record's image of another size");
  std::vector<Parameter> parameters;
  const std::string number = std::to_string(place);
  parameters.emplace_back(number);
  for (std::string_view f : fields) parameters.emplace_back(f);
  // Without an image the parameter is still sent, as NULL, because the statement names one for it.
  parameters.push_back(image ? Parameter::bytes(*image) : Parameter::null());
  Result<QueryResult> done = transaction.run(insertRecord_, parameters);
  return done.ok() ? Status::Ok() : done.status();
}

// Stores rows at firstPlace, firstPlace + 1 and so on with a single statement, so either all of
// them are stored or none. Each row is checked while the SQL is built; a bad one ends the call
// before anything is sent.
Status RegisterTables::insertRecords(Transaction& transaction, uint64_t firstPlace,
                                     std::span<const RowValues> rows) const {
  // VALUES with no group after it would be a syntax error.
  if (rows.empty()) return Status::Ok();
  // Each row adds its own parameters, and PostgreSQL takes at most 65535 of them in one statement.
  if (rows.size() > kMostRowsAtOnce) failedPrecondition("more records at once than a statement takes");
  const size_t perRow = columns_.size() + 2;
  std::string sql = insertRecordsHead_;
  std::vector<std::string> places;
  // Reserved at once so that growth moves no string a parameter made earlier may refer to.
  places.reserve(rows.size());
  std::vector<Parameter> parameters;
  parameters.reserve(rows.size() * perRow);
  for (size_t r = 0; r < rows.size(); ++r) {
    const uint64_t place = firstPlace + r;
    if (Status s = checkText(place, rows[r].fields); !s.ok()) return s;
    if (rows[r].image && rows[r].image->size() != kRecordImageSize)
      failedPrecondition("a record's image of another size");
    // The numbering runs on across rows. With 3 columns perRow is 5, so the second row starts at
    // 5: its place is $6, its fields $7 to $9 and its image $10.
    const size_t at = r * perRow;
    sql += r == 0 ? "(" : ", (";
    sql += "$" + std::to_string(at + 1) + "::bigint";
    for (size_t c = 0; c < columns_.size(); ++c) sql += ", $" + std::to_string(at + 2 + c);
    sql += ", $" + std::to_string(at + perRow) + "::bytea)";
    places.push_back(std::to_string(place));
    parameters.emplace_back(places.back());
    for (std::string_view f : rows[r].fields) parameters.emplace_back(f);
    parameters.push_back(rows[r].image ? Parameter::bytes(*rows[r].image) : Parameter::null());
  }
  Result<QueryResult> done = transaction.run(sql, parameters);
  return done.ok() ? Status::Ok() : done.status();
}

Result<std::optional<std::vector<std::string>>> RegisterTables::recordAt(Transaction& transaction,
                                                                         uint64_t place) const {
  Result<QueryResult> r = transaction.run(recordAt_, {std::to_string(place)});
  if (!r.ok()) return r.status();
  // No such place is an answer and not a failure: the result is ok and holds an empty optional.
  if (r->rows() == 0) return std::optional<std::vector<std::string>>();
  std::vector<std::string> fields;
  for (int c = 0; c < r->columns(); ++c) fields.emplace_back(r->text(0, c));
  return std::optional<std::vector<std::string>>(std::move(fields));
}

// The way all row reads go. The SQL has to begin with selectRows_, because RowBlock finds its
// values by position: with 2 columns a row has 4 cells, the place at 0, the fields at 1 and 2, the
// image at 3.
Result<RowBlock> RegisterTables::rows(Transaction& transaction, const std::string& sql,
                                      std::span<const Parameter> parameters) const {
  Result<QueryResult> r = transaction.run(sql, parameters);
  if (!r.ok()) return r.status();
  if (r->rows() > 0 && r->columns() != static_cast<int>(columns_.size() + 2))
    return Status::Failure(ErrorKind::kDamaged, "read the records", "the table records has other columns");
  return RowBlock(std::move(*r), columns_.size());
}

Result<RowBlock> RegisterTables::rowAt(Transaction& transaction, uint64_t place) const {
  const std::string number = std::to_string(place);
  const Parameter p[] = {number};
  return rows(transaction, selectRows_ + " WHERE place = $1::bigint", p);
}

// An empty register gives a block without rows, not a failure.
Result<RowBlock> RegisterTables::lastRow(Transaction& transaction) const {
  return rows(transaction, selectRows_ + " ORDER BY place DESC LIMIT 1", {});
}

// Pages by place: the caller passes the last place it got to receive the next rows, and 0 to
// begin, since places start at 1. Unlike an OFFSET, this does not read the earlier rows again.
Result<RowBlock> RegisterTables::rowsAfter(Transaction& transaction, uint64_t afterPlace, uint64_t limit) const {
  const std::string after = std::to_string(afterPlace), n = std::to_string(limit);
  const Parameter p[] = {after, n};
  return rows(transaction, selectRows_ + " WHERE place > $1::bigint ORDER BY place LIMIT $2::bigint", p);
}

Result<RowBlock> RegisterTables::rowsWith(Transaction& transaction, size_t field, std::string_view text,
                                          uint64_t afterPlace, uint64_t limit) const {
  // Without an index each page could mean a scan of the whole table. The index on the column and
  // the place finds the text and gives the rows in their order without a sort.
  if (field >= columns_.size() || !columns_[field].indexed) failedPrecondition("a search by a column without an index");
  // A text that is not UTF-8 is in no row, and the server would refuse it.
  if (firstNonUtf8Byte(text)) return RowBlock();
  const std::string after = std::to_string(afterPlace), n = std::to_string(limit);
  const Parameter p[] = {text, after, n};
  return rows(transaction,
              selectRows_ + " WHERE " + quoted(columns_[field].name) +
                  " = $1 AND place > $2::bigint ORDER BY place LIMIT $3::bigint",
              p);
}

// Replaces the whole record. Passing no image sets the column to NULL, so an image that should
// stay has to be passed again.
Status RegisterTables::updateRecord(Transaction& transaction, uint64_t place, std::span<const std::string_view> fields,
                                    std::optional<std::string_view> image) const {
  if (Status s = checkText(place, fields); !s.ok()) return s;
  if (image && image->size() != kRecordImageSize) failedPrecondition("a record's image of another size");
  std::vector<Parameter> parameters;
  const std::string number = std::to_string(place);
  parameters.emplace_back(number);
  for (std::string_view f : fields) parameters.emplace_back(f);
  parameters.push_back(image ? Parameter::bytes(*image) : Parameter::null());
  Result<QueryResult> done = transaction.run(updateRecord_, parameters);
  if (!done.ok()) return done.status();
  // An UPDATE that matches nothing succeeds in SQL, so a missing record shows in the count alone.
  if (done->rowsChanged() != 1)
    return Status::Failure(ErrorKind::kConflict, "store record " + number, "record " + number + " is not there");
  return Status::Ok();
}

// Leaves the places of the deleted records empty; closeGaps is a separate step.
Status RegisterTables::removeRecords(Transaction& transaction, std::span<const uint64_t> places) const {
  if (places.empty()) return Status::Ok();
  // The places go as one array, such as {3,5,9}, so the statement's text stays the same for any
  // number of them.
  std::string list = "{";
  for (const uint64_t p : places) list += (list.size() > 1 ? "," : "") + std::to_string(p);
  list += "}";
  Result<QueryResult> done = transaction.run(removeRecords_, {list});
  if (!done.ok()) return done.status();
  // A place listed twice deletes one row but counts as two here, so it is refused like a missing
  // one. The rows that were found are already deleted by then, and the transaction has to be
  // rolled back to keep them.
  if (done->rowsChanged() != places.size())
    return Status::Failure(ErrorKind::kConflict, "remove records", "a record to remove is not there");
  return Status::Ok();
}

// Deletes the record at from and all after it. Finding none there is no failure, unlike in
// removeRecords.
Status RegisterTables::removeRecordsFrom(Transaction& transaction, uint64_t from) const {
  Result<QueryResult> done = transaction.run(removeRecordsFrom_, {std::to_string(from)});
  return done.ok() ? Status::Ok() : done.status();
}

// from becomes the place of the first record found there or later, so it must not lie past the
// first gap: after removing 3 and 6, from is 3. Records before it keep their places.
Status RegisterTables::closeGaps(Transaction& transaction, uint64_t from) const {
  Result<QueryResult> done = transaction.run(closeGaps_, {std::to_string(from)});
  return done.ok() ? Status::Ok() : done.status();
}

Result<uint64_t> RegisterTables::lastChange(Transaction& transaction) const {
  // The helper reads any single number, not just a count.
  return count(transaction, lastChange_);
}

// Stores one part of an entry in a temporary table. Numbering must start at 0, as that call makes
// the table, and a number used twice is refused by its key. The parts are joined by seq, so their
// order of arrival does not matter.
Status RegisterTables::addHistoryPiece(Transaction& transaction, uint64_t seq, std::string_view piece) const {
  if (seq == 0) {
    // Dropped with the transaction, whatever its end; only this session sees it.
    Result<QueryResult> made = transaction.run(
        "CREATE TEMPORARY TABLE IF NOT EXISTS quorvan_entry_pieces (seq bigint PRIMARY KEY, piece bytea NOT NULL) "
        "ON COMMIT DROP");
    if (!made.ok()) return made.status();
  }
  Result<QueryResult> done =
      transaction.run("INSERT INTO pg_temp.quorvan_entry_pieces (seq, piece) VALUES ($1::bigint, $2::bytea)",
                      {std::to_string(seq), Parameter::bytes(piece)});
  return done.ok() ? Status::Ok() : done.status();
}

// Writes the row with first followed by the stored pieces. The temporary table must exist, so at
// least one addHistoryPiece has to come before in this transaction; coalesce covers a table that
// has been emptied. The pieces are not deleted here and stay until the transaction ends.
Status RegisterTables::addHistoryOfPieces(Transaction& transaction, uint64_t change, int64_t time,
                                          std::string_view operation, std::string_view first) const {
  if (firstNonUtf8Byte(operation)) failedPrecondition("a history operation's name that is not UTF-8");
  Result<QueryResult> done = transaction.run(
      "INSERT INTO " + history_ +
          " (change, made, operation, entry) SELECT $1::bigint, to_timestamp($2::bigint), $3, $4::bytea || "
          "coalesce((SELECT string_agg(piece, ''::bytea ORDER BY seq) FROM pg_temp.quorvan_entry_pieces), ''::bytea)",
      {std::to_string(change), std::to_string(time), operation, Parameter::bytes(first)});
  return done.ok() ? Status::Ok() : done.status();
}

// Replaces the entry of an existing change by the stored pieces alone, with no separate first
// part. With no pieces stored, string_agg gives NULL and the column's NOT NULL makes the statement
// fail, so an entry is not emptied by mistake.
Status RegisterTables::rewriteHistoryOfPieces(Transaction& transaction, uint64_t change) const {
  Result<QueryResult> done = transaction.run(
      "UPDATE " + history_ +
          " SET entry = (SELECT string_agg(piece, ''::bytea ORDER BY seq) FROM pg_temp.quorvan_entry_pieces) "
          "WHERE change = $1::bigint",
      {std::to_string(change)});
  if (!done.ok()) return done.status();
  if (done->rowsChanged() != 1)
    return Status::Failure(ErrorKind::kConflict, "rewrite history", "the history row of change " +
                                                                        std::to_string(change) + " is not there");
  // Clears the pieces so that another entry in the same transaction can start again at seq 0
  // without meeting old ones.
  Result<QueryResult> cleared = transaction.run("DELETE FROM pg_temp.quorvan_entry_pieces");
  return cleared.ok() ? Status::Ok() : cleared.status();
}

// The server compares, so the entry itself is not sent. A change without a row answers false, just
// as another ending does; an empty tail matches any entry.
Result<bool> RegisterTables::historyEndsIn(Transaction& transaction, uint64_t change, std::string_view tail) const {
  Result<QueryResult> r = transaction.run(historyEndsIn_, {std::to_string(change), Parameter::bytes(tail)});
  if (!r.ok()) return r.status();
  return r->rows() == 1 && r->text(0, 0) == "t";
}

Result<uint64_t> RegisterTables::count(Transaction& transaction, const std::string& sql) const {
  return firstNumber(transaction.run(sql));
}

Result<uint64_t> RegisterTables::countRecords(Transaction& transaction) const {
  return count(transaction, countRecords_);
}

Result<uint64_t> RegisterTables::countHistory(Transaction& transaction) const {
  return count(transaction, countHistory_);
}

Status RegisterTables::addHistory(Transaction& transaction, uint64_t change, int64_t time,
                                  std::string_view operation, std::string_view entry) const {
  // The operation is stored as text and has to be UTF-8. The entry goes as bytea, which takes any
  // bytes, so it needs no such check.
  if (firstNonUtf8Byte(operation))
    failedPrecondition("a history operation's name that is not UTF-8");
  Result<QueryResult> done = transaction.run(
      addHistory_, {std::to_string(change), std::to_string(time), operation, Parameter::bytes(entry)});
  return done.ok() ? Status::Ok() : done.status();
}

}  // namespace quorvan
