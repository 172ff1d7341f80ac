#include "history_views/undo_plan.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "register/fields.h"

namespace quorvan {

namespace {

std::string changeName(const ChangeHead& head) {
  return "change " + std::to_string(head.number) + " (" + std::string(operationName(head.op)) + ")";
}

std::string describeRecord(uint64_t number, const studentRecord& image) {
  return "record " + std::to_string(number) + " " + std::string(fieldText(image, kIdField)) + " \"" +
         std::string(fieldText(image, kFullNameField)) + "\"";
}

}  // namespace

bool replacesWholeRegister(const ChangeHead& head) {
  // Such a change names the backup it made instead of its records; one made
  // on a register that had none names its records.
  return !head.backup.empty() && head.applied == Applied::kReplaced;
}

void UndoneChanges::see(const ChangeHead& head) {
  if (head.op != Operation::kUndo || undone_.contains(head.number)) return;
  undone_.emplace(head.undoes, head.number);
  liveUndos_.insert(head.number);
}

std::optional<uint64_t> UndoneChanges::undoneBy(uint64_t number) const {
  const auto found = undone_.find(number);
  if (found == undone_.end()) return std::nullopt;
  return found->second;
}

bool UndoneChanges::passedOver(uint64_t number) const {
  return undone_.contains(number) || liveUndos_.contains(number);
}

bool UndoneChanges::undoable(const ChangeHead& head) const {
  // A forget is never undone: it erased what an undo would need.
  return head.op != Operation::kUndo && head.op != Operation::kForget && !undone_.contains(head.number);
}

Result<std::string> notAsPlanned(uint64_t change, const UndoPlan& plan, const HoldsState& holds,
                                 const RecordNow& now) {
  const std::string cannot = "cannot undo change " + std::to_string(change) + ": ";
  for (const UndoPlan::Expected& e : plan.expected) {
    Result<std::optional<studentRecord>> current = now(e.number);
    if (!current.ok()) return current.status();
    if (!current->has_value() || std::memcmp(&**current, &e.image, kRecordSize) != 0)
      return cannot + "record " + std::to_string(e.originalNumber) + " is not as change " + std::to_string(change) +
             " left it";
  }
  if (plan.expectedFile) {
    Result<bool> same = holds(*plan.expectedFile);
    if (!same.ok()) return same.status();
    if (!*same) return cannot + "data.txt is not as it left it";
  }
  return std::string();
}

UndoPlanner::UndoPlanner(HistoryEntry target, const UndoneChanges& undone)
    : target_(std::move(target)), undone_(undone) {
  const ChangeHead& head = target_.head;
  cannot_ = "cannot undo change " + std::to_string(head.number) + ": ";
  if (std::optional<uint64_t> by = undone_.undoneBy(head.number)) {
    refuse(cannot_ + "it was undone by change " + std::to_string(*by));
    return;
  }
  if (head.op == Operation::kForget) {
    refuse(cannot_ + "a forget cannot be undone");
    return;
  }
  // Its refusal names the forget, found among the later changes.
  forgotten_ = std::any_of(target_.items.begin(), target_.items.end(), [](const ChangeItem& i) { return i.forgotten; });
  if ((head.op == Operation::kRestore || head.op == Operation::kReplace) && target_.items.empty() &&
      head.backup.empty()) {
    refuse(cannot_ + "it kept no backup of the register before it");
    return;
  }
  // Live records (changed or inserted by the change) and places (where its
  // removed records stood), each followed to now.
  std::vector<uint64_t> removed;
  for (size_t i = 0; i < target_.items.size(); ++i) {
    const ChangeItem& item = target_.items[i];
    if (item.kind == ItemKind::kAppendedRun) {
      // An import's records, whose images are in data.txt alone.
      appended_ = item;
      runNow_ = item.number;
    } else if (item.kind == ItemKind::kRemoved) {
      places_.push_back({item.number, 0, i});
      removed.push_back(item.number);
    } else {
      records_.push_back({item.number, item.number, i});
    }
  }
  // A removed record's place: the records before it that the change kept.
  std::sort(removed.begin(), removed.end());
  for (Tracked& t : places_)
    t.now = t.original - 1 - static_cast<uint64_t>(std::lower_bound(removed.begin(), removed.end(), t.original) - removed.begin());
  std::sort(records_.begin(), records_.end(), [](const Tracked& a, const Tracked& b) { return a.now < b.now; });
  std::stable_sort(places_.begin(), places_.end(), [](const Tracked& a, const Tracked& b) {
    return a.now != b.now ? a.now < b.now : a.original < b.original;
  });
}

void UndoPlanner::refuse(std::string why) {
  if (refusal_.empty()) refusal_ = std::move(why);
}

void UndoPlanner::laterHead(const ChangeHead& head) {
  if (refused()) return;
  sawLater_ = true;
  later_ = head;
  if (head.op == Operation::kForget && !forgetSince_) forgetSince_ = head.number;
  if (forgotten_) {
    if (head.op == Operation::kForget) refuse(cannot_ + "its records were erased by " + changeName(head));
    later_.reset();
    return;
  }
  if (replacesWholeRegister(target_.head)) {
    // Anything since, even taken back, means another file: the check of
    // data.txt against the file the change made decides. A forget that
    // found nothing in data.txt left it alone.
    const bool leftDataAlone = head.op == Operation::kForget && head.applied == Applied::kInPlace;
    if (!leftDataAlone) refuse(cannot_ + "data.txt was changed since by " + changeName(head));
    return;
  }
  // A later change that a later undo took back, and that undo, leave the
  // records as they found them: both are passed over.
  skipping_ = undone_.passedOver(head.number);
  if (skipping_) return;
  // An import's records are followed as one run: moved by what later
  // changes remove or insert before them, refused when one touches them.
  runShift_ = 0;
  insertedBefore_ = 0;
  if (replacesWholeRegister(head)) {
    // The change's first live record, or else its first removed one.
    const auto live = std::find_if(target_.items.begin(), target_.items.end(),
                                   [](const ChangeItem& i) { return i.kind != ItemKind::kRemoved; });
    const uint64_t number = live != target_.items.end() ? live->number
                            : !target_.items.empty() ? target_.items.front().number : 1;
    refuse(cannot_ + "record " + std::to_string(number) + " was changed since by " + changeName(head));
    return;
  }
  removedBefore_.assign(records_.size() + 1, 0);
  removedAtOrBefore_.assign(places_.size() + 1, 0);
  touched_.reset();
  runs_.clear();
}

void UndoPlanner::laterItem(const ChangeItem& item) {
  if (refused() || skipping_ || !later_) return;
  if (appended_) {
    const uint64_t first = runNow_, last = runNow_ + appended_->count - 1;
    if (item.kind == ItemKind::kAppendedRun) return;  // appended after it
    if (item.kind != ItemKind::kInserted && item.number >= first && item.number <= last) {
      refuse(cannot_ + "record " + std::to_string(appended_->number + (item.number - first)) + " was changed since by " +
             changeName(*later_));
      return;
    }
    if (item.kind == ItemKind::kRemoved && item.number < first) --runShift_;
    if (item.kind == ItemKind::kInserted) {
      // Numbered after the change: it lands before the run when its number
      // is at most where the run's first record then is.
      const int64_t firstAfter = static_cast<int64_t>(first) + runShift_ + static_cast<int64_t>(insertedBefore_);
      const int64_t n = static_cast<int64_t>(item.number);
      if (n <= firstAfter) {
        ++insertedBefore_;
      } else if (n <= firstAfter + static_cast<int64_t>(appended_->count) - 1) {
        refuse(cannot_ + "records were added among its records since by " + changeName(*later_));
        return;
      }
    }
    return;
  }
  const auto byNow = [](const Tracked& t, uint64_t n) { return t.now < n; };
  // The records it rewrote or removed.
  if (item.kind != ItemKind::kInserted) {
    const auto at = std::lower_bound(records_.begin(), records_.end(), item.number, byNow);
    if (at != records_.end() && at->now == item.number && (!touched_ || at->item < *touched_)) touched_ = at->item;
  }
  if (item.kind == ItemKind::kRemoved) {
    // Counted for each record after it and each place at or after it: a
    // difference array, summed at the end.
    ++removedBefore_[static_cast<size_t>(std::lower_bound(records_.begin(), records_.end(), item.number, byNow) -
                                         records_.begin())];
    ++removedAtOrBefore_[static_cast<size_t>(std::lower_bound(places_.begin(), places_.end(), item.number, byNow) -
                                             places_.begin())];
  }
  if (item.kind == ItemKind::kInserted) {
    if (!runs_.empty() && runs_.back().first + runs_.back().count == item.number)
      ++runs_.back().count;
    else
      runs_.push_back({item.number, 1});
  }
}

void UndoPlanner::laterEnd() {
  if (appended_ && !refused() && !skipping_ && later_) {
    later_.reset();
    runNow_ = static_cast<uint64_t>(static_cast<int64_t>(runNow_) + runShift_) + insertedBefore_;
    return;
  }
  if (refused() || skipping_ || !later_) return;
  const ChangeHead head = *later_;
  later_.reset();
  if (touched_) {
    refuse(cannot_ + "record " + std::to_string(target_.items[*touched_].number) + " was changed since by " +
           changeName(head));
    return;
  }
  // The inserted records in order, runs side by side made one.
  if (!std::is_sorted(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; })) {
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<Run> merged;
    for (const Run& r : runs_) {
      if (!merged.empty() && merged.back().first + merged.back().count == r.first)
        merged.back().count += r.count;
      else
        merged.push_back(r);
    }
    runs_ = std::move(merged);
  }
  // A record or a place with q kept records before it: the inserted records
  // that land before it. Insertion j (in ascending order) lands before when
  // its number is at most q + j, that is when its number less j is at most
  // q, a value that one run of records side by side shares. One inserted at
  // the very place comes after what was there.
  auto follow = [&](std::vector<Tracked>& tracked, const std::vector<uint64_t>& removals) {
    uint64_t removed = 0, landed = 0;
    size_t run = 0;
    for (size_t i = 0; i < tracked.size(); ++i) {
      removed += removals[i];
      const uint64_t q = tracked[i].now - removed;
      while (run < runs_.size() && runs_[run].first <= q + landed) landed += runs_[run++].count;
      tracked[i].now = q + landed;
    }
  };
  follow(records_, removedBefore_);
  follow(places_, removedAtOrBefore_);
}

