// The rows of a COPY (SELECT ...) TO STDOUT (FORMAT binary), streamed: the
// server sends them while the caller works on those already come, with no
// round trip per page, which is what makes a whole register's export as
// quick as psql's \copy. Each row is read as it comes; memory holds one.
// While a COPY is open nothing else can run on its connection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "database/connection.h"

namespace quorvan {

class CopyOut final {
 public:
  // Starts `sql`, a COPY ... TO STDOUT (FORMAT binary) of no values at all
  // (a COPY takes no parameters: its names are checked ones, built here).
  static Result<CopyOut> start(Connection& connection, const std::string& sql);

  CopyOut(CopyOut&& other) noexcept;
  CopyOut& operator=(CopyOut&&) = delete;
  CopyOut(const CopyOut&) = delete;
  CopyOut& operator=(const CopyOut&) = delete;
  // Reads what is left of an unfinished COPY, so the connection can go on.
  ~CopyOut();

  // The next row: true with its fields, false after the last (the COPY
  // then is over and the connection free).
  Result<bool> next();
  size_t fields() const { return fields_.size(); }
  // The field's bytes as the server sent them in binary form; nothing for
  // SQL's NULL. Valid until the next call of next().
  std::optional<std::string_view> field(size_t i) const { return fields_[i]; }
  bool finished() const { return finished_; }
  // Asks the server to stop sending (a cancel request) and drops what
  // still comes: quicker than reading a large rest, but the transaction
  // has then failed, and only its rollback can follow.
  void abandon();

 private:
  explicit CopyOut(Connection& connection) : connection_(&connection) {}
  Status finish();
  Status damaged(std::string why) const;
  void release();

  Connection* connection_;
  char* row_ = nullptr;  // libpq's buffer of the current row
  bool headerSeen_ = false;
  bool finished_ = false;
  std::vector<std::optional<std::string_view>> fields_;
};

}  // namespace quorvan
