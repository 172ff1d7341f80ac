// What an undo puts back, on registers held in memory: every kind of change
// undone to the byte, changes made since followed to their records, and the
// conflicts refused with the record and the change that stands in the way.
#include "history_views/undo_plan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fakes.h"

namespace quorvan::testing {
namespace {

studentRecord rec(int n) {
  const std::string id = "S" + std::to_string(1000 + n);
  return makeRecord(id, "Name " + std::to_string(n), "10", "CS", "Main", "x@y", "7", "555");
}

std::vector<studentRecord> recs(std::initializer_list<int> ns) {
  std::vector<studentRecord> out;
  for (int n : ns) out.push_back(rec(n));
  return out;
}

// The register rewritten with `items`, as undo rewrites data.txt.
std::vector<studentRecord> applyItems(const std::vector<studentRecord>& records, std::span<const ChangeItem> items) {
  std::vector<studentRecord> out;
  ItemRewrite rewrite(items, [&](const char* record) {
    out.emplace_back();
    std::memcpy(&out.back(), record, kRecordSize);
    return Status::Ok();
  });
  for (const studentRecord& r : records) EXPECT_TRUE(rewrite.next(reinterpret_cast<const char*>(&r)).ok());
  EXPECT_TRUE(rewrite.finish().ok());
  return out;
}

std::string show(const std::vector<studentRecord>& records) {
  std::string out;
  for (const studentRecord& r : records) out += std::string(fieldText(r.fullName)) + ";";
  return out;
}

// A history made by running changes on a register in memory, as the writers
// record them.
class Register {
 public:
  explicit Register(std::vector<studentRecord> records) : records_(std::move(records)) {}

  const std::vector<studentRecord>& records() const { return records_; }
  const std::vector<HistoryEntry>& history() const { return history_; }
  std::vector<HistoryEntry> from(uint64_t number) const {
    return {history_.begin() + static_cast<long>(number - 1), history_.end()};
  }

  void add(int n) {
    record(Operation::kAdd, Applied::kAppended, {{ItemKind::kInserted, records_.size() + 1, {}, rec(n)}});
  }
  void modify(uint64_t number, int n) {
    record(Operation::kModify, Applied::kInPlace, {{ItemKind::kChanged, number, records_[number - 1], rec(n)}});
  }
  void remove(std::initializer_list<uint64_t> numbers) {
    std::vector<ChangeItem> items;
    for (uint64_t k : numbers) items.push_back({ItemKind::kRemoved, k, records_[k - 1], {}});
    record(Operation::kDelete, Applied::kReplaced, items);
  }
  void import(std::initializer_list<int> ns) {
    std::vector<ChangeItem> items;
    uint64_t at = records_.size();
    for (int n : ns) items.push_back({ItemKind::kInserted, ++at, {}, rec(n)});
    record(Operation::kImport, Applied::kReplaced, items);
  }
  void replace() {
    HistoryEntry e;
    e.head.number = history_.size() + 1;
    e.head.op = Operation::kReplace;
    e.head.backup = "backups/data-20261224-101500.txt";
    e.head.after = file_;
    history_.push_back(e);
  }
  // A forget of the record at `number`: the items of `changes` erased, the
  // record removed by the forget's own change.
  void forget(uint64_t number, std::initializer_list<uint64_t> changes) {
    for (uint64_t c : changes)
      for (ChangeItem& item : history_[c - 1].items) item = forgottenItem(item.kind, item.number);
    record(Operation::kForget, Applied::kReplaced, {forgottenItem(ItemKind::kRemoved, number)});
  }
  // Runs `undo N` as the tool does: the plan, checked against the records,
  // then applied and recorded. Returns the refusal, or "".
  std::string undo(uint64_t number) {
    UndoDecision d = planUndo(from(number));
    if (!d.plan) return d.refusal;
    // Undo's own check, against the register in memory.
    Result<std::string> notAsLeft =
        notAsPlanned(
            number, *d.plan, [&](const DataState& state) -> Result<bool> { return state == file_; },
            [&](uint64_t n) -> Result<std::optional<studentRecord>> {
          if (n == 0 || n > records_.size()) return std::optional<studentRecord>();
          return std::optional<studentRecord>(records_[n - 1]);
        });
    if (!notAsLeft.ok() || !notAsLeft->empty()) return notAsLeft.ok() ? *notAsLeft : "failed";
    lastReport_ = undoReport(history_[number - 1].head, *d.plan);
    records_ = applyItems(records_, d.plan->items);
    HistoryEntry e;
    e.head.number = history_.size() + 1;
    e.head.op = Operation::kUndo;
    e.head.undoes = number;
    e.head.applied = d.plan->applied;
    e.items = d.plan->items;
    history_.push_back(e);
    return "";
  }
  const std::string& lastReport() const { return lastReport_; }
  // Changes data.txt as nothing that records would.
  std::vector<studentRecord>& unrecorded() { return records_; }

