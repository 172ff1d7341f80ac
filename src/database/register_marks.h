// What a register's schema keeps besides its records and its history:
//
//   history_start  next_change bigint: the number history.txt's header held
//                  when the register moved in, or the one after the newest
//                  change a forget deleted (the next change's, when all of
//                  the history before it was forgotten)
//   moved_out      moved timestamptz: the register went back to a folder
//                  (quorvan-records move --to-folder); the tables stay for
//                  readers, and no change is made in them again
//
// Each table is made only when there is something to keep: a register made
// in the database has neither.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "database/transaction.h"

namespace quorvan {

struct RegisterMarks {
  std::optional<uint64_t> nextChange;    // history_start's number
  bool movedOut = false;                 // moved_out is there
};

// Read inside `transaction`; a change reads them once it holds the
// register's lock, which a move takes to write them.
Result<RegisterMarks> readRegisterMarks(Transaction& transaction, std::string_view schema);

// The refusal of a change (or of a second move back) of a register moved out.
Status movedOutRefusal(std::string what);

// Marks the register of `schema` moved out, inside the move's transaction
// (under the register's lock); unmarkMovedOut takes the mark back for a
// move that could not finish.
Status markMovedOut(Transaction& transaction, std::string_view schema);
Status unmarkMovedOut(Transaction& transaction, std::string_view schema);

}  // namespace quorvan
