// Undoing a change of the history on the register itself: the change is
// chosen and planned (undo_plan.h) and data.txt checked against the plan,
// all under one taking of the lock, and the undo is then made as a change of
// its own, recorded in the history like any other: records rewritten in
// place (each record's two images in its history entry first), a new register renamed over data.txt, or the
// backup a replace made put back (after a backup of the register it
// replaces, so the undo can be undone in turn).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "history_views/history_listing.h"
#include "files/file_system.h"
#include "register/history_format.h"
#include "changes/register_backup.h"

namespace quorvan {

struct UndoOutcome {
  // Not done when refused (nothing changed) or when a step failed.
  Outcome outcome = Outcome::Done();
  // Why it was refused, as "cannot undo change 1: record 2 was changed since
  // by change 2 (modify)"; empty when it was not refused.
  std::string refusal;
  // What it did, as "undid change 3 (delete): record 3 S0002 "History 2" is
  // back", once made.
  std::string report;
  // The backup of the register an undo of a replace or a restore replaced.
  std::string backup;
  // There is no data.txt to undo anything in (nothing was done).
  bool noRegister = false;
};

// The undo of change `number` (or of the newest one neither undone nor an
// undo) as the history plans it. When it cannot be made, `refusal` says why
// (a damaged entry it needs, no such change, every change undone, the
// planner's refusal), or `failure` is a reading that failed.
struct UndoRead {
  std::optional<UndoReading> reading;  // with its target and its plan
  std::string refusal;
  Status failure = Status::Ok();
};
UndoRead readPlannedUndo(const ReadAt& read, uint64_t length, std::optional<uint64_t> number);

// Undoes change `number`, or without one the newest change that is neither
// undone nor an undo. `user` makes the undo; `place` is where the backup of
// a replaced register goes.
// A backup an undo may put back: inside the register's backups/, a regular
// file of the user's own that others cannot write, of the size and content
// sum its entry (`undone`) recorded. Refuses (kNotOurs) naming it
// otherwise, the reason starting with `cannot`; `forgetSince` names a
// forget made since, which may have rewritten it.
Result<File> openUndoneBackup(FileSystem& fs, const ChangeHead& undone, const std::string& cannot,
                              std::optional<uint64_t> forgetSince);

UndoOutcome undoChange(FileSystem& fs, std::optional<uint64_t> number, std::string_view user,
                       const BackupPlace& place);

}  // namespace quorvan
