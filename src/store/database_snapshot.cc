#include "store/database_snapshot.h"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "database/connection.h"
#include "database/copy_out.h"
#include "database/transaction.h"
#include "register/data_file.h"
#include "register/history_format.h"
#include "store/record_columns.h"
#include "store/record_rows.h"

namespace quorvan {

namespace {

// An entry up to this size comes with its page; a larger one in pieces of
// kEntryPiece, so no page holds more than a few megabytes.
constexpr size_t kHistoryPageRows = 256;
constexpr uint64_t kEntryInPage = 16 * 1024;
constexpr uint64_t kEntryPiece = 1024 * 1024;

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::optional<uint64_t> numberOf(std::string_view text) {
  uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// encode(..., 'hex') of a bytea, whatever the server's bytea_output.
bool appendHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  const size_t at = out.size();
  out.resize(at + hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out[at + i / 2] = static_cast<char>(high << 4 | low);
  }
  return true;
}

Status unreadable(std::string what, std::string reason) {
  return Status::Failure(ErrorKind::kDamaged, std::move(what), std::move(reason));
}

}  // namespace

struct DatabaseSnapshot::State {
  DatabaseConf conf;
  std::optional<Connection> connection;
  std::optional<Transaction> transaction;  // ends before the connection
  uint64_t records = 0;
  std::optional<uint64_t> newestChange;
  std::string recordPage, recordStream, historyPage, entryPiece;
  // Every record in place order, streamed while a read goes through them
  // in order from the first; ended before any other statement runs.
  std::optional<CopyOut> stream;
  uint64_t streamed = 0;  // records the stream has handed on
  std::string image;  // a page's record image, decoded
};

DatabaseSnapshot::DatabaseSnapshot(std::unique_ptr<State> state) : state_(std::move(state)) {}
DatabaseSnapshot::~DatabaseSnapshot() {
  // A command that stops early (its output closed) does not wait for the
  // rest of the records to come.
  if (state_->stream) state_->stream->abandon();
}

Result<std::unique_ptr<DatabaseSnapshot>> DatabaseSnapshot::open(const DatabaseConf& conf) {
  auto state = std::make_unique<State>();
  state->conf = conf;
  Result<Connection> connection = Connection::open(conf.connection);
  if (!connection.ok()) return connection.status();
  state->connection.emplace(std::move(*connection));
  Result<Transaction> t = Transaction::begin(*state->connection, TransactionKind::kRead);
  if (!t.ok()) return t.status();
  state->transaction.emplace(std::move(*t));

  const RegisterTables tables = registerTablesIn(conf.schema);
  Result<bool> held = tables.holdsRegister(*state->transaction);
  if (!held.ok()) return held.status();
  if (!*held)
    return Status::Failure(ErrorKind::kNotFound, "read the register",
                           "the schema " + conf.schema + " of the database holds no register");
  Result<uint64_t> count = tables.countRecords(*state->transaction);
  if (!count.ok()) return count.status();
  state->records = *count;

  const std::string history = quoted(conf.schema) + ".history";
  Result<QueryResult> newest = state->transaction->run("SELECT max(change) FROM " + history);
  if (!newest.ok()) return newest.status();
  if (newest->rows() == 1 && !newest->isNull(0, 0)) {
    state->newestChange = numberOf(newest->text(0, 0));
    if (!state->newestChange) return unreadable("read the history", "a change number that is no number");
  }

  std::string columns;
  for (const TextColumn& c : tables.columns()) columns += ", " + quoted(c.name);
  state->recordPage = "SELECT place" + columns + ", encode(image, 'hex') FROM " + quoted(conf.schema) +
                      ".records WHERE place > $1::bigint ORDER BY place LIMIT $2::bigint";
  state->recordStream = "COPY (SELECT place" + columns + ", image FROM " + quoted(conf.schema) +
                        ".records ORDER BY place) TO STDOUT (FORMAT binary)";
  state->historyPage = "SELECT change, octet_length(entry), CASE WHEN octet_length(entry) <= " +
                       std::to_string(kEntryInPage) + " THEN encode(entry, 'hex') END FROM " + history +
                       " WHERE change > $1::bigint ORDER BY change LIMIT " + std::to_string(kHistoryPageRows);
  state->entryPiece = "SELECT encode(substring(entry FROM $2::integer FOR $3::integer), 'hex') FROM " + history +
                      " WHERE change = $1::bigint";
  return std::unique_ptr<DatabaseSnapshot>(new DatabaseSnapshot(std::move(state)));
}

const std::string& DatabaseSnapshot::schema() const { return state_->conf.schema; }
uint64_t DatabaseSnapshot::records() const { return state_->records; }
bool DatabaseSnapshot::hasHistory() const { return state_->newestChange.has_value(); }

namespace {

// A bigint in binary form.
std::optional<uint64_t> binaryNumber(std::optional<std::string_view> field) {
  if (!field || field->size() != 8) return std::nullopt;
  uint64_t n = 0;
  for (const char c : *field) n = n << 8 | static_cast<unsigned char>(c);
  return n;
}

}  // namespace

Status DatabaseSnapshot::readStreamed(uint64_t first, size_t count, char* out) {
  State& s = *state_;
  if (!s.stream || s.streamed != first) {
    s.stream.reset();
    Result<CopyOut> started = CopyOut::start(*s.connection, s.recordStream);
    if (!started.ok()) return started.status();
    s.stream.emplace(std::move(*started));
    s.streamed = 0;
  }
  std::array<std::string_view, kFields.size()> fields;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t place = first + i + 1;
    auto damaged = [&](const std::string& why) {
      return unreadable("read record " + std::to_string(place),
                        "record " + std::to_string(place) + " in the database: " + why);
    };
    Result<bool> row = s.stream->next();
    if (!row.ok()) return row.status();
    if (!*row || binaryNumber(s.stream->field(0)) != place) return damaged("there is no row at its place");
    if (s.stream->fields() != fields.size() + 2) return damaged("it has not " + std::to_string(fields.size()) + " fields");
    for (size_t f = 0; f < fields.size(); ++f) fields[f] = s.stream->field(f + 1).value_or("");
    Result<studentRecord> record = recordOfRow(place, fields, s.stream->field(fields.size() + 1));
    if (!record.ok()) return record.status();
    std::memcpy(out + i * kRecordSize, &*record, kRecordSize);
    ++s.streamed;
  }
  // The last record read: the COPY is over, and the connection free.
  if (s.streamed == s.records) s.stream.reset();
  return Status::Ok();
}

