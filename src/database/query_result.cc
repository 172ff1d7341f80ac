/*
 * Reads cells, counts and the command tag out of the libpq result it owns, treating a null result
 * as one without rows or columns.
 */
#include "database/query_result.h"

#include <libpq-fe.h>

#include <cstdlib>

#include "base/status.h"

namespace quorvan {

int QueryResult::rows() const { return result_ == nullptr ? 0 : PQntuples(result_); }

int QueryResult::columns() const { return result_ == nullptr ? 0 : PQnfields(result_); }

// A null result has no rows, so each cell of it is refused here before libpq is asked.
void QueryResult::checkCell(int row, int column) const {
  if (row < 0 || row >= rows() || column < 0 || column >= columns())
    failedPrecondition("a cell outside the query's result");
}

bool QueryResult::isNull(int row, int column) const {
  checkCell(row, column);
  return PQgetisnull(result_, row, column) == 1;
}

std::string_view QueryResult::text(int row, int column) const {
  checkCell(row, column);
  return {PQgetvalue(result_, row, column), static_cast<size_t>(PQgetlength(result_, row, column))};
}

uint64_t QueryResult::rowsChanged() const {
  if (result_ == nullptr) return 0;
  // libpq gives an empty string for a statement that counts no rows, which reads as 0.
  return std::strtoull(PQcmdTuples(result_), nullptr, 10);
}

std::string_view QueryResult::command() const { return result_ == nullptr ? "" : PQcmdStatus(result_); }

void QueryResult::reset() {
  if (result_ != nullptr) PQclear(result_);
  result_ = nullptr;
}

}  // namespace quorvan
