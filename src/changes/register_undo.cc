/*
 * Undoes one recorded change of the register, and records the undo as a change of its own. The
 * register is opened for change first, so that the history, the plan made from it and the check of
 * data.txt all see one state. After that check the plan takes the cheapest way that fits: records
 * rewritten in place, the end of the file cut off, or a new file renamed over the old. A plan that
 * names a backup copies it back, but only after its place, its owner and its content have been
 * checked. Refusals carry a text for the user, while failed steps carry only their status.
 */
#include "changes/register_undo.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "register/content_sum.h"
#include "register/data_file.h"
#include "register/file_names.h"
#include "files/file_replacement.h"
#include "register/history_log.h"
#include "register/register_change.h"
#include "register/trusted_files.h"
#include "history_views/history_listing.h"
#include "history_views/undo_plan.h"
#include "changes/replacement_items.h"

namespace quorvan {

namespace {


// The register with the plan's records removed, inserted and changed,
// written to the replacement.
Status rewriteThrough(const File& from, uint64_t size, const std::vector<ChangeItem>& items, FileReplacement& temp) {
  ItemRewrite rewrite(items, [&](const char* record) { return temp.append(record, kRecordSize); });
  auto buf = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  const uint64_t records = size / kRecordSize;
  for (uint64_t first = 0; first < records;) {
    size_t got = 0;
    Status s = from.readFull(buf.get(), kBlockBytes, first * kRecordSize, got);
    if (!s.ok()) return s;
    // Counts whole records only, so the bytes of a partial record at the end of the file are not
    // handed to the rewrite.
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

// Whether the damaged entries of the history may hold change `number` or a
// later one: an undo of it needs them all.
const DamagedEntry* neededDamage(const std::vector<DamagedEntry>& damaged, uint64_t number) {
  // A damaged entry whose own number is unknown is judged by the change that follows it. For an
  // undo of change 5, a following change 6 means the damaged entry may be 5 itself, so it counts;
  // a following change 5 means it is at most 4, so it doesn't. With neither number known it counts
  // too.
  for (const DamagedEntry& d : damaged) {
    if (d.change ? *d.change >= number : (!d.changeAfter || *d.changeAfter > number)) return &d;
  }
  return nullptr;
}

// Both a message and a marker: refuse() in openUndoneBackup compares against this text to tell
// when a later forget explains the difference, so the refusals for a changed size or sum must all
// pass this constant.
constexpr std::string_view kChangedSince = "was changed since it was made";

}  // namespace

// The name is checked before the file system is asked anything, then the folder, the file's type
// and owner, and last its content through the opened handle. The caller copies from that same
// handle, so what was checked is what is put back, even if the name is given to another file
// meanwhile.
Result<File> openUndoneBackup(FileSystem& fs, const ChangeHead& undone, const std::string& cannot,
                           std::optional<uint64_t> forgetSince) {
  const std::string& name = undone.backup;
  auto refuse = [&](std::string_view reason) -> Result<File> {
    std::string why(reason);
    // A forget since rewrote the backup without its students.
    if (forgetSince && why == kChangedSince)
      why = "no longer holds the records that change " + std::to_string(*forgetSince) + " (forget) erased";
    return Status::Failure(ErrorKind::kNotOurs, "undo", cannot + "its backup " + name + " " + why);
  };
  const std::string folder = std::string(kBackupFolder) + "/";
  // Just one name directly under the folder passes: with a folder "backups", "backups/a" goes on,
  // while "backups/", "backups/a/b" and "other/a" are refused.
  if (!name.starts_with(folder) || name.find('/', folder.size()) != std::string::npos || name.size() == folder.size())
    return refuse("is not in " + std::string(kBackupFolder) + "/ of the register");
  Status trusted = checkBackupFolder(fs, kBackupFolder);
  if (!trusted.ok()) return refuse("is in a folder that is not the user's own (" + trusted.reason() + ")");
  Result<FileInfo> named = fs.lstat(name);
  if (!named.ok()) {
    if (named.status().isNotFound()) return refuse("is missing");
    return refuse("cannot be read: " + named.status().reason());
  }
  if (named->type != FileType::kRegular) return refuse("is not a regular file");
  if (Status own = checkOwnFile(name, *named); !own.ok()) return refuse("is not the user's own: " + own.reason());
  // The file behind the name may have changed since lstat: O_NOFOLLOW makes the open fail on a
  // symbolic link, O_NONBLOCK keeps it from waiting on a pipe, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  Result<File> source = openFile(fs, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!source.ok()) return refuse("cannot be read: " + source.status().reason());
  Result<FileInfo> info = source->stat();
  // Passed on as it is and not through refuse(), so undoChange can tell a failed call from a
  // backup it must not use.
  if (!info.ok()) return info.status();
  // The type and owner were checked on the name; the same device and inode show that they hold for
  // the opened file as well.
  if (info->device != named->device || info->inode != named->inode) return refuse("was replaced while it was opened");
  if (info->size != undone.backupSize) return refuse(kChangedSince);
  // A history converted from the earlier version kept no content sum: the
  // size alone is compared.
  if (undone.backupSum == 0) return source;
  ContentSum sum;
  auto buf = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  for (uint64_t at = 0; at < info->size;) {
    size_t got = 0;
    Status s = source->readFull(buf.get(), kBlockBytes, at, got);
    if (!s.ok()) return refuse("cannot be read: " + s.reason());
    // The file was cut short after its size was taken; without this the loop would never reach
    // that size.
    if (got == 0) return refuse(kChangedSince);
    sum.add(buf.get(), got);
    at += got;
  }
  if (sum.value() != undone.backupSum) return refuse(kChangedSince);
  return source;
}

// Ends in one of three ways: a reading with its target and plan, a refusal in words, or a failure
// for errors other than damage. The caller must look at the failure first, since the refusal is
// empty then.
UndoRead readPlannedUndo(const ReadAt& read, uint64_t length, std::optional<uint64_t> number) {
  UndoRead out;
  auto refuse = [&](std::string why) {
    out.refusal = std::move(why);
    return std::move(out);
  };
  Result<UndoReading> reading = readUndo(read, length, number);
  if (!reading.ok()) {
    if (!reading.status().is(ErrorKind::kDamaged)) {
      out.failure = reading.status();
      return out;
    }
    // Named as the forward reading names it, which steps over the damage.
    std::vector<DamagedEntry> damaged;
    const Status heads = forEachHead(read, length, [](const ChangeHead&) { return Status::Ok(); }, &damaged);
    if (heads.ok() && !damaged.empty()) {
      // Without a number 0 is passed, which every entry with a known change number meets. If no
      // damaged entry counts as needed, the last one found is named instead.
      const DamagedEntry* d = neededDamage(damaged, number.value_or(0));
      if (!d) d = &damaged.back();
      return refuse((number ? "cannot undo change " + std::to_string(*number) + ": " : std::string("nothing undone: ")) +
                    "history.txt: " + d->name + " is damaged");
    }
    return refuse(std::string(number ? "cannot undo change " + std::to_string(*number) + ": " : "nothing undone: ") +
                  reading.status().reason());
  }
  if (!reading->target) {
    if (!number) return refuse("nothing to undo: every change in history.txt is undone");
    return refuse("cannot undo change " + std::to_string(*number) + ": there is no change " +
                  std::to_string(*number) + " in history.txt");
  }
  if (!reading->decision.plan) return refuse(reading->decision.refusal);
  out.reading = std::move(*reading);
  return out;
}

// The order matters: plan, compare data.txt with the plan, and only then write. Each return before
// the writing steps leaves the register as it was.
UndoOutcome undoChange(FileSystem& fs, std::optional<uint64_t> number, std::string_view user,
                       const BackupPlace& place) {
  UndoOutcome out;
  auto failed = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  auto refused = [&](std::string why) {
    out.refusal = why;
    out.outcome = Outcome::NotDone(Status::Failure(ErrorKind::kConflict, "undo", std::move(why)));
    return out;
  };

  // An undo rewrites in place, cuts off, or replaces: open for all three.
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kChangeInPlace, user);
  if (!change.ok()) return failed(change.status());
  if (!change->exists()) {
    out.noRegister = true;
    return failed(Status::FromErrno("open data.txt", ENOENT));
  }
  const OpenRegister& reg = change->reg();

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
  UndoRead planned = readPlannedUndo(read, historyInfo->size, number);
  if (!planned.failure.ok()) return failed(planned.failure);
  if (!planned.reading) return refused(planned.refusal);
  std::optional<UndoReading>& reading = planned.reading;
  // From here on the number is set even when the caller gave none, so the messages and the undo's
  // own history entry name the change that was chosen.
  number = reading->target->number;
  UndoDecision& decision = reading->decision;
  UndoPlan& plan = *decision.plan;
  const ChangeHead& undone = *reading->target;
  const std::string cannot = "cannot undo change " + std::to_string(*number) + ": ";
  const DataNow now = dataNow(reg);

  // data.txt must be as the change (and those after it) left it.
  Result<std::string> notAsLeft = notAsPlanned(
      *number, plan, [&](const DataState& state) { return holdsState(now, state); },
      [&](uint64_t n) -> Result<std::optional<studentRecord>> {
        // Record numbers start at 1, so record 3 is read at offset 2 * kRecordSize. A short read
        // means that the register has no such record, which is an answer for the plan's check and
        // not an error.
        studentRecord current{};
        size_t got = 0;
        Status s = reg.file.readFull(&current, kRecordSize, (n - 1) * kRecordSize, got);
        if (!s.ok()) return s;
        if (got < kRecordSize) return std::optional<studentRecord>();
        return std::optional<studentRecord>(current);
      });
  if (!notAsLeft.ok()) return failed(notAsLeft.status());
  if (!notAsLeft->empty()) return refused(*notAsLeft);
  if (plan.removeRun) {
    // An import's records, by their sum: read back as the undo's items.
    const UndoPlan::Run& run = *plan.removeRun;
    // The sum is compared before any record is taken into the plan, so a run altered since is
    // refused as a whole. The run is read at its present number, while the message gives the
    // original one.
    Result<std::optional<uint64_t>> sum = sumOfRun(now, (run.number - 1) * kRecordSize, run.count * kRecordSize);
    if (!sum.ok()) return failed(sum.status());
    if (!sum->has_value() || **sum != run.sum)
      return refused(cannot + (run.count == 1 ? "record " + std::to_string(run.originalNumber) + " is"
                                              : "records " + std::to_string(run.originalNumber) + " to " +
                                                    std::to_string(run.originalNumber + run.count - 1) + " are") +
                     " not as change " + std::to_string(*number) + (run.count == 1 ? " left it" : " left them"));
    for (uint64_t i = 0; i < run.count; ++i) {
      ChangeItem item{ItemKind::kRemoved, run.number + i, {}, {}};
      size_t got = 0;
      Status s = reg.file.readFull(&item.before, kRecordSize, (run.number + i - 1) * kRecordSize, got);
      if (!s.ok()) return failed(s);
      plan.items.push_back(item);
    }
    // Turns the run into ordinary removals, so it passes by the in-place branch and can still end
    // as a cut if its records are the last ones.
    plan.applied = Applied::kReplaced;
  }

  if (plan.applied == Applied::kInPlace) {
    // The same rewrite as a modify's: the entry, its sync, the records, theirs.
    out.outcome = change->rewrite(Operation::kUndo, plan.items, *number);
    if (out.outcome.made()) out.report = undoReport(undone, plan);
    return out;
  }

  // Removals only, of the last records: a cut, not a copy.
  const uint64_t records = reg.info.size / kRecordSize;
  const bool onlyRemovals = !plan.items.empty() && plan.backup.empty() &&
                            std::all_of(plan.items.begin(), plan.items.end(),
                                        [](const ChangeItem& i) { return i.kind == ItemKind::kRemoved; });
  // A file with a partial record at its end is not cut but goes through the replacement below. The
  // items are known not to be empty here, which gone.front() relies on.
  if (onlyRemovals && reg.info.size % kRecordSize == 0) {
    std::vector<uint64_t> gone;
    for (const ChangeItem& i : plan.items) gone.push_back(i.number);
    std::sort(gone.begin(), gone.end());
    // With 10 records and 9 and 10 to go, keep is 8 and the sorted numbers run 9, 10 right after
    // it: a cut. With 8 and 10 to go, keep is 8 again but the first number is not 9, so the file
    // is copied instead.
    const uint64_t keep = records - gone.size();
    bool last = gone.front() == keep + 1;
    for (size_t i = 0; last && i < gone.size(); ++i) last = gone[i] == keep + 1 + i;
    if (last) {
      out.outcome = change->truncate(Operation::kUndo, keep, *number);
      if (out.outcome.made()) out.report = undoReport(undone, plan);
      return out;
    }
  }

  Status s = change->beginReplace(Operation::kUndo, *number);
  if (!s.ok()) return failed(s);
  FileReplacement& temp = change->replacement();
  if (!plan.backup.empty()) {
    // The register from before the change, from the backup it made, if it
    // is still that backup.
    Result<File> source = openUndoneBackup(fs, undone, cannot, plan.forgetSince);
    if (!source.ok()) {
      // A backup that did not pass the checks is a refusal with its reason shown to the user;
      // other errors are failed steps.
      if (source.status().is(ErrorKind::kNotOurs)) return refused(source.status().reason());
      return failed(source.status());
    }
    s = temp.appendCopy(*source, 0, undone.backupSize);
    if (!s.ok()) return failed(s);
    // The register now is kept the same way, for an undo of this undo.
    Result<std::string> backup = writeBackup(reg, place);
    if (!backup.ok()) return failed(backup.status());
    Result<uint64_t> sum = change->wholeSum();
    if (!sum.ok()) return failed(sum.status());
    out.backup = *backup;
    // Name, size and sum are what openUndoneBackup compares when this undo is itself undone, so
    // they must describe the register as it stands before the commit.
    change->setBackup(*backup, reg.info.size, *sum);
  } else {
    s = rewriteThrough(reg.file, reg.info.size, plan.items, temp);
    for (const ChangeItem& item : plan.items)
      if (s.ok()) s = change->add(item);
    if (!s.ok()) return failed(s);
  }
  // A register put back from a backup names, as the replace did, the
  // records that went, came and changed.
  out.outcome = plan.backup.empty() ? change->commitReplace()
                                    : change->commitReplace(std::nullopt, std::nullopt, itemsInto(*change));
  if (out.outcome.made()) out.report = undoReport(undone, plan);
  return out;
}

}  // namespace quorvan
