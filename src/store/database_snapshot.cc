/*
 * Reads the register and its history for one command, all inside a single read transaction begun
 * on open, which also takes the record count, the newest change's number and the moved-out mark
 * and builds the SQL texts used later. Records asked for in order from the first come through one
 * binary COPY that stays open between calls; a read anywhere else fetches a page by place. The
 * history is copied out in two passes, small entries first and large ones filled in afterwards.
 * All of this shares one connection, and an open COPY occupies it, so a stream must end before
 * another statement runs.
 */
#include "store/database_snapshot.h"

#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "database/connection.h"
#include "database/copy_out.h"
#include "database/register_marks.h"
#include "database/transaction.h"
#include "register/data_file.h"
#include "register/history_format.h"
#include "store/record_columns.h"
#include "store/record_rows.h"

namespace quorvan {

namespace {

// An entry up to this size comes with the others; a larger one in pieces
// of it.
constexpr uint64_t kEntryPiece = 1024 * 1024;

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The whole text has to be the number: an empty field, a sign, trailing characters as in "12a" or
// a value beyond 64 bits all give nullopt, never a partial result.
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
  // Decodes onto the end of `out`: "4a6f" adds the two bytes 0x4a and 0x6f. After a bad digit
  // `out` keeps its enlarged size, so callers clear it before each use and drop it on failure.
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

// A bigint in binary form.
std::optional<uint64_t> binaryNumber(std::optional<std::string_view> field) {
  // The eight bytes come most significant first, so a field ending in 0x01 0x2C reads as 1 * 256 +
  // 44 = 300. The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over
  // the bits gathered so far.
  if (!field || field->size() != 8) return std::nullopt;
  uint64_t n = 0;
  for (const char c : *field) n = n << 8 | static_cast<unsigned char>(c);
  return n;
}

Status unreadable(std::string what, std::string reason) {
  return Status::Failure(ErrorKind::kDamaged, std::move(what), std::move(reason));
}

}  // namespace

// Member order matters: members are destroyed last to first, so the stream goes before the
// transaction, and that before the connection both run on.
struct DatabaseSnapshot::State {
  DatabaseConf conf;
  std::optional<Connection> connection;
  std::optional<Transaction> transaction;  // ends before the connection
  uint64_t records = 0;
  std::optional<uint64_t> newestChange;
  bool movedOut = false;
  std::string recordPage, recordStream, historyStream, entryPieces;
  // Every record in place order, streamed while a read goes through them
  // in order from the first; ended before any other statement runs.
  std::optional<CopyOut> stream;
  // Also the zero-based index of the record the stream gives next, which is why it is compared
  // with `first` to tell whether a read continues.
  uint64_t streamed = 0;  // records the stream has handed on
  std::string image;  // a page's record image, decoded
};

DatabaseSnapshot::DatabaseSnapshot(std::unique_ptr<State> state) : state_(std::move(state)) {}
DatabaseSnapshot::~DatabaseSnapshot() {
  // A command that stops early (its output closed) does not wait for the
  // rest of the records to come.
  if (state_->stream) state_->stream->abandon();
}

// The connection is moved into the heap-held state before the transaction begins on it, so the
// transaction starts on the object that stays for the snapshot's life. Any failure returns early,
// and the half-filled state is released with what it holds.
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
  Result<RegisterMarks> marks = readRegisterMarks(*state->transaction, conf.schema);
  if (!marks.ok()) return marks.status();
  state->movedOut = marks->movedOut;

  const std::string history = quoted(conf.schema) + ".history";
  // max() over an empty table still returns one row, holding null; that leaves `newestChange`
  // empty, which is how the rest of the class knows there is no history.
  Result<QueryResult> newest = state->transaction->run("SELECT max(change) FROM " + history);
  if (!newest.ok()) return newest.status();
  if (newest->rows() == 1 && !newest->isNull(0, 0)) {
    state->newestChange = numberOf(newest->text(0, 0));
    if (!state->newestChange) return unreadable("read the history", "a change number that is no number");
  }

