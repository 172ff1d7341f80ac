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

// A later change's items, sorted for the walk.
struct Moves {
  std::vector<uint64_t> removed;   // before the change
  std::vector<uint64_t> inserted;  // after it
  std::vector<uint64_t> changed;
  explicit Moves(std::span<const ChangeItem> items) {
    for (const ChangeItem& item : items) {
      if (item.kind == ItemKind::kRemoved) removed.push_back(item.number);
      if (item.kind == ItemKind::kInserted) inserted.push_back(item.number);
      if (item.kind == ItemKind::kChanged) changed.push_back(item.number);
    }
    std::sort(removed.begin(), removed.end());
    std::sort(inserted.begin(), inserted.end());
    std::sort(changed.begin(), changed.end());
  }
  bool touches(uint64_t number) const {
    return std::binary_search(removed.begin(), removed.end(), number) ||
           std::binary_search(changed.begin(), changed.end(), number);
  }
  // A record at `number` before the change: where it is after it.
  uint64_t recordAfter(uint64_t number) const {
    const uint64_t q = number - static_cast<uint64_t>(std::lower_bound(removed.begin(), removed.end(), number) - removed.begin());
    return q + landingBefore(q);
  }
  // A place after `count` records before the change: how many records are
  // before it after the change.
  uint64_t countAfter(uint64_t count) const {
    const uint64_t q = count - static_cast<uint64_t>(std::upper_bound(removed.begin(), removed.end(), count) - removed.begin());
    return q + landingBefore(q);
  }

 private:
  // How many inserted records land before a record that has `q` kept records
  // before it, or before a place with `q` kept records before it: insertion j
  // (in ascending order) lands before when its number is at most q + j. One
  // inserted at the very place comes after what was there.
  uint64_t landingBefore(uint64_t q) const {
    uint64_t j = 0;
    while (j < inserted.size() && inserted[j] <= q + j) ++j;
    return j;
  }
};

struct Tracked {
  uint64_t original;  // the number the undone change gave it
  uint64_t now;       // its number (a live record) or its count before (a place)
  const ChangeItem* item;
};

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

std::optional<uint64_t> undoneBy(std::span<const ChangeHead> heads, uint64_t number) {
  // Newest first: whether an undo is undone itself is known before its own
  // target is reached, since undos only ever undo older changes.
  std::map<uint64_t, uint64_t> undone;  // change -> the live undo of it
  for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
    if (it->op != Operation::kUndo || undone.contains(it->number)) continue;
    undone.emplace(it->undoes, it->number);
  }
  const auto found = undone.find(number);
  if (found == undone.end()) return std::nullopt;
  return found->second;
}

std::optional<uint64_t> defaultUndoTarget(std::span<const ChangeHead> heads) {
  std::map<uint64_t, uint64_t> undone;
  for (auto it = heads.rbegin(); it != heads.rend(); ++it) {
    if (it->op != Operation::kUndo || undone.contains(it->number)) continue;
    undone.emplace(it->undoes, it->number);
  }
  for (auto it = heads.rbegin(); it != heads.rend(); ++it)
    if (it->op != Operation::kUndo && !undone.contains(it->number)) return it->number;
  return std::nullopt;
}

std::string notAsLeft(uint64_t change, const UndoPlan::Expected& expected) {
  return "cannot undo change " + std::to_string(change) + ": record " + std::to_string(expected.originalNumber) +
         " is not as change " + std::to_string(change) + " left it";
}