UndoDecision UndoPlanner::decide() {
  UndoDecision decision;
  if (forgotten_) refuse(cannot_ + "its records were erased by a forget");
  if (refused()) {
    decision.refusal = refusal_;
    return decision;
  }
  UndoPlan plan;
  if (replacesWholeRegister(target_.head)) {
    plan.applied = Applied::kReplaced;
    plan.backup = target_.head.backup;
    plan.expectedFile = target_.head.after;
    plan.forgetSince = forgetSince_;
    decision.plan = std::move(plan);
    return decision;
  }
  if (appended_) {
    plan.applied = Applied::kReplaced;
    plan.removeRun = UndoPlan::Run{runNow_, appended_->count, appended_->sum, appended_->number};
    decision.plan = std::move(plan);
    return decision;
  }
  // The undo: changed records get their old image back, inserted ones go,
  // removed ones come back.
  // In the order of the change's own records, as they are checked.
  std::vector<Tracked> byItem = records_;
  std::sort(byItem.begin(), byItem.end(), [](const Tracked& a, const Tracked& b) { return a.item < b.item; });
  std::vector<uint64_t> goneNow;
  for (const Tracked& t : byItem) {
    const ChangeItem& item = target_.items[t.item];
    plan.expected.push_back({t.now, item.after, t.original});
    ChangeItem undo;
    undo.number = t.now;
    undo.before = item.after;
    if (item.kind == ItemKind::kChanged) {
      undo.kind = ItemKind::kChanged;
      undo.after = item.before;
    } else {
      undo.kind = ItemKind::kRemoved;
      goneNow.push_back(t.now);
    }
    plan.items.push_back(undo);
  }
  std::sort(goneNow.begin(), goneNow.end());
  for (size_t k = 0; k < places_.size(); ++k) {
    const uint64_t keptBefore =
        places_[k].now - static_cast<uint64_t>(std::upper_bound(goneNow.begin(), goneNow.end(), places_[k].now) - goneNow.begin());
    ChangeItem undo;
    undo.kind = ItemKind::kInserted;
    undo.number = keptBefore + k + 1;
    undo.after = target_.items[places_[k].item].before;
    plan.items.push_back(undo);
  }
  const bool inPlace = std::all_of(plan.items.begin(), plan.items.end(),
                                   [](const ChangeItem& i) { return i.kind == ItemKind::kChanged; });
  plan.applied = inPlace ? Applied::kInPlace : Applied::kReplaced;
  std::sort(plan.items.begin(), plan.items.end(), [](const ChangeItem& a, const ChangeItem& b) {
    if (a.kind != b.kind) return a.kind == ItemKind::kRemoved || (a.kind == ItemKind::kChanged && b.kind == ItemKind::kInserted);
    return a.number < b.number;
  });
  decision.plan = std::move(plan);
  return decision;
}

