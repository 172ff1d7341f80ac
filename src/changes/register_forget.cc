/*
 * Searches the register, its history and its backups for the chosen students and rewrites each
 * file that holds them. forgetStudents opens the register, for reading in a dry run or else as a
 * change, and wraps its records and history as ForgetSources. findForgotten fills the
 * ForgottenImages and the findings from these, and the erasing steps then work from both. Each
 * step's Outcome is folded into one by combine: a step that was not made ends the run, while one
 * that is merely not durable lets it go on.
 */
#include "changes/register_forget.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "changes/register_backup.h"
#include "changes/register_delete.h"
#include "register/data_file.h"
#include "register/file_names.h"
#include "register/history_log.h"
#include "register/register_change.h"
#include "register/trusted_files.h"
#include "text/record_text.h"

namespace quorvan {

namespace {

// Each whole record of the first `size` bytes of `file`, a block at a time.
Status forEachRecord(const File& file, uint64_t size, const RecordVisit& visit) {
  auto buf = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  // Rounds down, so a partial record at the end is not visited: were a record 100 bytes, a size of
  // 250 would give 2.
  const uint64_t records = size / kRecordSize;
  for (uint64_t first = 0; first < records;) {
    size_t got = 0;
    Status s = file.readFull(buf.get(), kBlockBytes, first * kRecordSize, got);
    if (!s.ok()) return s;
    // The block may reach past `size`, so the count is held to the records still due.
    const uint64_t n = std::min<uint64_t>(got / kRecordSize, records - first);
    // The file is shorter than `size` said. Without this stop `first` would no longer advance and
    // the loop would not end; the records read so far count as success.
    if (n == 0) break;
    for (uint64_t i = 0; i < n; ++i) {
      studentRecord r{};
      std::memcpy(&r, buf.get() + i * kRecordSize, kRecordSize);
      visit(first + i, r);
    }
    first += n;
  }
  return Status::Ok();
}

// The leading dot and a suffix are both needed. rewriteBackup builds its scratch name to fit this
// test, so a later forget finds what a killed one left.
bool isScratchOfBackups(std::string_view name) {
  // A backup's copy before its rename, and a forget's rewrite of one.
  return name.starts_with(".") && (name.ends_with(".partial") || name.ends_with(".forget"));
}

std::string quoted(std::string_view text) { return "\"" + escapeControls(text, true) + "\""; }

// Writes the backup `name` anew without the records numbered `gone` (from 1,
// ascending): under a scratch name in its folder, synced, renamed over it,
// the folder synced. The scratch file goes again if anything fails first.
Outcome rewriteBackup(FileSystem& fs, const std::string& folder, const std::string& name,
                      const std::vector<uint64_t>& gone) {
  // O_NOFOLLOW refuses a symbolic link put under this name, and O_NONBLOCK keeps the open from
  // hanging on a pipe.
  Result<File> source = openFile(fs, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!source.ok()) return Outcome::NotDone(source.status());
  Result<FileInfo> info = source->stat();
  if (!info.ok()) return Outcome::NotDone(info.status());
  // `name` must begin with `folder` and a slash: "backups/data-1.txt" gives
  // "backups/.data-1.txt.forget". Staying in the same folder lets the rename replace the backup in
  // one step.
  const std::string scratch = folder + "/." + name.substr(folder.size() + 1) + ".forget";
  // A leftover under this name would make the O_EXCL open below fail.
  Status s = fs.remove(scratch);
  if (!s.ok() && !s.isNotFound()) return Outcome::NotDone(s);
  Result<File> copy = openFile(fs, scratch, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!copy.ok()) return Outcome::NotDone(copy.status());
  uint64_t from = 0, to = 0;
  s = Status::Ok();
  // Copies the stretches between the records left out. `from` is the next source byte to keep and
  // `to` is where it lands. With `gone` {2, 3} and records of R bytes, record 1 goes to 0, record
  // 3 adds nothing as `at` equals `from`, and the rest from 3R lands at R. The numbers must ascend
  // without repeats, or `at - from` would wrap below zero.
  for (uint64_t number : gone) {
    const uint64_t at = (number - 1) * kRecordSize;
    if (at > from) s = copy->copyFrom(*source, from, to, at - from);
    if (!s.ok()) break;
    to += at - from;
    from = at + kRecordSize;
  }
  // A partial record at the end stays as it was.
  if (s.ok() && info->size > from) s = copy->copyFrom(*source, from, to, info->size - from);
  // The copy was created with 0600, so the backup's own permission bits are put back before it
  // takes the name.
  if (s.ok()) s = copy->chmod(info->mode & 0777);
  // Synced before the rename, so that a crash cannot leave the backup's name on contents that
  // never reached the disk.
  if (s.ok()) s = copy->sync();
  copy->reset();
  if (s.ok()) s = fs.rename(scratch, name);
  if (!s.ok()) {
    fs.remove(scratch);
    return Outcome::NotDone(s);
  }
  // The rename has already happened, so a failure here is reported as made but not durable.
  s = syncFolder(fs, folder);
  return s.ok() ? Outcome::Done() : Outcome::NotDurable(s);
}

}  // namespace

// A durable outcome followed by two that are not durable keeps the first of the two; a later one
// that is not made replaces it, and nothing replaces that.
void combine(Outcome& into, Outcome next) {
  if (!into.made()) return;
  if (!next.made() || (into.durable() && !next.durable())) into = std::move(next);
}

// Refuses in two rounds: record numbers past the end before any scan, then IDs and names that
// matched nothing once all the files were searched. Each round gathers all its refusals, though
// the returned failure carries just the first.
Status findForgotten(FileSystem& fs, const ForgetRequest& request, const ForgetSources& sources,
                     ForgottenImages& images, ForgetResult& out) {
  const auto refused = [&] { return Status::Failure(ErrorKind::kNotFound, "forget", out.refusals.front()); };
  // Who is forgotten.
  for (const ForgetSelector& sel : request.selectors) {
    if (sel.kind == ForgetSelector::Kind::kId) images.addId(sel.text);
    if (sel.kind == ForgetSelector::Kind::kName) images.addName(sel.text);
    if (sel.kind != ForgetSelector::Kind::kRecord) continue;
    Result<std::optional<studentRecord>> r = sources.recordAt(sel.number);
    if (!r.ok()) return r.status();
    if (r->has_value()) {
      // From here on the record is sought by its contents, so its copies in the history and the
      // backups are found as well.
      images.addImage(**r);
    } else {
      out.refusals.push_back("no record " + std::to_string(sel.number) + ": data.txt holds " +
                             std::to_string(sources.records) + (sources.records == 1 ? " record" : " records"));
    }
  }
  if (!out.refusals.empty()) return refused();

  // Where they are: the history first, which may name their older images.
  ForgetFindings& found = out.found;
  if (sources.history) {
    Result<HistoryFindings> inHistory = findInHistory(sources.history->read, sources.history->length, images);
    if (!inHistory.ok()) return Status(inHistory.status()).about(kHistoryFile);
    found.history = *inHistory;
  }
  Status s = sources.eachRecord([&](uint64_t index, const studentRecord& r) {
    if (images.matches(r)) found.data.push_back({index, r});
  });
  if (!s.ok()) return s;
  if (Result<FileInfo> scratch = fs.lstat(kScratchFile); scratch.ok()) {
    found.scratch.emplace_back(kScratchFile);
  } else if (!scratch.status().isNotFound()) {
    return scratch.status();
  }
  const std::string& folder = request.backupFolder;
  Result<std::vector<std::string>> names = fs.listFolder(folder);
  // A missing folder means there are no backups. Another failure stops the search, since copies
  // could otherwise be missed unnoticed.
  if (!names.ok() && !names.status().isNotFound()) return Status(names.status()).about(folder);
  if (names.ok()) {
    std::sort(names->begin(), names->end());
    for (const std::string& n : *names) {
      const std::string name = folder + "/" + n;
      if (isScratchOfBackups(n)) {
        found.scratch.push_back(name);
        continue;
      }
      // Other files kept in the folder are neither read nor rewritten.
      if (!backupTime(n)) continue;
      Result<FileInfo> info = fs.lstat(name);
      if (!info.ok()) return info.status();
      if (info->type != FileType::kRegular) continue;
      Result<File> file = openFile(fs, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      if (!file.ok()) return file.status();
      ForgetFindings::InBackup in{name, {}};
      s = forEachRecord(*file, info->size, [&](uint64_t index, const studentRecord& r) {
        // Kept as numbers from 1, as rewriteBackup takes them, while found.data keeps the index
        // from 0.
        if (images.matches(r)) in.records.push_back(index + 1);
      });
      if (!s.ok()) return s;
      // Comes before the ownership check, so a backup that fails that check stops the forget only
      // if it holds one of the students.
      if (in.records.empty()) continue;
      // Never rewritten when it is not the user's own.
      if (Status own = checkOwnFile(name, *info); !own.ok()) return own;
      found.backups.push_back(std::move(in));
    }
  }
  // Positions among the selectors of each kind, in the order they were added above. For ID A, name
  // B, ID C, the IDs are 0 and 1 and the name is 0; testing the kind first keeps the other counter
  // still.
  size_t id = 0, name = 0;
  for (const ForgetSelector& sel : request.selectors) {
    if (sel.kind == ForgetSelector::Kind::kId && images.idMatches(id++) == 0)
      out.refusals.push_back("no record has ID " + quoted(sel.text) + " in data.txt, history.txt or " + folder);
    if (sel.kind == ForgetSelector::Kind::kName && images.nameMatches(name++) == 0)
      out.refusals.push_back("no record has Full Name " + quoted(sel.text) + " in data.txt, history.txt or " + folder);
  }
  if (!out.refusals.empty()) return refused();
  return Status::Ok();
}

// A failed removal or rewrite is returned at once, with out.begun telling whether files were
// changed before it. A failed folder sync goes into `outcome` and the work continues.
Status eraseOutsideRegister(FileSystem& fs, const ForgetRequest& request, ForgetResult& out, Outcome& outcome) {
  // Leftovers first: under the lock, no change is writing them.
  const std::string& folder = request.backupFolder;
  bool inFolder = false, inBackups = false;
  for (const std::string& n : out.found.scratch) {
    Status s = checkOwnName(fs, n);
    if (s.ok()) s = fs.remove(n);
    // A file that has gone since the search counts as removed.
    if (!s.ok() && !s.isNotFound()) return s;
    (n == kScratchFile ? inFolder : inBackups) = true;
    out.begun = true;
  }
  if (inFolder) {
    Status s = syncFolder(fs);
    if (!s.ok()) combine(outcome, Outcome::NotDurable(s));
  }
  if (inBackups) {
    Status s = syncFolder(fs, folder);
    if (!s.ok()) combine(outcome, Outcome::NotDurable(s));
  }
  for (const ForgetFindings::InBackup& b : out.found.backups) {
    Outcome done = rewriteBackup(fs, folder, b.name, b.records);
    if (!done.made()) return done.status();
    out.begun = true;
    combine(outcome, std::move(done));
  }
  return Status::Ok();
}

ForgetResult forgetStudents(FileSystem& fs, const ForgetRequest& request) {
  ForgetResult out;
  // Sets the outcome alone, so the refusals, the findings and `begun` still reach the caller.
  auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  // A dry run only reads; a forget is a change, and opens the register as
  // every change does (locked, settled, refused while a torn record waits).
  std::optional<RegisterChange> change;
  std::optional<OpenRegister> reading;
  // A reader sees the history as the next change's settling would leave it.
  std::optional<uint64_t> settledLength;
  if (request.dryRun) {
    Result<OpenRegister> opened = openRegisterForReading(fs);
    if (!opened.ok()) return notDone(opened.status());
    reading.emplace(std::move(*opened));
    Result<HistorySettlement> settled = inspectHistory(*reading);
    if (!settled.ok()) return notDone(settled.status());
    settledLength = settled->settledLength;
  } else {
    Result<RegisterChange> opened = RegisterChange::open(fs, RegisterUse::kReplace, request.user);
    if (!opened.ok()) return notDone(opened.status());
    change.emplace(std::move(*opened));
  }
  // Points into whichever of the two was filled, so both must outlive its uses below.
  const OpenRegister* reg = change ? &change->reg() : &*reading;

  ForgetSources sources;
  // A register whose file is not open counts as empty.
  sources.records = reg->file.isOpen() ? reg->info.size / kRecordSize : 0;
  sources.recordAt = [&](uint64_t number) -> Result<std::optional<studentRecord>> {
    studentRecord r{};
    size_t got = 0;
    if (reg->file.isOpen()) {
      // `number` must be at least 1; record 3 is read at 2 * kRecordSize.
      Status s = reg->file.readFull(&r, kRecordSize, (number - 1) * kRecordSize, got);
      if (!s.ok()) return s;
    }
    // A short read means the number is past the end or falls on a partial last record.
    if (got != kRecordSize) return std::optional<studentRecord>();
    return std::optional<studentRecord>(r);
  };
  sources.eachRecord = [&](const RecordVisit& visit) {
    return reg->file.isOpen() ? forEachRecord(reg->file, reg->info.size, visit) : Status::Ok();
  };
  Result<File> history = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!history.ok() && !history.status().isNotFound()) return notDone(Status(history.status()).about(kHistoryFile));
  if (history.ok()) {
    Result<FileInfo> info = history->stat();
    if (!info.ok()) return notDone(info.status());
    // If settling would cut a history of 900 bytes to 840, a dry run reads 840. A real forget has
    // no settledLength, as its open has settled the file already, and reads it whole.
    const uint64_t length = settledLength && *settledLength < info->size ? *settledLength : info->size;
    sources.history = ForgetSources::History{readerOf(*history), length};
  }
  ForgottenImages images;
  if (Status s = findForgotten(fs, request, sources, images, out); !s.ok()) return notDone(s);
  const ForgetFindings& found = out.found;
  // Past this point `change` is filled, which the steps below rely on.
  if (request.dryRun) return out;
  // What would stop the delete at the end stops the forget before it begins.
  if (!found.data.empty()) {
    Status s = change->checkReplaceable();
    if (!s.ok()) return notDone(s);
  }

  Outcome outcome = Outcome::Done();
  if (Status s = eraseOutsideRegister(fs, request, out, outcome); !s.ok()) return notDone(s);
  if (found.history.items > 0) {
    Outcome done = eraseFromHistory(*reg, images);
    if (!done.made()) return notDone(done.status());
    out.begun = true;
    combine(outcome, std::move(done));
  }

  // Last, the forget itself, with the delete from data.txt if they are in it.
  if (!found.data.empty()) {
    RecordDeletion deletion = deleteFromRegister(*change, found.data, Operation::kForget, true);
    if (!deletion.outcome.made()) return notDone(deletion.outcome.status());
    combine(outcome, deletion.outcome);
  } else {
    // The students were only in the history or the backups, or just scratch files were left to
    // remove; the forget still gets its own entry and number.
    Outcome recorded = change->recordOnly(Operation::kForget);
    if (!recorded.made()) return notDone(recorded.status());
    combine(outcome, std::move(recorded));
  }
  out.change = change->changeNumber();
  out.outcome = std::move(outcome);
  return out;
}

}  // namespace quorvan