UndoDecision planUndo(std::span<const HistoryEntry> entries) {
  UndoDecision decision;
  if (entries.empty()) {
    decision.refusal = "nothing to undo";
    return decision;
  }
  const HistoryEntry& target = entries.front();
  const std::string cannot = "cannot undo change " + std::to_string(target.head.number) + ": ";
  std::vector<ChangeHead> heads;
  for (const HistoryEntry& e : entries) heads.push_back(e.head);
  if (std::optional<uint64_t> by = undoneBy(heads, target.head.number)) {
    decision.refusal = cannot + "it was undone by change " + std::to_string(*by);
    return decision;
  }

  UndoPlan plan;
  if ((target.head.op == Operation::kRestore || target.head.op == Operation::kReplace) && target.items.empty() &&
      target.head.backup.empty()) {
    decision.refusal = cannot + "it kept no backup of the register before it";
    return decision;
  }
  if (replacesWholeRegister(target.head)) {
    // Anything since, even taken back, means another file: the check of
    // data.txt against the file the change made decides.
    if (entries.size() > 1) {
      decision.refusal = cannot + "data.txt was changed since by " + changeName(entries[1].head);
      return decision;
    }
    plan.applied = Applied::kReplaced;
    plan.backup = target.head.backup;
    plan.expectedFile = target.head.after;
    decision.plan = std::move(plan);
    return decision;
  }

  // Live records (changed or inserted by the change) and places (where its
  // removed records stood), each followed to now.
  std::vector<Tracked> records, places;
  for (const ChangeItem& item : target.items) {
    if (item.kind == ItemKind::kRemoved) {
      places.push_back({item.number, 0, &item});
    } else {
      records.push_back({item.number, item.number, &item});
    }
  }
  // A removed record's place: the records before it that the change kept.
  {
    std::vector<uint64_t> removed;
    for (const Tracked& t : places) removed.push_back(t.original);
    std::sort(removed.begin(), removed.end());
    for (Tracked& t : places)
      t.now = t.original - 1 - static_cast<uint64_t>(std::lower_bound(removed.begin(), removed.end(), t.original) - removed.begin());
  }
  // A later change that a later undo took back, and that undo, leave the
  // records as they found them: both are passed over.
  std::vector<bool> passedOver(entries.size(), false);
  for (size_t k = 1; k < entries.size(); ++k) {
    const std::optional<uint64_t> by = undoneBy(heads, entries[k].head.number);
    if (!by) continue;
    for (size_t u = k + 1; u < entries.size(); ++u)
      if (entries[u].head.number == *by) passedOver[k] = passedOver[u] = true;
  }
  for (size_t k = 1; k < entries.size(); ++k) {
    if (passedOver[k]) continue;
    const HistoryEntry& later = entries[k];
    if (replacesWholeRegister(later.head)) {
      const uint64_t first = !records.empty() ? records.front().original
                             : !places.empty() ? places.front().original : 1;
      decision.refusal = cannot + "record " + std::to_string(first) + " was changed since by " + changeName(later.head);
      return decision;
    }
    const Moves moves(later.items);
    for (Tracked& t : records) {
      if (moves.touches(t.now)) {
        decision.refusal = cannot + "record " + std::to_string(t.original) + " was changed since by " + changeName(later.head);
        return decision;
      }
      t.now = moves.recordAfter(t.now);
    }
    for (Tracked& t : places) t.now = moves.countAfter(t.now);
  }

  // The undo: changed records get their old image back, inserted ones go,
  // removed ones come back.
  std::vector<uint64_t> goneNow;
  for (const Tracked& t : records) {
    plan.expected.push_back({t.now, t.item->after, t.original});
    ChangeItem undo;
    undo.number = t.now;
    undo.before = t.item->after;
    if (t.item->kind == ItemKind::kChanged) {
      undo.kind = ItemKind::kChanged;
      undo.after = t.item->before;
    } else {
      undo.kind = ItemKind::kRemoved;
      goneNow.push_back(t.now);
    }
    plan.items.push_back(undo);
  }
  std::sort(goneNow.begin(), goneNow.end());
  std::stable_sort(places.begin(), places.end(), [](const Tracked& a, const Tracked& b) {
    return a.now != b.now ? a.now < b.now : a.original < b.original;
  });
  for (size_t k = 0; k < places.size(); ++k) {
    const uint64_t keptBefore =
        places[k].now - static_cast<uint64_t>(std::upper_bound(goneNow.begin(), goneNow.end(), places[k].now) - goneNow.begin());
    ChangeItem undo;
    undo.kind = ItemKind::kInserted;
    undo.number = keptBefore + k + 1;
    undo.after = places[k].item->before;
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

std::vector<studentRecord> applyItems(std::vector<studentRecord> records, std::span<const ChangeItem> items) {
  std::vector<bool> gone(records.size(), false);
  std::vector<const ChangeItem*> inserted;
  for (const ChangeItem& item : items) {
    if (item.number == 0) continue;
    if (item.kind == ItemKind::kChanged && item.number <= records.size()) records[item.number - 1] = item.after;
    if (item.kind == ItemKind::kRemoved && item.number <= records.size()) gone[item.number - 1] = true;
    if (item.kind == ItemKind::kInserted) inserted.push_back(&item);
  }
  std::sort(inserted.begin(), inserted.end(),
            [](const ChangeItem* a, const ChangeItem* b) { return a->number < b->number; });
  std::vector<studentRecord> out;
  size_t next = 0;
  auto insertDue = [&] {
    while (next < inserted.size() && inserted[next]->number <= out.size() + 1) out.push_back(inserted[next++]->after);
  };
  for (size_t i = 0; i < records.size(); ++i) {
    insertDue();
    if (!gone[i]) out.push_back(records[i]);
  }
  insertDue();
  while (next < inserted.size()) out.push_back(inserted[next++]->after);
  return out;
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