UndoDecision planUndo(std::span<const HistoryEntry> entries) {
  if (entries.empty()) return {std::nullopt, "nothing to undo"};
  UndoneChanges undone;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) undone.see(it->head);
  UndoPlanner planner(entries.front(), undone);
  for (const HistoryEntry& later : entries.subspan(1)) {
    planner.laterHead(later.head);
    for (const ChangeItem& item : later.items) planner.laterItem(item);
    planner.laterEnd();
  }
  return planner.decide();
}

ItemRewrite::ItemRewrite(std::span<const ChangeItem> items, Emit emit) : emit_(std::move(emit)) {
  for (const ChangeItem& item : items) {
    if (item.number == 0) continue;
    (item.kind == ItemKind::kInserted ? inserted_ : atOld_).push_back(&item);
  }
  const auto byNumber = [](const ChangeItem* a, const ChangeItem* b) { return a->number < b->number; };
  std::stable_sort(atOld_.begin(), atOld_.end(), byNumber);
  std::stable_sort(inserted_.begin(), inserted_.end(), byNumber);
}

Status ItemRewrite::insertDue() {
  while (nextInserted_ < inserted_.size() && inserted_[nextInserted_]->number <= written_ + 1) {
    Status s = emit_(reinterpret_cast<const char*>(&inserted_[nextInserted_++]->after));
    if (!s.ok()) return s;
    ++written_;
  }
  return Status::Ok();
}

