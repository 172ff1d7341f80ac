// Copies of the register: a backup taken under the lock, and a restore that
// puts a copy back in one step.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"
#include "register/data_file.h"
#include "reading/register_reader.h"

namespace quorvan {

// Where a backup goes and what it is called: "data-STAMP.txt" in `folder`,
// a name of the register's file system (a path relative to its folder, or
// absolute). `stamp` is the local time as YYYYMMDD-HHMMSS.
struct BackupPlace {
  std::string folder;
  std::string stamp;
  // The folder as the operator names it, in what a failure of the backup
  // says (`folder` when empty).
  std::string shown = {};
};

// Copies the open, locked register, as its size was when the lock was taken,
// into a new file of the backup folder (mode 0600), under a temporary name
// of this process's (".data-STAMP-PID.partial"), syncs it, renames it to "data-STAMP.txt" ("-2",
// "-3", ... added if a backup of the same second exists), syncs the folder,
// and returns its name: a backup under its name is whole. The folder must be a folder of the user's own
// or root's that others cannot write (see checkBackupFolder). On failure the
// partial copy is removed.
Result<std::string> writeBackup(const OpenRegister& reg, const BackupPlace& place);

// writeBackup of whatever `fill` writes into the new copy (open for
// writing, empty): the register's records read from elsewhere.
using BackupFill = std::function<Status(const File& copy)>;
Result<std::string> writeBackupWith(FileSystem& fs, const BackupPlace& place, const BackupFill& fill);

// A failure of a backup, said to be about its folder; a refusal of the
// folder as another user's says so itself.
Status backupFolderFailure(Status s, const BackupPlace& place);

// The time a backup's name tells ("data-YYYYMMDD-HHMMSS.txt", or with "-N"
// before ".txt", in local time), or nothing for a name no backup has.
std::optional<int64_t> backupTime(std::string_view name);

// Takes the lock and backs up "data.txt"; returns the backup's name, or
// nothing when there is no "data.txt". A failure of the backup itself (not
// of the register) names the folder.
Result<std::optional<std::string>> backupRegister(FileSystem& fs, const BackupPlace& place);

struct RestoreOutcome {
  Outcome outcome = Outcome::Done();
  std::string backup;  // the backup of the register it replaced, if any
};

// Replaces "data.txt" with the records of `file` (another name of the same
// file system) as a delete does, keeping its mode, owner and group, after
// backing up the current register under the same lock. `file` is opened
// once, first, and checked and copied through that descriptor. A file that
// check would call damaged is refused and nothing changes; so is a file that
// is the register's own "data.txt", "temp.txt" or "journal.txt" (the same
// file under any name), and a "data.txt" with other hard links. A missing
// "data.txt" is made and locked first, as an import makes it.
// The restore is recorded in the history as made by `user`. A failure of
// `file` (its open, its reads, its refusal) names it as `shown` says (`file`
// when empty), one of the backup names its folder.
// A restore's file, opened once and checked as restoreRegister checks it,
// before anything is made: its records whole and sound, not one of the
// register's own files. A failure names it as `shown` says.
struct RestoreSource {
  RecordFile file;
  uint64_t records = 0;
};
Result<RestoreSource> openRestoreSource(FileSystem& fs, std::string_view file, std::string_view shown);
// The check that it is none of the register's own files, again under the
// register's lock.
Status checkRestoreSourceAgain(FileSystem& fs, const RestoreSource& source, std::string_view shown);

RestoreOutcome restoreRegister(FileSystem& fs, std::string_view file, const BackupPlace& place,
                               std::string_view user = {}, std::string_view shown = {});

}  // namespace quorvan
