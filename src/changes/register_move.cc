#include "changes/register_move.h"

#include <fcntl.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "database/connection.h"
#include "database/database_conf.h"
#include "database/register_marks.h"
#include "database/register_tables.h"
#include "database/transaction.h"
#include "register/data_file.h"
#include "register/file_names.h"
#include "register/history_format.h"
#include "register/history_log.h"
#include "register/register_change.h"
#include "register/trusted_files.h"
#include "store/record_columns.h"
#include "store/record_rows.h"

namespace quorvan {

namespace {

// The history rows go in groups of at most this many, or of about this
// many bytes: an entry of a large replace is held whole, once, as it is
// sent.
constexpr size_t kHistoryBatch = 256;
constexpr size_t kHistoryBatchBytes = 8u << 20;
// What the cursors fetch at a time.
constexpr int kRecordFetch = static_cast<int>(kBlockRecords);
constexpr int kHistoryFetch = 64;
constexpr size_t kWriteBuffer = 1u << 20;

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

Status refused(ErrorKind kind, std::string what, std::string reason) {
  return Status::Failure(kind, std::move(what), std::move(reason));
}

// The statement that adds `rows` records: place, the fields, the image, ten
// parameters a row.
std::string insertRecordsStatement(const RegisterTables& tables, size_t rows) {
  std::string names = "place";
  for (const TextColumn& c : tables.columns()) names += ", " + quoted(c.name);
  names += ", image";
  const size_t perRow = tables.columns().size() + 2;
  std::string sql = "INSERT INTO " + quoted(tables.schema()) + ".records (" + names + ") VALUES ";
  size_t n = 0;
  for (size_t r = 0; r < rows; ++r) {
    sql += r == 0 ? "(" : ", (";
    for (size_t c = 0; c < perRow; ++c) {
      sql += (c == 0 ? "$" : ", $") + std::to_string(++n);
      if (c == 0) sql += "::bigint";
      if (c + 1 == perRow) sql += "::bytea";
    }
    sql += ")";
  }
  return sql;
}

std::string insertHistoryStatement(const RegisterTables& tables, size_t rows) {
  std::string sql = "INSERT INTO " + quoted(tables.schema()) + ".history (change, made, operation, entry) VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    const size_t n = r * 4;
    sql += (r == 0 ? "($" : ", ($") + std::to_string(n + 1) + "::bigint, to_timestamp($" + std::to_string(n + 2) +
           "::bigint), $" + std::to_string(n + 3) + ", $" + std::to_string(n + 4) + "::bytea)";
  }
  return sql;
}

std::string historyStartTable(const RegisterTables& tables) { return quoted(tables.schema()) + ".history_start"; }

// One entry of history.txt, as a row of the table history takes it.
struct EntrySpan {
  uint64_t change = 0;
  int64_t time = 0;
  Operation op = Operation::kAdd;
  uint64_t start = 0;
  uint64_t end = 0;  // past its mark, when it has one
};

// Walks the entries of a history of `size` bytes, calling `visit` with
// each. Refuses (kDamaged) a history in which any byte after the header
// belongs to no whole entry or its mark: what cannot be read cannot be
// moved whole. Gives the number the header holds.
Result<uint64_t> eachEntry(const ReadAt& read, uint64_t size, std::string_view name,
                           const std::function<Status(const EntrySpan&)>& visit) {
  HistoryReader reader(read, size);
  if (Status s = reader.start(); !s.ok()) return std::move(s).about(name);
  uint64_t expected = size == 0 ? 0 : kHistoryHeaderSize;
  uint64_t last = 0;
  auto damaged = [&](const std::string& why) {
    return refused(ErrorKind::kDamaged, "read " + std::string(name),
                   std::string(name) + " is damaged (" + why + "): run quorvan-records check");
  };
  for (;;) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    if (!head.ok()) return Status(head.status()).about(name);
    if (!head->has_value()) break;
    EntrySpan span{(*head)->number, (*head)->time, (*head)->op, reader.entryStart(), 0};
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) return Status(item.status()).about(name);
      if (!item->has_value()) break;
    }
    span.end = reader.position();
    if (!reader.damaged().empty()) break;
    if (span.start != expected) return damaged("bytes at " + std::to_string(expected) + " are no entry");
    if (span.change <= last) return damaged("change " + std::to_string(span.change) + " is out of order");
    last = span.change;
    expected = span.end;
    if (Status s = visit(span); !s.ok()) return s;
  }
  if (!reader.damaged().empty()) return damaged(reader.damaged().front().name + " cannot be read");
  if (expected != size) return damaged("bytes at " + std::to_string(expected) + " are no entry");
  return reader.nextNumberWhenEmpty();
}

