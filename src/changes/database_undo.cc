/*
 * Reverses one recorded change of a register in a database. The lock is taken first, then a
 * snapshot supplies the history and the records, from which a plan is read and compared with the
 * register as it stands. The order of the tests after that matters: an in-place rewrite, a cut of
 * the last records, a backup put back, and last a rewrite of the whole register, each returning
 * its own outcome. A report is made only when the change was. An undo that may not be made comes
 * back as a refusal, other trouble as a plain failure.
 */
#include "changes/database_undo.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "changes/database_replace.h"
#include "changes/register_undo.h"
#include "history_views/history_listing.h"
#include "history_views/undo_plan.h"
#include "reading/register_history.h"
#include "reading/register_reader.h"
#include "register/data_file.h"
#include "register/history_settle.h"
#include "store/database_snapshot.h"

namespace quorvan {

UndoOutcome undoInDatabase(RegisterInDatabase& db, FileSystem& fs, std::optional<uint64_t> number,
                           std::string_view user, const BackupPlace& place) {
  UndoOutcome out;
  auto failed = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  // A refusal sets both `refusal` and a conflict outcome, while `failed` sets the outcome alone,
  // so a caller can tell the two apart. `why` is copied before it is moved.
  auto refused = [&](std::string why) {
    out.refusal = why;
    out.outcome = Outcome::NotDone(Status::Failure(ErrorKind::kConflict, "undo", std::move(why)));
    return out;
  };

  Result<DatabaseChange> change = db.change(user, fs.clock());
  if (!change.ok()) return failed(change.status());
  // The history and the records as they are under the lock: a snapshot
  // taken once it is held sees every change made before, and no other can
  // come until this one ends.
  Result<std::unique_ptr<DatabaseSnapshot>> snapshot = DatabaseSnapshot::open(db.conf());
  if (!snapshot.ok()) return failed(snapshot.status());
  Result<RegisterHistory> history = openRegisterHistory(fs, snapshot->get());
  if (!history.ok()) return failed(history.status());
  if (!history->exists) {
    return number ? refused("cannot undo change " + std::to_string(*number) + ": history.txt holds no changes")
                  : refused("nothing to undo: history.txt holds no changes");
  }
  const ReadAt& read = history->read;
  UndoRead planned = readPlannedUndo(read, history->length, number);
  if (!planned.failure.ok()) return failed(planned.failure);
  if (!planned.reading) return refused(planned.refusal);
  std::optional<UndoReading>& reading = planned.reading;
  // From here on `number` holds a value, even when the caller gave none and the plan picked the
  // change.
  number = reading->target->number;
  UndoDecision& decision = reading->decision;
  UndoPlan& plan = *decision.plan;
  const ChangeHead& undone = *reading->target;
  const std::string cannot = "cannot undo change " + std::to_string(*number) + ": ";

  // The records read as the bytes data.txt would hold.
  Result<RecordFile> records = RecordFile::open(fs, RecordSource::inDatabase(**snapshot));
  if (!records.ok()) return failed(records.status());
  const DataNow now{true, records->size(),
                    [&](char* buf, size_t n, uint64_t offset, size_t& got) { return records->read(buf, n, offset, got); }};
  // Record numbers count from 1, so record 3 starts at 2 * kRecordSize. A read that ends early
  // gives false rather than a failure: the record is not there in full.
  const auto recordAt = [&](uint64_t n, studentRecord& image) -> Result<bool> {
    size_t got = 0;
    Status s = records->read(&image, kRecordSize, (n - 1) * kRecordSize, got);
    if (!s.ok()) return s;
    return got == kRecordSize;
  };
  Result<std::string> notAsLeft = notAsPlanned(
      *number, plan, [&](const DataState& state) { return holdsState(now, state); },
      [&](uint64_t n) -> Result<std::optional<studentRecord>> {
        studentRecord current{};
        Result<bool> whole = recordAt(n, current);
        if (!whole.ok()) return whole.status();
        if (!*whole) return std::optional<studentRecord>();
        return std::optional<studentRecord>(current);
      });
  if (!notAsLeft.ok()) return failed(notAsLeft.status());
  if (!notAsLeft->empty()) return refused(*notAsLeft);
  if (plan.removeRun) {
    // An import's records, by their sum: read back as the undo's items.
    const UndoPlan::Run& run = *plan.removeRun;
    Result<std::optional<uint64_t>> sum = sumOfRun(now, (run.number - 1) * kRecordSize, run.count * kRecordSize);
    if (!sum.ok()) return failed(sum.status());
    if (!sum->has_value() || **sum != run.sum)
      return refused(cannot + (run.count == 1 ? "record " + std::to_string(run.originalNumber) + " is"
                                              : "records " + std::to_string(run.originalNumber) + " to " +
                                                    std::to_string(run.originalNumber + run.count - 1) + " are") +
                     " not as change " + std::to_string(*number) + (run.count == 1 ? " left it" : " left them"));
    // A run of 3 from record 8 becomes removals of 8, 9 and 10, each with the record as it stands
    // now in `before`. The items of the whole run are held in memory.
    for (uint64_t i = 0; i < run.count; ++i) {
      ChangeItem item{ItemKind::kRemoved, run.number + i, {}, {}};
      Result<bool> whole = recordAt(run.number + i, item.before);
      if (!whole.ok()) return failed(whole.status());
      plan.items.push_back(item);
    }
    // Keeps the plan out of the in-place branch below, so the new removals reach the cut or the
    // full rewrite.
    plan.applied = Applied::kReplaced;
  }

  if (plan.applied == Applied::kInPlace) {
    out.outcome = change->rewrite(Operation::kUndo, plan.items, *number);
    if (out.outcome.made()) out.report = undoReport(undone, plan);
    return out;
  }

  // Removals only, of the last records: a cut.
  const uint64_t count = change->records();
  // A plan without items is kept out here, because gone.front() below needs at least one element.
  const bool onlyRemovals = !plan.items.empty() && plan.backup.empty() &&
                            std::all_of(plan.items.begin(), plan.items.end(),
                                        [](const ChangeItem& i) { return i.kind == ItemKind::kRemoved; });
  if (onlyRemovals) {
    std::vector<uint64_t> gone;
    for (const ChangeItem& i : plan.items) gone.push_back(i.number);
    std::sort(gone.begin(), gone.end());
    // With 10 records and removals of 9 and 10, `keep` is 8 and the sorted numbers must run 9, 10.
    // Removals of 8 and 10 fail at the first, since 8 is not 9, and go on to the full rewrite.
    const uint64_t keep = count - gone.size();
    bool last = gone.front() == keep + 1;
    for (size_t i = 0; last && i < gone.size(); ++i) last = gone[i] == keep + 1 + i;
    if (last) {
      out.outcome = change->truncate(Operation::kUndo, keep, *number);
      if (out.outcome.made()) out.report = undoReport(undone, plan);
      return out;
    }
  }

  if (!plan.backup.empty()) {
    // The register from before the change, from the backup it made, if it
    // is still that backup; the register now is backed up in turn.
    Result<File> source = openUndoneBackup(fs, undone, cannot, plan.forgetSince);
    if (!source.ok()) {
      // A backup reported as kNotOurs is a refusal with its reason; other failures keep their
      // status.
      if (source.status().is(ErrorKind::kNotOurs)) return refused(source.status().reason());
      return failed(source.status());
    }
    // How much is put back comes from the history entry's backupSize, not from the length of the
    // file.
    DatabaseReplacement replaced =
        replaceAllInDatabase(*change, fs, Operation::kUndo, place, *source, undone.backupSize, *number);
    out.outcome = std::move(replaced.outcome);
    out.backup = std::move(replaced.backup);
    if (out.outcome.made()) out.report = undoReport(undone, plan);
    return out;
  }

  // The register rewritten with the plan's items: the records as they are go
  // in, the new register's come out, in order.
  Status s = change->beginReplaceAll(Operation::kUndo, *number);
  for (const ChangeItem& item : plan.items)
    if (s.ok()) s = change->addReplacementItem(item);
  ContentSum oldSum, newSum;
  // Receives each record of the new register; summing and appending it in one place keeps newSum
  // in step with what is appended.
  ItemRewrite rewrite(plan.items, [&](const char* record) {
    newSum.add(record, kRecordSize);
    studentRecord r{};
    std::memcpy(&r, record, kRecordSize);
    return change->appendNew(r);
  });
  RecordBlocks blocks(*records);
  // Each old record is summed before `rewrite` takes it, so oldSum covers the register before the
  // undo, removed records included.
  if (s.ok()) s = blocks.forEach([&](uint64_t, const char* record) {
    oldSum.add(record, kRecordSize);
    return rewrite.next(record);
  });
  if (s.ok()) s = rewrite.finish();
  if (!s.ok()) return failed(s);
  out.outcome = change->commitReplaceAll(oldSum.value(), newSum.value());
  if (out.outcome.made()) out.report = undoReport(undone, plan);
  return out;
}

}  // namespace quorvan
