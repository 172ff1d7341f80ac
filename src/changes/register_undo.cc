#include "changes/register_undo.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "register/data_file.h"
#include "register/file_names.h"
#include "files/file_replacement.h"
#include "register/history_log.h"
#include "register/modify_journal.h"
#include "register/register_replacement.h"
#include "history_views/history_listing.h"
#include "history_views/undo_plan.h"

namespace quorvan {

namespace {

// The records changed in place, each through the journal, once the undo is
// in the history.
Status rewriteInPlace(const OpenRegister& reg, const UndoPlan& plan) {
  for (const ChangeItem& item : plan.items) {
    const uint64_t at = (item.number - 1) * kRecordSize;
    const ModifyJournal journal{reg.info.device, reg.info.inode, reg.info.size, at, item.before, item.after};
    Status s = writeModifyJournal(reg, journal);
    if (!s.ok()) return s;
    s = reg.file.writeAll(&item.after, kRecordSize, at);
    if (s.ok()) s = reg.file.sync();
    if (!s.ok()) return s;
    // Saved; a journal left behind is settled harmlessly by the next access.
    dropModifyJournal(reg);
  }
  return Status::Ok();
}

// The register with the plan's records removed, inserted and changed,
// written to the replacement.
Status rewriteThrough(const File& from, uint64_t size, const UndoPlan& plan, FileReplacement& temp) {
  ItemRewrite rewrite(plan.items, [&](const char* record) { return temp.append(record, kRecordSize); });
  auto buf = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  const uint64_t records = size / kRecordSize;
  for (uint64_t first = 0; first < records;) {
    size_t got = 0;
    Status s = from.readFull(buf.get(), kBlockBytes, first * kRecordSize, got);
    if (!s.ok()) return s;
    const uint64_t n = std::min<uint64_t>(got / kRecordSize, records - first);
    if (n == 0) break;
    for (uint64_t i = 0; i < n; ++i) {
      s = rewrite.next(buf.get() + i * kRecordSize);
      if (!s.ok()) return s;
    }
    first += n;
  }
  return rewrite.finish();
}

}  // namespace

UndoOutcome undoChange(FileSystem& fs, std::optional<uint64_t> number, std::string_view user,
                       const BackupPlace& place) {
  UndoOutcome out;
  auto failed = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  auto refused = [&](std::string why) {
    out.refusal = why;
    out.outcome = Outcome::NotDone(Status::Failure("undo", std::move(why)));
    return out;
  };

  Result<OpenRegister> reg = openRegister(fs, O_RDWR, false);
  if (!reg.ok()) return failed(reg.status());
  if (!reg->file.isOpen()) {
    out.noRegister = true;
    return failed(Status::FromErrno("open data.txt", ENOENT));
  }
  const DataIdentity now = identityOf(*reg);
  Result<HistorySettlement> settled = settleHistory(*reg, true);
  if (!settled.ok()) return failed(settled.status());
  if (settled->found == HistorySettlement::Found::kPending)
    return failed(Status::Failure("write history.txt", settled->pendingReason));

  // The changes, read under the lock.
  Result<File> history = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!history.ok()) {
    if (history.status().isNotFound()) {
      return number ? refused("cannot undo change " + std::to_string(*number) + ": history.txt holds no changes")
                    : refused("nothing to undo: history.txt holds no changes");
    }
    return failed(Status(history.status()).about(kHistoryFile));
  }
  Result<FileInfo> historyInfo = history->stat();
  if (!historyInfo.ok()) return failed(historyInfo.status());
  const ReadAt read = readerOf(*history);
  Result<UndoReading> reading = readUndo(read, historyInfo->size, number);
  if (!reading.ok()) return failed(reading.status());
  if (!reading->target) {
    if (!number) return refused("nothing to undo: every change in history.txt is undone");
    return refused("cannot undo change " + std::to_string(*number) + ": there is no change " +
                   std::to_string(*number) + " in history.txt");
  }
  number = reading->target->number;
  UndoDecision& decision = reading->decision;
  if (!decision.plan) return refused(decision.refusal);
  const UndoPlan& plan = *decision.plan;
  const ChangeHead& undone = *reading->target;
  const std::string cannot = "cannot undo change " + std::to_string(*number) + ": ";

  // data.txt must be as the change (and those after it) left it.
  Result<std::string> notAsLeft =
      notAsPlanned(*number, plan, now, [&](uint64_t n) -> Result<std::optional<studentRecord>> {
        studentRecord current{};
        size_t got = 0;
        Status s = reg->file.readFull(&current, kRecordSize, (n - 1) * kRecordSize, got);
        if (!s.ok()) return s;
        if (got < kRecordSize) return std::optional<studentRecord>();
        return std::optional<studentRecord>(current);
      });
  if (!notAsLeft.ok()) return failed(notAsLeft.status());
  if (!notAsLeft->empty()) return refused(*notAsLeft);

  ChangeHead head = newChangeHead(*reg, Operation::kUndo, plan.applied, user);
  head.undoes = *number;
  ChangeRecording recording(*reg);

  if (plan.applied == Applied::kInPlace) {
    Status s = recording.begin(head);
    for (const ChangeItem& item : plan.items)
      if (s.ok()) s = recording.add(item);
    if (s.ok()) s = recording.commit(now);
    if (!s.ok()) return failed(s);
    s = rewriteInPlace(*reg, plan);
    if (!s.ok()) {
      // What was written stays in the history with the journal: the next
      // access settles both together.
      recording.keep();
      return failed(s);
    }
    recording.keep();
    out.report = undoReport(undone, plan);
    return out;
  }

  Status s = checkReplaceable(fs, reg->info);
  if (!s.ok()) return failed(s);
  RegisterReplacement temp(*reg);
  s = temp.create(reg->info.mode, &reg->info);
  if (!s.ok()) return failed(s);
  if (!plan.backup.empty()) {
    // The register from before the change, from the backup it made.
    Result<File> source = openFile(fs, plan.backup, O_RDONLY | O_NOFOLLOW);
    if (!source.ok()) return refused(cannot + "its backup " + plan.backup + " cannot be read: " + source.status().reason());
    Result<FileInfo> info = source->stat();
    if (!info.ok()) return failed(info.status());
    if (info->size != undone.before.size)
      return refused(cannot + "its backup " + plan.backup + " is not the register from before it");
    s = temp.appendCopy(*source, 0, info->size);
    if (!s.ok()) return failed(s);
    // The register now is kept the same way, for an undo of this undo.
    Result<std::string> backup = writeBackup(*reg, place);
    if (!backup.ok()) return failed(backup.status());
    out.backup = *backup;
    head.backup = *backup;
    s = recording.begin(head);
  } else {
    s = rewriteThrough(reg->file, reg->info.size, plan, temp);
    if (s.ok()) s = recording.begin(head);
    for (const ChangeItem& item : plan.items)
      if (s.ok()) s = recording.add(item);
  }
  if (!s.ok()) return failed(s);
  Result<FileInfo> made = temp.prepare();
  if (!made.ok()) return failed(made.status());
  s = recording.commit({true, made->device, made->inode, made->size});
  if (!s.ok()) return failed(s);
  out.outcome = temp.commit();
  if (!out.outcome.made()) return out;
  recording.keep();
  out.report = undoReport(undone, plan);
  return out;
}

}  // namespace quorvan