 private:
  void record(Operation op, Applied applied, std::vector<ChangeItem> items) {
    HistoryEntry e;
    e.head.number = history_.size() + 1;
    e.head.op = op;
    e.head.applied = applied;
    e.items = items;
    records_ = applyItems(records_, items);
    history_.push_back(e);
  }

  std::vector<studentRecord> records_;
  DataState file_{true, 0, 0, 0, 99};  // data.txt as a replace leaves it
  std::vector<HistoryEntry> history_;
  std::string lastReport_;
};

TEST(UndoPlan, EachKindOfChangeIsUndoneToTheByte) {
  struct Case {
    const char* label;
    void (*change)(Register&);
  } cases[] = {
      {"add", [](Register& r) { r.add(9); }},
      {"modify the first", [](Register& r) { r.modify(1, 9); }},
      {"modify the last", [](Register& r) { r.modify(5, 9); }},
      {"delete one", [](Register& r) { r.remove({3}); }},
      {"delete the first and the last", [](Register& r) { r.remove({1, 5}); }},
      {"delete two side by side", [](Register& r) { r.remove({2, 3}); }},
      {"delete all", [](Register& r) { r.remove({1, 2, 3, 4, 5}); }},
      {"import", [](Register& r) { r.import({7, 8, 9}); }},
  };
  for (const Case& c : cases) {
    Register r(recs({1, 2, 3, 4, 5}));
    const std::string before = show(r.records());
    c.change(r);
    EXPECT_NE(show(r.records()), before) << c.label;
    EXPECT_EQ(r.undo(1), "") << c.label;
    EXPECT_EQ(show(r.records()), before) << c.label;
    // And the undo undone brings the change back.
    const std::string changed = show(applyItems(recs({1, 2, 3, 4, 5}), r.history()[0].items));
    EXPECT_EQ(r.undo(2), "") << c.label;
    EXPECT_EQ(show(r.records()), changed) << c.label;
  }
}

TEST(UndoPlan, AChangeAForgetErasedIsRefusedAndLaterOnesFollowTheirRecordsPastIt) {
  Register r(recs({1, 2, 3}));
  r.modify(2, 9);       // 1 9 3
  r.add(4);             // 1 9 3 4
  r.forget(2, {1});     // 1 3 4
  EXPECT_EQ(r.undo(1), "cannot undo change 1: its records were erased by change 3 (forget)");
  EXPECT_EQ(r.undo(3), "cannot undo change 3: a forget cannot be undone");
  // A plain undo passes the forget by.
  UndoneChanges undone;
  std::optional<uint64_t> plain;
  for (auto it = r.history().rbegin(); it != r.history().rend() && !plain; ++it) {
    if (undone.undoable(it->head)) plain = it->head.number;
    undone.see(it->head);
  }
  EXPECT_EQ(plain, std::optional<uint64_t>(2));
  EXPECT_EQ(r.undo(2), "");
  EXPECT_EQ(show(r.records()), "Name 1;Name 3;");
  // A replace's undo is not stood in the way by a forget that left data.txt alone.
  Register w(recs({1}));
  w.replace();
  HistoryEntry forget;
  forget.head.number = 2;
  forget.head.op = Operation::kForget;
  forget.head.applied = Applied::kInPlace;
  std::vector<HistoryEntry> entries = w.from(1);
  entries.push_back(forget);
  EXPECT_TRUE(planUndo(entries).plan.has_value()) << planUndo(entries).refusal;
}

TEST(UndoPlan, ChangesMadeSinceToOtherRecordsStay) {
  // A delete undone after another delete before it and an add after it.
  Register r(recs({1, 2, 3, 4, 5}));
  r.remove({4});          // 1 2 3 5
  r.remove({1});          // 2 3 5
  r.add(6);               // 2 3 5 6
  r.modify(1, 7);         // 7 3 5 6
  EXPECT_EQ(r.undo(1), "");
  EXPECT_EQ(show(r.records()), "Name 7;Name 3;Name 4;Name 5;Name 6;");
  // A modify whose record moved since is found where it is now.
  Register m(recs({1, 2, 3}));
  m.modify(3, 9);   // 1 2 9
  m.remove({1});    // 2 9
  m.add(4);         // 2 9 4
  EXPECT_EQ(m.undo(1), "");
  EXPECT_EQ(show(m.records()), "Name 2;Name 3;Name 4;");
  // A removed record goes back before a record added at its very place.
  Register a(recs({1, 2}));
  a.remove({2});  // 1
  a.add(3);       // 1 3
  EXPECT_EQ(a.undo(1), "");
  EXPECT_EQ(show(a.records()), "Name 1;Name 2;Name 3;");
}

TEST(UndoPlan, ARecordChangedSinceIsRefusedNamingTheChange) {
  Register r(recs({1, 2, 3}));
  r.modify(2, 8);
  r.modify(2, 9);
  EXPECT_EQ(r.undo(1), "cannot undo change 1: record 2 was changed since by change 2 (modify)");
  EXPECT_EQ(show(r.records()), "Name 1;Name 9;Name 3;");

  Register d(recs({1, 2, 3}));
  d.add(4);
  d.remove({4});
  EXPECT_EQ(d.undo(1), "cannot undo change 1: record 4 was changed since by change 2 (delete)");

  Register i(recs({1}));
  i.import({2, 3});
  i.modify(3, 9);
  EXPECT_EQ(i.undo(1), "cannot undo change 1: record 3 was changed since by change 2 (modify)");

  Register w(recs({1}));
  w.add(2);
  w.replace();
  EXPECT_EQ(w.undo(1), "cannot undo change 1: record 2 was changed since by change 2 (replace)");
  w.add(3);
  EXPECT_EQ(w.undo(2), "cannot undo change 2: data.txt was changed since by change 3 (add)");
}

TEST(UndoPlan, AChangeSinceThatWasTakenBackIsNoConflict) {
  Register r(recs({1, 2, 3}));
  r.import({4, 5});      // 1
  r.remove({2});         // 2
  r.modify(4, 9);        // 3: record 5 of the import
  EXPECT_EQ(r.undo(1), "cannot undo change 1: record 5 was changed since by change 3 (modify)");
  EXPECT_EQ(r.undo(3), "");  // 4
  EXPECT_EQ(r.undo(2), "");  // 5
  EXPECT_EQ(r.undo(1), "");  // 6
  EXPECT_EQ(show(r.records()), "Name 1;Name 2;Name 3;");
}

TEST(UndoPlan, ARecordChangedOutsideTheHistoryIsRefused) {
  Register r(recs({1, 2}));
  r.modify(2, 9);
  r.unrecorded()[1] = rec(7);
  EXPECT_EQ(r.undo(1), "cannot undo change 1: record 2 is not as change 1 left it");
}

TEST(UndoPlan, AnUndoneChangeIsNotUndoneTwiceAndAPlainUndoGoesBackInTime) {
  Register r(recs({1}));
  r.add(2);
  r.add(3);
  // What a plain undo undoes, and what is undone, found from the newest
  // change back.
  auto undone = [&] {
    UndoneChanges u;
    for (auto it = r.history().rbegin(); it != r.history().rend(); ++it) u.see(it->head);
    return u;
  };
  auto plainTarget = [&]() -> std::optional<uint64_t> {
    UndoneChanges u;
    for (auto it = r.history().rbegin(); it != r.history().rend(); ++it) {
      const bool undoable = u.undoable(it->head);
      u.see(it->head);
      if (undoable) return it->head.number;
    }
    return std::nullopt;
  };
  EXPECT_EQ(plainTarget(), std::optional<uint64_t>(2));
  EXPECT_EQ(r.undo(2), "");
  EXPECT_EQ(r.undo(2), "cannot undo change 2: it was undone by change 3");
  EXPECT_EQ(plainTarget(), std::optional<uint64_t>(1));
  EXPECT_EQ(r.undo(1), "");
  EXPECT_EQ(plainTarget(), std::nullopt);
  EXPECT_EQ(show(r.records()), "Name 1;");
  // Undoing the undo of change 2 makes change 2 undoable again.
  EXPECT_EQ(r.undo(3), "");
  EXPECT_EQ(show(r.records()), "Name 1;Name 3;");
  EXPECT_EQ(undone().undoneBy(2), std::nullopt);
  EXPECT_EQ(undone().undoneBy(3), std::optional<uint64_t>(5));
  EXPECT_TRUE(undone().passedOver(3));
  EXPECT_TRUE(undone().passedOver(5));
  EXPECT_FALSE(undone().passedOver(2));
  EXPECT_EQ(plainTarget(), std::optional<uint64_t>(2));
}

TEST(UndoPlan, ItSaysWhatItDid) {
  Register r(recs({1, 2, 3}));
  r.remove({3});
  EXPECT_EQ(r.undo(1), "");
  EXPECT_EQ(r.lastReport(), "undid change 1 (delete): record 3 S1003 \"Name 3\" is back");
  r.add(4);
  EXPECT_EQ(r.undo(3), "");
  EXPECT_EQ(r.lastReport(), "undid change 3 (add): record 4 S1004 \"Name 4\" is gone");
  r.modify(1, 9);
  EXPECT_EQ(r.undo(5), "");
  EXPECT_EQ(r.lastReport(), "undid change 5 (modify): record 1 S1001 \"Name 1\" is as it was before");
  r.import({5, 6});
  EXPECT_EQ(r.undo(7), "");
  EXPECT_EQ(r.lastReport(), "undid change 7 (import): 2 records are gone");
  r.replace();
  UndoDecision d = planUndo(r.from(9));
  ASSERT_TRUE(d.plan);
  EXPECT_EQ(d.plan->applied, Applied::kReplaced);
  EXPECT_EQ(undoReport(r.history()[8].head, *d.plan),
            "undid change 9 (replace): data.txt is back as it was before it, from backups/data-20261224-101500.txt");
}

}  // namespace
}  // namespace quorvan::testing
