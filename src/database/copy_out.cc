/*
 * Streams the rows of a binary COPY off a connection, one row a call. start() puts the connection
 * into COPY mode, next() fetches and splits a row, and finish() collects the closing results once
 * libpq reports the end. Until then the connection can run no other statement, so the destructor
 * and abandon() both read on, the latter after asking the server to cancel. The Connection is held
 * by pointer and must outlive the CopyOut.
 */
#include "database/copy_out.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "database/server_errors.h"

namespace quorvan {

namespace {

// The binary COPY's header: its signature, flags (4 bytes) and the length
// of an extension (4 bytes) that follows it.
constexpr std::string_view kSignature{"PGCOPY\n\377\r\n\0", 11};

// Goes through unsigned char because a plain char holding 0xFF can be negative and would fill the
// upper bits with ones. `n` is at most 4; the bytes 00 00 01 02 give 258.
uint32_t bigEndian(const char* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

Result<CopyOut> CopyOut::start(Connection& connection, const std::string& sql) {
  if (connection.conn_ == nullptr) failedPrecondition("a COPY on a closed connection");
  PGconn* conn = connection.conn_;
  if (PQsendQuery(conn, sql.c_str()) != 1) return connection.lostConnection("start a COPY");
  PGresult* raw = PQgetResult(conn);
  if (raw != nullptr && PQresultStatus(raw) == PGRES_COPY_OUT) {
    PQclear(raw);
    return CopyOut(connection);
  }
  // A failure: the statement's result says why, as run() would.
  QueryResult failed(raw);
  while (PGresult* more = PQgetResult(conn)) PQclear(more);
  if (PQstatus(conn) != CONNECTION_OK) return connection.lostConnection("start a COPY");
  const char* primary = raw == nullptr ? nullptr : PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = raw == nullptr ? nullptr : PQresultErrorField(raw, PG_DIAG_SQLSTATE);
  return Status::Failure(code == nullptr ? ErrorKind::kIo : kindOfSqlState(code), "start a COPY",
                         primary != nullptr ? primary : "the server did not start the COPY");
}

// Marking the source finished keeps its destructor from reading rows that now belong to this
// object.
CopyOut::CopyOut(CopyOut&& other) noexcept
    : connection_(other.connection_), row_(std::exchange(other.row_, nullptr)),
      headerSeen_(other.headerSeen_), finished_(std::exchange(other.finished_, true)),
      fields_(std::move(other.fields_)) {}

CopyOut::~CopyOut() {
  release();
  if (finished_) return;
  // Read to the end: the rows are dropped, the connection is left usable.
  while (true) {
    Result<bool> more = next();
    if (!more.ok() || !*more) break;
  }
  release();
}

void CopyOut::abandon() {
  release();
  if (finished_) return;
  // The outcome of the cancel is ignored, since rows already on their way must be read either way.
  // The failure next() reports for a cancelled COPY is expected here and dropped.
  if (PGcancel* cancel = PQgetCancel(connection_->conn_)) {
    char reason[256];
    (void)PQcancel(cancel, reason, sizeof reason);
    PQfreeCancel(cancel);
  }
  while (true) {
    Result<bool> more = next();
    if (!more.ok() || !*more) break;
  }
  release();
  finished_ = true;
}

void CopyOut::release() {
  if (row_ != nullptr) PQfreemem(row_);
  row_ = nullptr;
}

Status CopyOut::damaged(std::string why) const {
  return Status::Failure(ErrorKind::kDamaged, "read a COPY", "the server's COPY data " + why);
}

// libpq takes no new command until PQgetResult has returned null, so the loop goes on after a
// failure. The first failure is kept, but a lost connection outranks it.
Status CopyOut::finish() {
  finished_ = true;
  PGconn* conn = connection_->conn_;
  Status s = Status::Ok();
  while (PGresult* raw = PQgetResult(conn)) {
    if (s.ok() && PQresultStatus(raw) != PGRES_COMMAND_OK) {
      const char* primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
      s = Status::Failure(ErrorKind::kIo, "read a COPY", primary != nullptr ? primary : "the COPY failed");
    }
    PQclear(raw);
  }
  if (PQstatus(conn) != CONNECTION_OK) return connection_->lostConnection("read a COPY");
  return s;
}

Result<bool> CopyOut::next() {
  fields_.clear();
  release();
  if (finished_) return false;
  PGconn* conn = connection_->conn_;
  for (;;) {
    const int length = PQgetCopyData(conn, &row_, 0);
    if (length == -1) {
      Status s = finish();
      if (!s.ok()) return s;
      return false;
    }
    if (length < 0) {
      Status s = finish();
      // Even when finish() finds nothing wrong the caller gets an error, so a broken stream is not
      // mistaken for the end of the rows.
      return s.ok() ? connection_->lostConnection("read a COPY") : s;
    }
    std::string_view data(row_, static_cast<size_t>(length));
    if (!headerSeen_) {
      // 11 signature bytes, 4 of flags and 4 of length make at least 19, with the length at offset
      // 15. A row that follows in the same piece falls through to the code below.
      if (data.size() < kSignature.size() + 8 || data.substr(0, kSignature.size()) != kSignature)
        return damaged("has no header");
      const size_t extension = bigEndian(data.data() + kSignature.size() + 4, 4);
      if (data.size() < kSignature.size() + 8 + extension) return damaged("has a header cut short");
      data.remove_prefix(kSignature.size() + 8 + extension);
      headerSeen_ = true;
      if (data.empty()) {
        release();
        continue;
      }
    }
    if (data.size() < 2) return damaged("has a row cut short");
    const uint32_t count = bigEndian(data.data(), 2);
    if (count == 0xFFFF) {
      // The trailer: the rows are over, the end of the COPY follows.
      release();
      continue;
    }
    data.remove_prefix(2);
    // A field is a 4-byte length and that many bytes; 0xFFFFFFFF means NULL, 0 an empty value. The
    // row 00 02, 00 00 00 02, "ok", FF FF FF FF yields "ok" and NULL.
    for (uint32_t i = 0; i < count; ++i) {
      if (data.size() < 4) return damaged("has a row cut short");
      const uint32_t n = bigEndian(data.data(), 4);
      data.remove_prefix(4);
      if (n == 0xFFFFFFFF) {
        fields_.emplace_back(std::nullopt);
        continue;
      }
      // Checked first because substr would quietly shorten the field.
      if (data.size() < n) return damaged("has a row cut short");
      fields_.emplace_back(data.substr(0, n));
      data.remove_prefix(n);
    }
    if (!data.empty()) return damaged("has a row longer than its fields");
    return true;
  }
}

}  // namespace quorvan
