// Where a register is kept, as the program's screens use it: in its folder
// (data.txt and history.txt) or in a PostgreSQL database named by the
// folder's database.conf. The screens hold a RegisterStore and never know
// which one they have; every change is still one change, recorded in the
// register's history with it, or not made at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/outcome.h"
#include "base/status.h"
#include "register/data_file.h"
#include "register/history_format.h"
#include "register/student_record.h"

namespace quorvan {

class RegisterStore {
 public:
  virtual ~RegisterStore() = default;

  // The first record whose Full Name is `name`: its place (an opaque number
  // for changeRecord), or nothing when no record has it. `c` holds the
  // record found, or else the last record, as findRecord of data_file.h.
  virtual Result<std::optional<uint64_t>> findRecord(std::string_view name, studentRecord& c) = 0;

  // Adds `record` after the last one, recorded as an add by `user`.
  virtual Status appendRecord(const studentRecord& record, std::string_view user) = 0;

  // Ok when a change could be recorded now; otherwise why not (a history
  // that is not ours, a read-only database), said before a form is typed.
  virtual Status checkTakesChanges() = 0;

  // Writes `updated` over the record found at `place` as `original`. A
  // record another copy changed or deleted meanwhile is not written over:
  // kConflict, "the record was changed or deleted meanwhile".
  virtual Outcome changeRecord(uint64_t place, const studentRecord& original, const studentRecord& updated,
                               std::string_view user, Operation op = Operation::kModify) = 0;

  // Removes every record whose Full Name is `name`; `c` is left as
  // deleteRecords of data_file.h leaves it.
  virtual DeleteResult deleteRecords(std::string_view name, studentRecord& c, std::string_view user) = 0;
};

}  // namespace quorvan