  std::string columns;
  for (const TextColumn& c : tables.columns()) columns += ", " + quoted(c.name);
  // Paging goes by place, not OFFSET. As places run from 1 without a gap, `place > first` starts
  // exactly at record `first` + 1: first 100 and count 50 give places 101 to 150.
  state->recordPage = "SELECT place" + columns + ", encode(image, 'hex') FROM " + quoted(conf.schema) +
                      ".records WHERE place > $1::bigint ORDER BY place LIMIT $2::bigint";
  state->recordStream = "COPY (SELECT place" + columns + ", image FROM " + quoted(conf.schema) +
                        ".records ORDER BY place) TO STDOUT (FORMAT binary)";
  // An entry over the piece size comes as null beside its true length, so the reader can reserve
  // its space without receiving it.
  state->historyStream = "COPY (SELECT change, octet_length(entry)::bigint, CASE WHEN octet_length(entry) <= " +
                         std::to_string(kEntryPiece) + " THEN entry END FROM " + history +
                         " ORDER BY change) TO STDOUT (FORMAT binary)";
  const std::string piece = std::to_string(kEntryPiece);
  // Appending an empty bytea makes the server build the decompressed value, and MATERIALIZED keeps
  // that one result for every piece. For 2,500,000 bytes the series runs 0 to 2, the last piece
  // holding 402,848 bytes; subtracting 1 before dividing avoids an empty extra piece when the
  // length is an exact multiple.
  state->entryPieces = "DECLARE quorvan_entry_pieces NO SCROLL CURSOR FOR WITH whole AS MATERIALIZED (SELECT entry "
                       "|| ''::bytea AS bytes FROM " + history + " WHERE change = $1::bigint) SELECT piece, "
                       "encode(substring(bytes FROM piece * " + piece + " + 1 FOR " + piece + "), 'hex') FROM whole, "
                       "generate_series(0, (octet_length(bytes) - 1) / " + piece + ") AS piece";
  return std::unique_ptr<DatabaseSnapshot>(new DatabaseSnapshot(std::move(state)));
}

const std::string& DatabaseSnapshot::schema() const { return state_->conf.schema; }
uint64_t DatabaseSnapshot::records() const { return state_->records; }
bool DatabaseSnapshot::hasHistory() const { return state_->newestChange.has_value(); }
bool DatabaseSnapshot::movedOut() const { return state_->movedOut; }