// Reads [at, at + n) of `file` whole.
Status readRange(const File& file, uint64_t at, size_t n, std::string& out, std::string_view name) {
  out.resize(n);
  size_t got = 0;
  Status s = file.readFull(out.data(), n, at, got);
  if (!s.ok()) return std::move(s).about(name);
  if (got < n) return refused(ErrorKind::kConflict, "read " + std::string(name), std::string(name) + " was cut short meanwhile");
  return Status::Ok();
}

Status runAll(Transaction& t, const std::string& sql, const std::vector<Parameter>& parameters) {
  Result<QueryResult> done = t.run(sql, parameters);
  return done.ok() ? Status::Ok() : done.status();
}

// Every record of data.txt (`size` bytes, whole records), block by block.
Status eachBlock(const File& data, uint64_t size,
                 const std::function<Status(const char* block, size_t records, uint64_t firstPlace)>& visit) {
  auto buf = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  for (uint64_t at = 0; at < size;) {
    const size_t n = size - at < kBlockBytes ? static_cast<size_t>(size - at) : kBlockBytes;
    size_t got = 0;
    Status s = data.readFull(buf.get(), n, at, got);
    if (!s.ok()) return std::move(s).about(kDataFile);
    if (got < n) return refused(ErrorKind::kConflict, "read data.txt", "data.txt was cut short meanwhile");
    s = visit(buf.get(), n / kRecordSize, at / kRecordSize + 1);
    if (!s.ok()) return s;
    at += n;
  }
  return Status::Ok();
}

Status copyRecords(Transaction& t, const RegisterTables& tables, const File& data, uint64_t size) {
  const std::string fullBatch = insertRecordsStatement(tables, kBlockRecords);
  std::vector<std::string> places;
  std::vector<Parameter> parameters;
  return eachBlock(data, size, [&](const char* block, size_t records, uint64_t firstPlace) -> Status {
    places.clear();
    places.reserve(records);  // the parameters point into these strings
    parameters.clear();
    for (size_t i = 0; i < records; ++i) {
      const RecordRow row = rowOfImage(block + i * kRecordSize);
      places.push_back(std::to_string(firstPlace + i));
      parameters.emplace_back(places.back());
      for (std::string_view f : row.fields) parameters.emplace_back(f);
      parameters.push_back(row.image ? Parameter::bytes(*row.image) : Parameter::null());
    }
    return runAll(t, records == kBlockRecords ? fullBatch : insertRecordsStatement(tables, records), parameters);
  });
}

struct HistoryBatch {
  std::vector<std::string> texts;    // numbers and times
  std::vector<std::string> entries;  // the entries' bytes
  std::vector<std::string_view> operations;
  size_t bytes = 0;
  void clear() {
    texts.clear();
    entries.clear();
    operations.clear();
    bytes = 0;
  }
};

Status sendHistory(Transaction& t, const RegisterTables& tables, HistoryBatch& batch) {
  if (batch.entries.empty()) return Status::Ok();
  std::vector<Parameter> parameters;
  for (size_t i = 0; i < batch.entries.size(); ++i) {
    parameters.emplace_back(batch.texts[2 * i]);
    parameters.emplace_back(batch.texts[2 * i + 1]);
    parameters.emplace_back(batch.operations[i]);
    parameters.push_back(Parameter::bytes(batch.entries[i]));
  }
  Status s = runAll(t, insertHistoryStatement(tables, batch.entries.size()), parameters);
  batch.clear();
  return s;
}

