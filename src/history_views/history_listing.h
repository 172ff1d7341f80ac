// Reading a history for the workbench: the changes a listing selects, one
// change in full, and the changes an undo needs, each read from a history
// file that the caller opened (and settled) under the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "register/history_format.h"
#include "history_views/history_view.h"
#include "history_views/undo_plan.h"

namespace quorvan {

// Which changes a listing shows; every change when all are absent.
struct HistoryFilter {
  std::optional<std::string> id;    // a record of it had this ID, before or after
  std::optional<std::string> name;  // a record's Full Name held this text (ignoring case)
  std::optional<int64_t> since;     // made at or after this time
  std::optional<uint64_t> last;     // only the newest N of those
};

// Calls `visit` with each selected change's row, oldest first; stops at the
// first failure, of the reading or of `visit`. A damaged entry is stepped
// over, and goes to `damaged` when given.
Status forEachChange(const ReadAt& read, uint64_t length, const HistoryFilter& filter,
                     const std::function<Status(const ChangeRow&)>& visit,
                     std::vector<DamagedEntry>* damaged = nullptr);

// Change `number` in full: its heading line, then every record before and
// after. Calls `flush` when the text grows large. A number the history does
// not hold is a failure of the kind kNotFound; one a damaged entry may hold,
// a failure of kind kDamaged that names it.
Status showChange(const ReadAt& read, uint64_t length, uint64_t number, std::string& out,
                  const std::function<Status()>& flush);

// Calls `visit` with every change's head, oldest first, one at a time, so
// memory does not grow with the history; the entries stepped over as
// damaged go to `damaged` when given. Stops at the first failure.
Status forEachHead(const ReadAt& read, uint64_t length, const std::function<Status(const ChangeHead&)>& visit,
                   std::vector<DamagedEntry>* damaged = nullptr);

// The undo of change `number`, or without one of the newest change that is
// neither undone nor an undo, as the history decides it: the history is read
// from its end back to the change's head, and then forward from it, once,
// with every later change streamed through the planner. Time goes with the
// later changes, and memory with the undone change's records alone.
struct UndoReading {
  std::optional<ChangeHead> target;  // nothing when there is no such change
  UndoDecision decision;
};
Result<UndoReading> readUndo(const ReadAt& read, uint64_t length, std::optional<uint64_t> number);

}  // namespace quorvan
