/*
 * Puts a backup file's records back as the whole register: the source is opened before the lock is
 * taken, checked again once it is held, then passed to replaceAllInDatabase.
 */
#include "changes/database_restore.h"

#include "changes/database_replace.h"

namespace quorvan {

RestoreOutcome restoreInDatabase(RegisterInDatabase& db, FileSystem& fs, std::string_view file, const BackupPlace& place,
                                 std::string_view user, std::string_view shown) {
  RestoreOutcome out;
  // An empty `shown` falls back to the file's own name.
  if (shown.empty()) shown = file;
  const auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  Result<RestoreSource> source = openRestoreSource(fs, file, shown);
  if (!source.ok()) return notDone(source.status());
  Result<DatabaseChange> change = db.change(user, fs.clock());
  if (!change.ok()) return notDone(change.status());
  // Time may pass while the lock is waited for, so the earlier check of the source is not relied
  // on alone.
  if (Status s = checkRestoreSourceAgain(fs, *source, shown); !s.ok()) return notDone(s);
  DatabaseReplacement replaced = replaceAllInDatabase(*change, fs, Operation::kRestore, place, source->file.file(),
                                                      source->records * kRecordSize);
  out.outcome = std::move(replaced.outcome);
  out.backup = std::move(replaced.backup);
  return out;
}

}  // namespace quorvan