Status copyHistory(Transaction& t, const RegisterTables& tables, const File& history, uint64_t size,
                   uint64_t& changes) {
  HistoryBatch batch;
  batch.texts.reserve(2 * kHistoryBatch);
  batch.entries.reserve(kHistoryBatch);
  Result<uint64_t> header = eachEntry(readerOf(history), size, kHistoryFile, [&](const EntrySpan& e) -> Status {
    std::string bytes;
    Status s = readRange(history, e.start, static_cast<size_t>(e.end - e.start), bytes, kHistoryFile);
    if (!s.ok()) return s;
    batch.texts.push_back(std::to_string(e.change));
    batch.texts.push_back(std::to_string(e.time));
    batch.operations.push_back(operationName(e.op));
    batch.bytes += bytes.size();
    batch.entries.push_back(std::move(bytes));
    ++changes;
    if (batch.entries.size() < kHistoryBatch && batch.bytes < kHistoryBatchBytes) return Status::Ok();
    return sendHistory(t, tables, batch);
  });
  if (!header.ok()) return header.status();
  if (Status s = sendHistory(t, tables, batch); !s.ok()) return s;
  // The header's number, for a history that comes back to a folder.
  Result<QueryResult> made = t.run("CREATE TABLE " + historyStartTable(tables) +
                                   " (next_change bigint NOT NULL CHECK (next_change > 0))");
  if (!made.ok()) return made.status();
  return runAll(t, "INSERT INTO " + historyStartTable(tables) + " (next_change) VALUES ($1::bigint)",
                {std::to_string(*header)});
}

Result<uint64_t> countOf(Transaction& t, const std::string& sql) {
  Result<QueryResult> r = t.run(sql);
  if (!r.ok()) return r.status();
  if (r->rows() != 1) return refused(ErrorKind::kDamaged, "count", "no count came back");
  return static_cast<uint64_t>(std::stoull(std::string(r->text(0, 0))));
}

// Whether a name of the folder is taken, a failure other than its absence
// being the answer.
Result<bool> isThere(FileSystem& fs, std::string_view name) {
  Result<FileInfo> info = fs.lstat(name);
  if (info.ok()) return true;
  if (info.status().isNotFound()) return false;
  return Status(info.status()).about(name);
}

Result<DatabaseConf> readConf(FileSystem& fs) {
  Result<DatabaseConf> conf = loadDatabaseConf(fs);
  if (!conf.ok() && conf.status().isNotFound())
    return refused(ErrorKind::kNotFound, "read database.conf",
                   "no database.conf in the register's folder: write one naming the database first");
  if (!conf.ok()) return Status(conf.status()).about(kDatabaseConfFile);
  return conf;
}

Result<Connection> connectTo(const DatabaseConf& conf) { return Connection::open(conf.connection); }

}  // namespace

std::string movedDataName(std::string_view stamp) { return std::string(kDataFile) + ".moved-" + std::string(stamp); }
std::string movedHistoryName(std::string_view stamp) {
  return std::string(kHistoryFile) + ".moved-" + std::string(stamp);
}