Status DatabaseSnapshot::readRecords(uint64_t first, size_t count, char* out) {
  State& s = *state_;
  // In order from the first record: streamed; anywhere else, a page.
  if (first == 0 || (s.stream && s.streamed == first)) return readStreamed(first, count, out);
  s.stream.reset();
  Result<QueryResult> page =
      s.transaction->run(s.recordPage, {std::to_string(first), std::to_string(count)});
  if (!page.ok()) return page.status();
  const int columns = page->columns();
  std::vector<std::string_view> fields(kFields.size());
  for (size_t i = 0; i < count; ++i) {
    const uint64_t place = first + i + 1;
    auto damaged = [&](const std::string& why) {
      return unreadable("read record " + std::to_string(place),
                        "record " + std::to_string(place) + " in the database: " + why);
    };
    const int row = static_cast<int>(i);
    if (row >= page->rows()) return damaged("there is no row at its place");
    const std::optional<uint64_t> at = numberOf(page->text(row, 0));
    if (at != place) return damaged("there is no row at its place");
    for (size_t f = 0; f < fields.size(); ++f) fields[f] = page->text(row, static_cast<int>(f) + 1);
    std::optional<std::string_view> image;
    if (!page->isNull(row, columns - 1)) {
      s.image.clear();
      if (!appendHex(page->text(row, columns - 1), s.image)) return damaged("its image cannot be read");
      image = s.image;
    }
    Result<studentRecord> record = recordOfRow(place, fields, image);
    if (!record.ok()) return record.status();
    std::memcpy(out + i * kRecordSize, &*record, kRecordSize);
  }
  return Status::Ok();
}

Status DatabaseSnapshot::readHistory(const std::function<Status(std::string_view)>& take) {
  State& s = *state_;
  s.stream.reset();
  const std::string header = encodeHistoryHeader(s.newestChange.value_or(0) + 1);
  if (Status st = take(header); !st.ok()) return st;
  if (!s.newestChange) return Status::Ok();
  std::string bytes;
  for (uint64_t after = 0;;) {
    Result<QueryResult> page = s.transaction->run(s.historyPage, {std::to_string(after)});
    if (!page.ok()) return page.status();
    if (page->rows() == 0) return Status::Ok();
    for (int row = 0; row < page->rows(); ++row) {
      const std::optional<uint64_t> change = numberOf(page->text(row, 0));
      const std::optional<uint64_t> length = numberOf(page->text(row, 1));
      if (!change || !length) return unreadable("read the history", "a history row that cannot be read");
      after = *change;
      auto damaged = [&] {
        return unreadable("read change " + std::to_string(*change),
                          "the history row of change " + std::to_string(*change) + " cannot be read");
      };
      bytes.clear();
      if (!page->isNull(row, 2)) {
        if (!appendHex(page->text(row, 2), bytes)) return damaged();
        if (Status st = take(bytes); !st.ok()) return st;
        continue;
      }
      // substring counts from 1.
      for (uint64_t from = 0; from < *length; from += kEntryPiece) {
        Result<QueryResult> piece = s.transaction->run(
            s.entryPiece, {std::to_string(*change), std::to_string(from + 1), std::to_string(kEntryPiece)});
        if (!piece.ok()) return piece.status();
        bytes.clear();
        if (piece->rows() != 1 || !appendHex(piece->text(0, 0), bytes)) return damaged();
        if (Status st = take(bytes); !st.ok()) return st;
      }
    }
    if (page->rows() < static_cast<int>(kHistoryPageRows)) return Status::Ok();
  }
}

}  // namespace quorvan