Status DatabaseSnapshot::readStreamed(uint64_t first, size_t count, char* out) {
  State& s = *state_;
  // A read that goes on where the last one stopped reuses the open COPY. Otherwise it restarts
  // from the first record, which is right because `readRecords` comes here only with `first` 0 or
  // equal to `streamed`.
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
    // Comparing places catches a gap as well as an early end: with rows 1, 2 and 4, the third read
    // expects 3, finds 4 and reports record 3.
    if (!*row || binaryNumber(s.stream->field(0)) != place) return damaged("there is no row at its place");
    // Two more than the record's fields: the place in front and the image at the end.
    if (s.stream->fields() != fields.size() + 2) return damaged("it has not " + std::to_string(fields.size()) + " fields");
    // A null text column is read as empty, while the image below is passed on as an optional, so
    // its absence stays visible to `recordOfRow`.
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
  // The page query needs the connection, so leaving the sequence gives up the stream; a later read
  // from 0 starts a new one.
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
    // LIMIT caps the page at `count` rows, so fewer means the run of places ends before the last
    // record asked for.
    if (row >= page->rows()) return damaged("there is no row at its place");
    const std::optional<uint64_t> at = numberOf(page->text(row, 0));
    if (at != place) return damaged("there is no row at its place");
    for (size_t f = 0; f < fields.size(); ++f) fields[f] = page->text(row, static_cast<int>(f) + 1);
    std::optional<std::string_view> image;
    if (!page->isNull(row, columns - 1)) {
      // The buffer is reused from row to row, and `image` only views it, so it must stay untouched
      // until `recordOfRow` has returned.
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

Status DatabaseSnapshot::readHistory(const HistorySink& sink) {
  State& s = *state_;
  s.stream.reset();
  // The header carries the number the next change would take: one past the newest, or 1 for a
  // register without history, whose output is this header alone.
  const std::string header = encodeHistoryHeader(s.newestChange.value_or(0) + 1);
  if (Status st = sink.append(header); !st.ok()) return st;
  if (!s.newestChange) return Status::Ok();

  // The entries too large for the stream, and where they go.
  struct Large {
    uint64_t change, offset, length;
  };
  std::vector<Large> large;
  // Offsets count from the start of the output, header included, so `written` has to grow by each
  // entry's full length, whether it came whole or as zeros.
  uint64_t written = header.size();
  {
    // This block's end destroys the COPY and frees the connection for the cursor statements that
    // follow.
    Result<CopyOut> started = CopyOut::start(*s.connection, s.historyStream);
    if (!started.ok()) return started.status();
    CopyOut& rows = *started;
    const std::string zeros(kEntryPiece, '\0');
    uint64_t previous = 0;
    for (;;) {
      Result<bool> row = rows.next();
      if (!row.ok()) return row.status();
      if (!*row) break;
      const std::optional<uint64_t> change = rows.fields() == 3 ? binaryNumber(rows.field(0)) : std::nullopt;
      const std::optional<uint64_t> length = rows.fields() == 3 ? binaryNumber(rows.field(1)) : std::nullopt;
      // Change numbers must rise strictly from above 0, so a zero, repeated or out-of-order number
      // is refused.
      if (!change || !length || *change <= previous)
        return unreadable("read the history", "a history row that cannot be read");
      previous = *change;
      if (std::optional<std::string_view> entry = rows.field(2)) {
        // A length that disagreed with the bytes appended would shift the offset of every large
        // entry after it.
        if (entry->size() != *length) return unreadable("read the history", "a history row that cannot be read");
        if (Status st = sink.append(*entry); !st.ok()) return st;
      } else {
        // The offset is noted before the zeros go out. After a header of H bytes and a 500-byte
        // entry, a 3,000,000-byte one is noted at H + 500 and filled by three appends, the last of
        // 902,848 bytes; the next entry then lands at H + 3,000,500, its final place.
        large.push_back({*change, written, *length});
        for (uint64_t left = *length; left > 0;) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
          if (Status st = sink.append(std::string_view(zeros).substr(0, n)); !st.ok()) return st;
          left -= n;
        }
      }
      written += *length;
    }
  }
  std::string bytes;
  for (const Large& entry : large) {
    // A stored entry is compressed: each substring of it would decompress it
    // from its start. The cursor's query decompresses it once, and hands it
    // on a piece a fetch.
    Result<QueryResult> declared = s.transaction->run(s.entryPieces, {std::to_string(entry.change)});
    if (!declared.ok()) return declared.status();
    auto damaged = [&] {
      return unreadable("read change " + std::to_string(entry.change),
                        "the history row of change " + std::to_string(entry.change) + " cannot be read");
    };
    for (uint64_t from = 0, piece = 0; from < entry.length; from += kEntryPiece, ++piece) {
      Result<QueryResult> got = s.transaction->run("FETCH NEXT FROM quorvan_entry_pieces");
      if (!got.ok()) return got.status();
      bytes.clear();
      const uint64_t expected = std::min<uint64_t>(kEntryPiece, entry.length - from);
      // The row count is tested first, so no field is read from an empty fetch. The query states
      // no order, so the piece number is checked too: bytes are written only at the offset they
      // belong to.
      if (got->rows() != 1 || numberOf(got->text(0, 0)) != piece || !appendHex(got->text(0, 1), bytes) ||
          bytes.size() != expected)
        return damaged();
      if (Status st = sink.writeAt(entry.offset + from, bytes); !st.ok()) return st;
    }
    // The next large entry declares a cursor of the same name in this transaction, which would
    // fail while this one is open.
    Result<QueryResult> closed = s.transaction->run("CLOSE quorvan_entry_pieces");
    if (!closed.ok()) return closed.status();
  }
  return Status::Ok();
}

}  // namespace quorvan