MoveResult moveToDatabase(FileSystem& fs, const MoveToDatabaseRequest& request) {
  MoveResult result;
  auto notDone = [&](Status s) {
    result.outcome = Outcome::NotDone(std::move(s));
    return result;
  };
  Result<DatabaseConf> conf = readConf(fs);
  if (!conf.ok()) return notDone(conf.status());
  result.schema = conf->schema;

  if (Status s = checkBackupFolder(fs, request.backupFolder); !s.ok()) return notDone(s);
  // The stamp's names, or of a second move in the same second, "-2" after them.
  std::string dataTo, historyTo;
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? "" : "-" + std::to_string(n);
    dataTo = request.backupFolder + "/" + movedDataName(request.stamp) + suffix;
    historyTo = request.backupFolder + "/" + movedHistoryName(request.stamp) + suffix;
    Result<bool> data = isThere(fs, dataTo);
    if (!data.ok()) return notDone(data.status());
    Result<bool> history = isThere(fs, historyTo);
    if (!history.ok()) return notDone(history.status());
    if (!*data && !*history) break;
  }

  // data.txt's lock, held to the end: no change of the folder slips in
  // between what is copied and what is moved away. The open settles what a
  // cut left (a journal, a history of the earlier version, an entry without
  // its mark) and refuses while a torn record waits to be put back.
  Result<RegisterChange> change = RegisterChange::openForMove(fs, request.user);
  if (!change.ok()) return notDone(change.status());
  if (!change->exists())
    return notDone(refused(ErrorKind::kNotFound, "open data.txt", "no data.txt in the register's folder"));
  const File& data = change->file();
  const uint64_t size = change->info().size;
  if (size % kRecordSize != 0)
    return notDone(refused(ErrorKind::kDamaged, "read data.txt",
                           "data.txt ends in a partial record of " + std::to_string(size % kRecordSize) +
                               " bytes, which the database cannot hold: run quorvan-records check"));
  result.records = size / kRecordSize;

  // Everything is checked before anything is sent.
  const RegisterTables tables = registerTablesIn(conf->schema);
  Status s = eachBlock(data, size, [&](const char* block, size_t records, uint64_t firstPlace) -> Status {
    for (size_t i = 0; i < records; ++i) {
      const RecordRow row = rowOfImage(block + i * kRecordSize);
      if (Status bad = tables.checkText(firstPlace + i, row.fields); !bad.ok()) return bad;
    }
    return Status::Ok();
  });
  if (!s.ok()) return notDone(s);
  Result<File> history = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!history.ok() && !history.status().isNotFound()) return notDone(Status(history.status()).about(kHistoryFile));
  uint64_t historySize = 0;
  if (history.ok()) {
    Result<FileInfo> info = history->stat();
    if (!info.ok()) return notDone(info.status());
    if (info->type != FileType::kRegular)
      return notDone(refused(ErrorKind::kNotOurs, "read history.txt", "history.txt is not a regular file"));
    historySize = info->size;
    Result<uint64_t> checked = eachEntry(readerOf(*history), historySize, kHistoryFile,
                                         [](const EntrySpan&) { return Status::Ok(); });
    if (!checked.ok()) return notDone(checked.status());
  }

  Result<Connection> connection = connectTo(*conf);
  if (!connection.ok()) return notDone(connection.status());
  result.server = connection->server();
  {
    Result<Transaction> t = Transaction::begin(*connection, TransactionKind::kChange);
    if (!t.ok()) return notDone(t.status());
    s = lockRegister(*t, conf->schema);
    if (s.ok()) {
      // A register moved out stays for its readers until it is dropped.
      Result<RegisterMarks> marks = readRegisterMarks(*t, conf->schema);
      if (!marks.ok()) s = marks.status();
      else if (marks->movedOut)
        s = refused(ErrorKind::kConflict, "create the register's tables",
                    "the schema " + conf->schema + " already holds a register, moved out into a folder: drop it "
                    "first (DROP SCHEMA " + conf->schema + " CASCADE in psql) or name another schema");
    }
    if (s.ok()) s = tables.create(*t);
    if (s.ok()) s = copyRecords(*t, tables, data, size);
    if (s.ok() && history.ok()) s = copyHistory(*t, tables, *history, historySize, result.changes);
    if (s.ok()) {
      // The tables hold what was read, or the move is not made.
      Result<uint64_t> n = tables.countRecords(*t);
      Result<uint64_t> h = tables.countHistory(*t);
      if (!n.ok()) s = n.status();
      else if (!h.ok()) s = h.status();
      else if (*n != result.records || *h != result.changes)
        s = refused(ErrorKind::kIo, "copy the register", "the database did not take every record and entry");
    }
    if (s.ok()) {
      s = t->commit();
      result.outcomeUnknown = s.is(ErrorKind::kUnknownOutcome);
    }
    if (!s.ok()) return notDone(s);
  }

  // Committed: the register is in the database. The folder's files go out
  // of the way, still under the lock.
  auto notDurable = [&](Status why) {
    result.outcome = Outcome::NotDurable(std::move(why));
    return result;
  };
  if (history.ok()) {
    if (Status moved = fs.rename(kHistoryFile, historyTo); !moved.ok()) return notDurable(moved);
    result.historyMovedTo = historyTo;
  }
  if (Status moved = fs.rename(kDataFile, dataTo); !moved.ok()) return notDurable(moved);
  result.dataMovedTo = dataTo;
  if (Status synced = syncFolder(fs, request.backupFolder); !synced.ok()) return notDurable(synced);
  if (Status synced = syncFolder(fs); !synced.ok()) return notDurable(synced);
  return result;
}

