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
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "register/history_format.h"

namespace quorvan {

struct HistoryEntry {
  ChangeHead head;
  std::vector<ChangeItem> items;
};

// A change that replaced the whole register, whose undo puts the backup it
// made back in place.
bool replacesWholeRegister(const ChangeHead& head);

// Which changes are undone, found once, from the newest change back: an
// undo that is undone itself undoes nothing. Undos only ever undo older
// changes, so whether an undo is undone is known before its own target is
// reached; fed the heads from the newest back to a change, it knows that
// change and every later one.
class UndoneChanges final {
 public:
  // The next older head.
  void see(const ChangeHead& head);
  // The undo that undid `number` and is not undone itself, or nothing.
  std::optional<uint64_t> undoneBy(uint64_t number) const;
  // A change taken back by a later undo, or that undo: together they leave
  // the records as they found them.
  bool passedOver(uint64_t number) const;
  // A change that is neither undone nor an undo: what a plain `undo` undoes,
  // the first such seen going back.
  bool undoable(const ChangeHead& head) const;

 private:
  std::map<uint64_t, uint64_t> undone_;  // change -> the live undo of it
  std::set<uint64_t> liveUndos_;
};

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
  std::optional<DataState> expectedFile;
  // A forget made since, which may have rewritten the backup without the
  // records it erased.
  std::optional<uint64_t> forgetSince;
  // An import's records (a run, numbered as now), to remove: the caller
  // checks their sum and reads them into the undo's items.
  struct Run {
    uint64_t number;
    uint64_t count;
    uint64_t sum;
    uint64_t originalNumber;
  };
  std::optional<Run> removeRun;
};

// Returns the plan, or the refusal's text (as in "cannot undo change 1:
// record 2 was changed since by change 2 (modify)").
struct UndoDecision {
  std::optional<UndoPlan> plan;
  std::string refusal;
};

// Plans the undo of one change from its entry and then every later change,
// fed oldest first a piece at a time: a later change's head, its items, its
// end. Memory holds the undone change's records and, of a later change, only
// where it put records in (a run of records side by side takes one place),
// never its images.
class UndoPlanner final {
 public:
  // `undone` knows the target and every later change.
  UndoPlanner(HistoryEntry target, const UndoneChanges& undone);
  UndoPlanner(const UndoPlanner&) = delete;
  UndoPlanner& operator=(const UndoPlanner&) = delete;

  void laterHead(const ChangeHead& head);
  void laterItem(const ChangeItem& item);
  void laterEnd();
  // Refused already: the later changes left need not be read.
  bool refused() const { return !refusal_.empty(); }
  // Once every later change is fed.
  UndoDecision decide();

 private:
  struct Tracked {
    uint64_t original;  // the number the undone change gave it
    uint64_t now;       // its number (a live record) or its count before (a place)
    size_t item;        // its item in the undone change
  };
  struct Run {
    uint64_t first;  // inserted records first .. first + count - 1, after the change
    uint64_t count;
  };
  void refuse(std::string why);

  HistoryEntry target_;
  const UndoneChanges& undone_;
  std::string cannot_;
  std::string refusal_;
  bool sawLater_ = false;
  bool forgotten_ = false;  // a forget erased the change's records
  std::optional<uint64_t> forgetSince_;
  // Ordered by `now`, an order no later change alters.
  std::vector<Tracked> records_, places_;
  // Of the later change being fed.
  std::optional<ChangeHead> later_;
  bool skipping_ = false;
  std::vector<uint64_t> removedBefore_;       // per record: removals numbered below it
  std::vector<uint64_t> removedAtOrBefore_;   // per place: removals at or before its count
  std::optional<size_t> touched_;             // the first record (by item) it rewrote or removed
  std::vector<Run> runs_;
  std::optional<ChangeItem> appended_;  // an import's run of records
  uint64_t runNow_ = 0;                 // its first record's number now
  int64_t runShift_ = 0;                // of the later change being fed: removals before it
  uint64_t insertedBefore_ = 0;         // and insertions before it
};

// The plan for `entries`: the undone change followed by every later change,
// oldest first, with their items, all in memory (for the tests).
UndoDecision planUndo(std::span<const HistoryEntry> entries);

// Record `number` (from 1) of data.txt as it is now; nothing past its end.
using RecordNow = std::function<Result<std::optional<studentRecord>>(uint64_t number)>;
// Undo's own check, made under the lock before anything is put back: the
// refusal when data.txt (whose content `holds` compares, whose records `now` reads) is not
// what the plan expects, as in "cannot undo change 2: record 2 is not as
// change 2 left it"; "" when it is.
using HoldsState = std::function<Result<bool>(const DataState& state)>;
Result<std::string> notAsPlanned(uint64_t change, const UndoPlan& plan, const HoldsState& holds,
                                 const RecordNow& now);

// A register rewritten with a plan's items, a record at a time: the records
// of data.txt as it is go in, in order, and those of the new register come
// out through `emit`, in order. Removals are numbered in data.txt as it is,
// insertions in the result; a changed record comes out with its new image.
class ItemRewrite final {
 public:
  using Emit = std::function<Status(const char* record)>;
  ItemRewrite(std::span<const ChangeItem> items, Emit emit);
  // The next record of data.txt.
  Status next(const char* record);
  // After the last: the insertions past the end of what is left, in order.
  Status finish();

 private:
  Status insertDue();
  Emit emit_;
  std::vector<const ChangeItem*> atOld_;    // removed or changed, by number
  std::vector<const ChangeItem*> inserted_;  // by number
  size_t nextOld_ = 0;
  size_t nextInserted_ = 0;
  uint64_t read_ = 0;
  uint64_t written_ = 0;
};

// What the undo says it did: "undid change 3 (delete): record 3 S0002
// \"History 2\" is back".
std::string undoReport(const ChangeHead& undone, const UndoPlan& plan);

}  // namespace quorvan
