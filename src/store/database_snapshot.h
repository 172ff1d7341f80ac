// The register in its database as one reading command sees it: one
// read-only transaction (REPEATABLE READ), so every statement of the command
// sees the same snapshot however many changes other offices commit
// meanwhile, and what is read twice (a table's widths, then its rows) is
// the same both times. Records come in pages by place as the 200-byte
// images data.txt would hold, the history as the bytes history.txt would
// hold, so the readers of files read either without knowing which it is.
// Nothing is ever written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "database/database_conf.h"

namespace quorvan {

class DatabaseSnapshot final {
 public:
  // Connects as `conf` says and begins the snapshot. A schema that holds no
  // register is kNotFound.
  static Result<std::unique_ptr<DatabaseSnapshot>> open(const DatabaseConf& conf);
  ~DatabaseSnapshot();

  const std::string& schema() const;
  // The records the snapshot holds.
  uint64_t records() const;

  // The images of `count` records from the one numbered `first` + 1, into
  // `out` (count * 200 bytes). A place missing from the records' run, or a
  // row that makes no record, is damage (kDamaged) naming the record.
  Status readRecords(uint64_t first, size_t count, char* out);

  // Whether the snapshot holds a history row.
  bool hasHistory() const;
  // Whether the register was moved back to a folder: what is read here is
  // no longer changed.
  bool movedOut() const;
  // Where the history goes: bytes appended in order, and bytes written at
  // an offset over what was appended there.
  struct HistorySink {
    std::function<Status(std::string_view)> append;
    std::function<Status(uint64_t offset, std::string_view)> writeAt;
  };
  // The history as history.txt would hold it: its header, then every row's
  // entry in change order. The rows are streamed, each entry appended as it
  // comes; one too large to come whole is appended as zeros, and once the
  // stream is over written over them piece by piece, so no piece is larger
  // than a megabyte.
  Status readHistory(const HistorySink& sink);

 private:
  struct State;
  explicit DatabaseSnapshot(std::unique_ptr<State> state);
  Status readStreamed(uint64_t first, size_t count, char* out);
  std::unique_ptr<State> state_;
};

}  // namespace quorvan