namespace {

// A new file of the folder written through temp.txt: synced, then renamed
// to its name.
class ScratchWriter final {
 public:
  explicit ScratchWriter(FileSystem& fs) : fs_(fs) {}
  ~ScratchWriter() {
    if (file_.isOpen()) {
      file_.reset();
      fs_.remove(kScratchFile);
    }
  }
  Status create(mode_t mode) {
    // A scratch file a killed change or move left: nothing of it is kept.
    if (Status s = fs_.remove(kScratchFile); !s.ok() && !s.isNotFound()) return std::move(s).about(kScratchFile);
    Result<File> f = openFile(fs_, kScratchFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (!f.ok()) return Status(f.status()).about(kScratchFile);
    file_ = std::move(*f);
    end_ = 0;
    buf_.clear();
    buf_.reserve(kWriteBuffer);
    return Status::Ok();
  }
  Status append(std::string_view bytes) {
    if (buf_.size() + bytes.size() > kWriteBuffer) {
      if (Status s = flush(); !s.ok()) return s;
    }
    if (bytes.size() >= kWriteBuffer) return write(bytes);
    buf_.append(bytes);
    return Status::Ok();
  }
  const File& file() const { return file_; }
  uint64_t size() const { return end_ + buf_.size(); }
  Status finish() {
    Status s = flush();
    if (s.ok()) s = file_.sync();
    return s.ok() ? Status::Ok() : std::move(s).about(kScratchFile);
  }
  // Puts it in place as `name`, after finish().
  Status rename(std::string_view name) {
    Status s = fs_.rename(kScratchFile, name);
    if (!s.ok()) return s;
    file_.reset();
    return Status::Ok();
  }

 private:
  Status flush() {
    Status s = write(buf_);
    buf_.clear();
    return s;
  }
  Status write(std::string_view bytes) {
    if (bytes.empty()) return Status::Ok();
    Status s = file_.writeAll(bytes.data(), bytes.size(), end_);
    if (!s.ok()) return std::move(s).about(kScratchFile);
    end_ += bytes.size();
    return Status::Ok();
  }
  FileSystem& fs_;
  File file_;
  uint64_t end_ = 0;
  std::string buf_;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of encode(..., 'hex').
std::optional<std::string> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<char>(hi * 16 + lo);
  }
  return out;
}

Status damagedRow(std::string what, std::string why) {
  return refused(ErrorKind::kDamaged, std::move(what), "the database's " + why);
}

// Runs `declare` as a cursor and hands each batch of rows to `visit`.
Status eachFetched(Transaction& t, const std::string& cursor, const std::string& query, int fetch,
                   const std::function<Status(const QueryResult&)>& visit) {
  Result<QueryResult> declared = t.run("DECLARE " + cursor + " NO SCROLL CURSOR FOR " + query);
  if (!declared.ok()) return declared.status();
  const std::string next = "FETCH FORWARD " + std::to_string(fetch) + " FROM " + cursor;
  for (;;) {
    Result<QueryResult> rows = t.run(next);
    if (!rows.ok()) return rows.status();
    if (rows->rows() == 0) break;
    if (Status s = visit(*rows); !s.ok()) return s;
  }
  Result<QueryResult> closed = t.run("CLOSE " + cursor);
  return closed.ok() ? Status::Ok() : closed.status();
}

Status writeHistory(Transaction& t, const RegisterTables& tables, uint64_t next, ScratchWriter& out,
                    uint64_t& changes) {
  if (Status s = out.append(encodeHistoryHeader(next)); !s.ok()) return s;
  return eachFetched(t, "move_history",
                     "SELECT change, encode(entry, 'hex') FROM " + quoted(tables.schema()) + ".history ORDER BY change",
                     kHistoryFetch, [&](const QueryResult& rows) -> Status {
                       for (int r = 0; r < rows.rows(); ++r) {
                         std::optional<std::string> entry = fromHex(rows.text(r, 1));
                         if (!entry)
                           return damagedRow("read the history", "history row " + std::string(rows.text(r, 0)) +
                                                                     " cannot be read");
                         if (Status s = out.append(*entry); !s.ok()) return s;
                         ++changes;
                       }
                       return Status::Ok();
                     });
}

Status writeRecords(Transaction& t, const RegisterTables& tables, ScratchWriter& out, uint64_t& records) {
  std::string columns = "place";
  for (const TextColumn& c : tables.columns()) columns += ", " + quoted(c.name);
  columns += ", encode(image, 'hex')";
  const size_t fields = tables.columns().size();
  return eachFetched(
      t, "move_records", "SELECT " + columns + " FROM " + quoted(tables.schema()) + ".records ORDER BY place",
      kRecordFetch, [&](const QueryResult& rows) -> Status {
        std::vector<std::string_view> row(fields);
        for (int r = 0; r < rows.rows(); ++r) {
          const uint64_t place = records + 1;
          if (rows.text(r, 0) != std::to_string(place))
            return damagedRow("read the records", "records skip place " + std::to_string(place));
          for (size_t c = 0; c < fields; ++c) row[c] = rows.text(r, static_cast<int>(c + 1));
          std::optional<std::string> image;
          const int imageColumn = static_cast<int>(fields + 1);
          if (!rows.isNull(r, imageColumn)) {
            image = fromHex(rows.text(r, imageColumn));
            if (!image) return damagedRow("read the records", "record " + std::to_string(place) + " cannot be read");
          }
          Result<studentRecord> record = recordOfRow(place, row, image);
          if (!record.ok()) return record.status();
          Status s = out.append(std::string_view(reinterpret_cast<const char*>(&*record), kRecordSize));
          if (!s.ok()) return s;
          ++records;
        }
        return Status::Ok();
      });
}

}  // namespace

