// What an undo puts back, decided from the history alone: which change is
// undone, whether the records it touched are still as it left them, and the
// records to write back, numbered as data.txt holds them now.
//
// A change's records are followed through every later change: a record a
// later change rewrote or removed is a conflict, and one a later change moved
// (a delete before it, an undo that brought records back) is found at its
// new number. A removed record goes back where it was among the records that
// were around it; records added since at that very place stay after it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "register/history_format.h"

namespace quorvan {

struct HistoryEntry {
  ChangeHead head;
  std::vector<ChangeItem> items;
};

// A change that replaced the whole register, whose undo puts the backup it
// made back in place.
bool replacesWholeRegister(const ChangeHead& head);

// The change an undo of each change is told apart by: for each change number
// in `heads` (oldest first), the undo that undid it and is not undone itself.
// Returns, for `number`, that undo's number, or nothing.
std::optional<uint64_t> undoneBy(std::span<const ChangeHead> heads, uint64_t number);

// The change a plain `undo` undoes: the newest one that is not undone and is
// not itself an undo. Nothing when there is none.
std::optional<uint64_t> defaultUndoTarget(std::span<const ChangeHead> heads);

struct UndoPlan {
  Applied applied = Applied::kInPlace;
  // The undo's items, numbered as data.txt holds them now: records changed in
  // place, removed (numbers of now), inserted (numbers after the undo).
  std::vector<ChangeItem> items;
  // For a change that replaced the register: the backup that goes back.
  std::string backup;
  // What data.txt must hold now for the plan to apply: each record's number
  // and image (the caller reads and compares them under the lock).
  struct Expected {
    uint64_t number;
    studentRecord image;
    uint64_t originalNumber;  // the record's number as the change left it
  };
  std::vector<Expected> expected;
  // For a replacement: the file data.txt must still be.
  std::optional<DataIdentity> expectedFile;
};

// `entries` are the undone change followed by every later change, oldest
// first, with their items. Returns the plan, or the refusal's text (as in
// "cannot undo change 1: record 2 was changed since by change 2 (modify)").
struct UndoDecision {
  std::optional<UndoPlan> plan;
  std::string refusal;
};
UndoDecision planUndo(std::span<const HistoryEntry> entries);

// The refusal when data.txt does not hold what the plan expects at `expected`.
std::string notAsLeft(uint64_t change, const UndoPlan::Expected& expected);

// Applies items (removals numbered in `records` as given, insertions numbered
// in the result, changes in place) to a register held in memory: what a
// rewrite does to data.txt, for the tests and the planner's own checks.
std::vector<studentRecord> applyItems(std::vector<studentRecord> records, std::span<const ChangeItem> items);

// What the undo says it did: "undid change 3 (delete): record 3 S0002
// \"History 2\" is back".
std::string undoReport(const ChangeHead& undone, const UndoPlan& plan);

}  // namespace quorvan
