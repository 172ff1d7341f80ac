/*
 * Drops history older than a cutoff time, from a register kept in a folder or in a database. For a
 * folder, the history is cut first and then read again, so that the backups named by the entries
 * still kept can be spared while older ones are removed. The two results stay apart: a failure
 * over the backups goes into `backups` and leaves `outcome` as the cut set it. For a database,
 * counting, noting the next change number and deleting share one transaction, and no backup file
 * is touched.
 */
#include "changes/register_retention.h"

#include <fcntl.h>

#include <algorithm>
#include <set>

#include "changes/database_register.h"
#include "changes/register_backup.h"
#include "history_views/history_listing.h"
#include "register/data_file.h"
#include "register/file_names.h"
#include "register/history_log.h"
#include "register/trusted_files.h"

namespace quorvan {

RetentionResult forgetOlderThan(FileSystem& fs, int64_t time, const std::string& folder) {
  RetentionResult out;
  ForgetOutcome forgotten = forgetHistoryBefore(fs, time);
  out.outcome = forgotten.outcome;
  out.forgotten = forgotten.forgotten;
  out.kept = forgotten.kept;
  if (!out.outcome.made()) return out;

  Result<OpenRegister> reg = openRegisterForReading(fs);
  auto stop = [&](Status s) {
    // The history is forgotten all the same.
    out.backups = std::move(s);
    return out;
  };
  if (!reg.ok()) return stop(reg.status());
  // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from hanging
  // on a FIFO.
  Result<File> history = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (history.ok()) {
    Result<FileInfo> info = history->stat();
    if (!info.ok()) return stop(info.status());
    removeBackupsBefore(fs, time, folder, readerOf(*history), info->size, out);
  } else if (history.status().isNotFound()) {
    // With no history file nothing is named by a change, so age alone decides; size 0 also keeps
    // the empty reader from being called.
    removeBackupsBefore(fs, time, folder, {}, 0, out);
  } else {
    return stop(history.status());
  }
  return out;
}

// An entry made exactly at `time` stays: with time 1000, a backup of 999 may go and one of 1000 is
// kept. A missing folder counts as nothing to remove.
void removeBackupsBefore(FileSystem& fs, int64_t time, const std::string& folder, const ReadAt& read, uint64_t size,
                         RetentionResult& out) {
  auto stop = [&](Status s) { out.backups = std::move(s); };
  Result<std::vector<std::string>> names = fs.listFolder(folder);
  if (!names.ok()) {
    if (!names.status().isNotFound()) stop(Status(names.status()).about(folder));
    return;
  }
  // The backups the kept changes name stay for their undo.
  std::set<std::string> named;
  if (size > 0) {
    const Status heads = forEachHead(read, size, [&](const ChangeHead& h) {
      if (!h.backup.empty()) named.insert(h.backup);
      return Status::Ok();
    });
    // A history read only in part would give an incomplete set, and a backup still needed could
    // go, so this stops before the first removal.
    if (!heads.ok()) return stop(heads);
  }
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    const std::optional<int64_t> made = backupTime(n);
    const std::string name = folder + "/" + n;
    // Names without a readable time are left alone. The match with `named` is on the whole text,
    // folder included, so `folder` must be spelled as the history entries spell it.
    if (!made || *made >= time || named.contains(name)) continue;
    Result<FileInfo> info = fs.lstat(name);
    if (!info.ok()) return stop(info.status());
    // lstat describes a link itself, not its target, so links and folders are passed over, as is a
    // file that fails the ownership check; none of these ends the loop.
    if (info->type != FileType::kRegular || !checkOwnFile(name, *info).ok()) continue;
    Status s = fs.remove(name);
    if (!s.ok()) return stop(s);
    out.removedBackups.push_back(name);
  }
  // One sync after the loop covers all the removals.
  if (!out.removedBackups.empty()) {
    Status s = syncFolder(fs, folder);
    if (!s.ok()) return stop(s);
  }
}

RetentionResult forgetOlderThanIn(RegisterInDatabase& database, std::string_view user, Clock& clock, int64_t time) {
  RetentionResult out;
  auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  Result<DatabaseChange> change = database.change(user, clock);
  if (!change.ok()) return notDone(change.status());
  Transaction& t = change->transaction();
  // An identifier can't be sent as a statement parameter, so the schema name is quoted into the
  // SQL text.
  const std::string schema = "\"" + database.tables().schema() + "\"";
  const std::string cutoff = std::to_string(time);
  Result<QueryResult> counted = t.run("SELECT count(*) FILTER (WHERE made < to_timestamp($1::bigint)), "
                                      "count(*) FILTER (WHERE made >= to_timestamp($1::bigint)) FROM " +
                                          schema + ".history",
                                      {cutoff});
  if (!counted.ok()) return notDone(counted.status());
  if (counted->rows() != 1) return notDone(Status::Failure(ErrorKind::kDamaged, "forget", "no count came back"));
  const uint64_t forgotten = std::stoull(std::string(counted->text(0, 0)));
  const uint64_t kept = std::stoull(std::string(counted->text(0, 1)));
  // Nothing to forget is no change: the transaction is rolled back.
  if (forgotten == 0) {
    out.kept = kept;
    return out;
  }
  // The number the next change takes, kept as move keeps history.txt's
  // header, for a history whose newest rows are all forgotten.
  const std::string start = schema + ".history_start";
  // Parameters are views: the strings they name live through each statement.
  const std::string next = std::to_string(change->number());
  auto step = [&](const std::string& sql, std::initializer_list<Parameter> parameters) {
    Result<QueryResult> done = t.run(sql, parameters);
    return done.ok() ? Status::Ok() : done.status();
  };
  // Emptying the table before the insert leaves exactly one row: if changes 1 to 5 are all deleted
  // and number() is 6, it holds just 6. Each step runs only if the one before succeeded.
  Status s = step("CREATE TABLE IF NOT EXISTS " + start + " (next_change bigint NOT NULL CHECK (next_change > 0))", {});
  if (s.ok()) s = step("DELETE FROM " + start, {});
  if (s.ok()) s = step("INSERT INTO " + start + " (next_change) VALUES ($1::bigint)", {next});
  if (s.ok()) s = step("DELETE FROM " + schema + ".history WHERE made < to_timestamp($1::bigint)", {cutoff});
  if (!s.ok()) return notDone(s);
  // A lost answer to the commit is kUnknownOutcome: the caller says so.
  if (Status committed = t.commit(); !committed.ok()) return notDone(committed);
  // The counts are filled in only after the commit, so a failed move through the steps reports
  // none as forgotten.
  out.forgotten = forgotten;
  out.kept = kept;
  return out;
}

}  // namespace quorvan