MoveResult moveToFolder(FileSystem& fs) {
  MoveResult result;
  auto notDone = [&](Status s) {
    result.outcome = Outcome::NotDone(std::move(s));
    return result;
  };
  Result<DatabaseConf> conf = readConf(fs);
  if (!conf.ok()) return notDone(conf.status());
  result.schema = conf->schema;
  auto folderIsFree = [&]() -> Status {
    for (std::string_view name : {kDataFile, kHistoryFile}) {
      Result<bool> there = isThere(fs, name);
      if (!there.ok()) return there.status();
      if (*there)
        return refused(ErrorKind::kConflict, "write " + std::string(name),
                       std::string(name) + " is in the register's folder already: move it out of the way first");
    }
    Result<bool> named = isThere(fs, kDatabaseConfFile);
    if (!named.ok()) return named.status();
    if (!*named)
      return refused(ErrorKind::kConflict, "read database.conf", "database.conf was moved meanwhile");
    // database.conf.moved of an earlier move is replaced, unless it is another's.
    return checkOwnName(fs, kMovedDatabaseConf);
  };
  if (Status s = folderIsFree(); !s.ok()) return notDone(s);

  Result<Connection> connection = connectTo(*conf);
  if (!connection.ok()) return notDone(connection.status());
  result.server = connection->server();
  // The register's lock, taken as every change takes it and held until the
  // files are in place: every statement reads what the last change left.
  Result<Transaction> t = Transaction::begin(*connection, TransactionKind::kChange);
  if (!t.ok()) return notDone(t.status());
  const RegisterTables tables = registerTablesIn(conf->schema);
  if (Status s = lockRegister(*t, conf->schema); !s.ok()) return notDone(s);
  // Another move back may have had the lock first and made the folder's files.
  if (Status s = folderIsFree(); !s.ok()) return notDone(s);
  Result<bool> held = tables.holdsRegister(*t);
  if (!held.ok()) return notDone(held.status());
  if (!*held)
    return notDone(refused(ErrorKind::kNotFound, "read the register",
                           "the schema " + conf->schema + " holds no register"));

  Result<RegisterMarks> marks = readRegisterMarks(*t, conf->schema);
  if (!marks.ok()) return notDone(marks.status());
  // Another office moved it back to its own folder already: a second copy
  // would go its own way.
  if (marks->movedOut) return notDone(movedOutRefusal("read the register"));

  // The history's header: its number as the folder had it, or the one
  // after the last change.
  std::optional<uint64_t> next = marks->nextChange;
  Result<uint64_t> rows = tables.countHistory(*t);
  if (!rows.ok()) return notDone(rows.status());
  if (!next && *rows > 0) {
    Result<uint64_t> last = countOf(*t, "SELECT max(change) FROM " + quoted(tables.schema()) + ".history");
    if (!last.ok()) return notDone(last.status());
    next = *last + 1;
  }

  // Nothing of the folder is left if the move does not finish.
  bool madeHistory = false, madeData = false;
  auto undo = [&](Status s) {
    if (madeData) fs.remove(kDataFile);
    if (madeHistory) fs.remove(kHistoryFile);
    return notDone(std::move(s));
  };
  // A register that never had a history gets none.
  if (next) {
    ScratchWriter out(fs);
    Status s = out.create(kHistoryMode);
    if (s.ok()) s = writeHistory(*t, tables, *next, out, result.changes);
    if (s.ok()) s = out.finish();
    if (s.ok()) {
      // What the folder's changes will read: every entry whole.
      Result<uint64_t> checked = eachEntry(readerOf(out.file()), out.size(), "the database's history",
                                           [](const EntrySpan&) { return Status::Ok(); });
      if (!checked.ok()) s = checked.status();
    }
    if (s.ok()) s = out.rename(kHistoryFile);
    if (!s.ok()) return undo(s);
    madeHistory = true;
    result.historyMovedTo = kHistoryFile;
  }
  {
    ScratchWriter out(fs);
    Status s = out.create(kNewRegisterMode);
    if (s.ok()) s = writeRecords(*t, tables, out, result.records);
    if (s.ok()) s = out.finish();
    if (s.ok()) s = out.rename(kDataFile);
    if (!s.ok()) return undo(s);
    madeData = true;
    result.dataMovedTo = kDataFile;
  }
  if (Status s = syncFolder(fs); !s.ok()) return undo(s);
  // The database refuses every change from here on, a change that waits for
  // the lock now too, and so every office whose folder still names it.
  // A move that cannot finish leaves the register the database's: its mark
  // goes again.
  auto takeMarkBack = [&]() -> Status {
    Result<Transaction> back = Transaction::begin(*connection, TransactionKind::kChange);
    if (!back.ok()) return back.status();
    Status s = lockRegister(*back, conf->schema);
    if (s.ok()) s = unmarkMovedOut(*back, conf->schema);
    if (s.ok()) s = back->commit();
    return s;
  };
  if (Status s = markMovedOut(*t, conf->schema); !s.ok()) return undo(s);
  if (Status s = t->commit(); !s.ok()) {
    if (s.is(ErrorKind::kUnknownOutcome) && !takeMarkBack().ok())
      s = Status::Failure(s.kind(), s.what(),
                          s.reason() + "; if the database then refuses changes saying the register was moved out, "
                                       "drop its table " + conf->schema + ".moved_out");
    return undo(s);
  }
  // The register is the folder's from here on.
  if (Status s = fs.rename(kDatabaseConfFile, kMovedDatabaseConf); !s.ok()) {
    // Or the register is held nowhere until database.conf is renamed by hand.
    if (takeMarkBack().ok()) return undo(s);
    result.outcome = Outcome::NotDurable(
        Status::Failure(s.kind(), s.what(),
                        s.reason() + "; the database no longer takes changes: rename database.conf to "
                                     "database.conf.moved to finish the move"));
    return result;
  }
  if (Status s = syncFolder(fs); !s.ok()) {
    result.outcome = Outcome::NotDurable(s);
    return result;
  }
  return result;
}

}  // namespace quorvan
