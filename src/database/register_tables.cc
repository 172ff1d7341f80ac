#include "database/register_tables.h"

#include <cstdlib>

#include "database/database_conf.h"
#include "database/utf8_text.h"

namespace quorvan {

namespace {

// The names are checked to be of a-z, 0-9 and _ only; the quotes keep a
// name that happens to be a keyword ("user") a name.
std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

Result<uint64_t> firstNumber(Result<QueryResult> r) {
  if (!r.ok()) return r.status();
  if (r->rows() != 1 || r->isNull(0, 0)) return Status::Failure(ErrorKind::kDamaged, "read a count", "no number came back");
  return static_cast<uint64_t>(std::strtoull(std::string(r->text(0, 0)).c_str(), nullptr, 10));
}

}  // namespace

RegisterTables::RegisterTables(std::string schema, std::vector<TextColumn> columns)
    : schema_(std::move(schema)), columns_(std::move(columns)) {
  if (!isSchemaName(schema_)) failedPrecondition("a register's schema with a name that needs quoting");
  for (const TextColumn& c : columns_)
    if (!isSchemaName(c.name) || c.name == "place") failedPrecondition("a register's column with a name that needs quoting");
  records_ = quoted(schema_) + ".records";
  history_ = quoted(schema_) + ".history";

  std::string names, values;
  for (size_t i = 0; i < columns_.size(); ++i) {
    names += ", " + quoted(columns_[i].name);
    values += ", $" + std::to_string(i + 2);
  }
  insertRecord_ = "INSERT INTO " + records_ + " (place" + names + ", image) VALUES ($1::bigint" + values + ", $" +
                  std::to_string(columns_.size() + 2) + "::bytea)";
  recordAt_ = "SELECT " + names.substr(2) + " FROM " + records_ + " WHERE place = $1::bigint";
  countRecords_ = "SELECT count(*) FROM " + records_;
  addHistory_ = "INSERT INTO " + history_ +
                " (change, made, operation, entry) VALUES ($1::bigint, to_timestamp($2::bigint), $3, $4::bytea)";
  countHistory_ = "SELECT count(*) FROM " + history_;
}

Result<bool> RegisterTables::holdsRegister(Transaction& transaction) const {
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
  std::vector<std::string> statements;
  if (*schemas == 0) statements.push_back("CREATE SCHEMA " + quoted(schema_));

  // The key is checked at the end of a statement, so that a delete can move
  // the later records down a place in one UPDATE.
  std::string records = "CREATE TABLE " + records_ +
                        " (place bigint CONSTRAINT records_place PRIMARY KEY DEFERRABLE INITIALLY IMMEDIATE"
                        " CHECK (place > 0)";
  for (const TextColumn& c : columns_)
    records += ", " + quoted(c.name) + " text COLLATE \"C\" NOT NULL CONSTRAINT " +
               quoted(c.name + "_capacity") + " CHECK (octet_length(" + quoted(c.name) +
               ") <= " + std::to_string(c.capacity) + ")";
  statements.push_back(records +
                       ", image bytea CONSTRAINT image_size CHECK (image IS NULL OR octet_length(image) = " +
                       std::to_string(kRecordImageSize) + "))");
  for (const TextColumn& c : columns_)
    if (c.indexed)
      statements.push_back("CREATE INDEX " + quoted("records_" + c.name) + " ON " + records_ + " (" +
                           quoted(c.name) + ")");
  statements.push_back("CREATE TABLE " + history_ +
                       " (change bigint PRIMARY KEY CHECK (change > 0),"
                       " made timestamptz NOT NULL,"
                       " operation text COLLATE \"C\" NOT NULL,"
                       " entry bytea NOT NULL)");
  for (const std::string& sql : statements) {
    Result<QueryResult> done = t->run(sql);
    if (!done.ok()) return done.status();
  }
  return t->commit();
}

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
  if (image && image->size() != kRecordImageSize) failedPrecondition("a record's image of another size");
  std::vector<Parameter> parameters;
  const std::string number = std::to_string(place);
  parameters.emplace_back(number);
  for (std::string_view f : fields) parameters.emplace_back(f);
  parameters.push_back(image ? Parameter::bytes(*image) : Parameter::null());
  Result<QueryResult> done = transaction.run(insertRecord_, parameters);
  return done.ok() ? Status::Ok() : done.status();
}

Result<std::optional<std::vector<std::string>>> RegisterTables::recordAt(Transaction& transaction,
                                                                         uint64_t place) const {
  Result<QueryResult> r = transaction.run(recordAt_, {std::to_string(place)});
  if (!r.ok()) return r.status();
  if (r->rows() == 0) return std::optional<std::vector<std::string>>();
  std::vector<std::string> fields;
  for (int c = 0; c < r->columns(); ++c) fields.emplace_back(r->text(0, c));
  return std::optional<std::vector<std::string>>(std::move(fields));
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
  if (firstNonUtf8Byte(operation))
    failedPrecondition("a history operation's name that is not UTF-8");
  Result<QueryResult> done = transaction.run(
      addHistory_, {std::to_string(change), std::to_string(time), operation, Parameter::bytes(entry)});
  return done.ok() ? Status::Ok() : done.status();
}

}  // namespace quorvan
