// The rows a statement returned, owned: libpq's result is freed with it.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

struct pg_result;  // libpq's PGresult; only the database layer sees libpq

namespace quorvan {

class QueryResult final {
 public:
  QueryResult() = default;
  // Takes `result`, which may be null (no rows).
  explicit QueryResult(pg_result* result) : result_(result) {}
  QueryResult(QueryResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  QueryResult& operator=(QueryResult&& other) noexcept {
    if (this != &other) {
      reset();
      result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
  }
  QueryResult(const QueryResult&) = delete;
  QueryResult& operator=(const QueryResult&) = delete;
  ~QueryResult() { reset(); }

  int rows() const;
  int columns() const;
  // REQUIRES: row < rows(), column < columns(). A value of SQL's NULL.
  bool isNull(int row, int column) const;
  // The value in text form, its bytes as the server sent them (a NULL is
  // empty); valid while this result lives.
  std::string_view text(int row, int column) const;
  // The rows an INSERT, UPDATE or DELETE touched.
  uint64_t rowsChanged() const;
  // The server's tag for what the statement did: "INSERT 0 1", "COMMIT",
  // or "ROLLBACK" for a COMMIT of a transaction that had failed.
  std::string_view command() const;

 private:
  void reset();
  void checkCell(int row, int column) const;
  pg_result* result_ = nullptr;
};

}  // namespace quorvan