Status ItemRewrite::next(const char* record) {
  Status s = insertDue();
  if (!s.ok()) return s;
  ++read_;
  const ChangeItem* at = nullptr;
  while (nextOld_ < atOld_.size() && atOld_[nextOld_]->number <= read_) {
    if (atOld_[nextOld_]->number == read_) at = atOld_[nextOld_];
    ++nextOld_;
  }
  if (at && at->kind == ItemKind::kRemoved) return Status::Ok();
  s = emit_(at ? reinterpret_cast<const char*>(&at->after) : record);
  if (s.ok()) ++written_;
  return s;
}

Status ItemRewrite::finish() {
  Status s = insertDue();
  while (s.ok() && nextInserted_ < inserted_.size()) {
    s = emit_(reinterpret_cast<const char*>(&inserted_[nextInserted_++]->after));
    if (s.ok()) ++written_;
  }
  return s;
}

std::string undoReport(const ChangeHead& undone, const UndoPlan& plan) {
  std::string out = "undid " + changeName(undone) + ": ";
  if (plan.applied == Applied::kReplaced && !plan.backup.empty()) {
    return out + "data.txt is back as it was before it, from " + plan.backup;
  }
  size_t back = 0, gone = 0, changed = 0;
  const ChangeItem* only = nullptr;
  for (const ChangeItem& item : plan.items) {
    if (item.kind == ItemKind::kInserted) ++back;
    if (item.kind == ItemKind::kRemoved) ++gone;
    if (item.kind == ItemKind::kChanged) ++changed;
    only = &item;
  }
  std::vector<std::string> parts;
  auto say = [&](size_t n, const char* one, const char* many) {
    if (n == 0) return;
    if (plan.items.size() == 1) {
      const studentRecord& image = only->kind == ItemKind::kRemoved ? only->before : only->after;
      parts.push_back(describeRecord(only->number, image) + one);
    } else {
      parts.push_back(std::to_string(n) + (n == 1 ? " record" : " records") + (n == 1 ? one : many));
    }
  };
  say(back, " is back", " are back");
  say(gone, " is gone", " are gone");
  say(changed, " is as it was before", " are as they were before");
  if (parts.empty()) return out + "nothing was left to put back";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

}  // namespace quorvan
