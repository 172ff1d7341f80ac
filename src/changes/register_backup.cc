#include "changes/register_backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "register/data_file.h"
#include "register/register_change.h"
#include "changes/replacement_items.h"
#include "register/trusted_files.h"
#include "reading/register_check.h"

namespace quorvan {

Result<std::string> writeBackup(const OpenRegister& reg, const BackupPlace& place) {
  return writeBackupWith(reg.fileSystem(), place,
                         [&](const File& copy) { return copy.copyFrom(reg.file, 0, 0, reg.info.size); });
}

Result<std::string> writeBackupWith(FileSystem& fs, const BackupPlace& place, const BackupFill& fill) {
  // Only into a folder of one's own: another user could swap a backup in a
  // folder of theirs, and a restore would then bring in their records.
  Status trusted = checkBackupFolder(fs, place.folder);
  if (!trusted.ok()) return trusted;
  // The copy is made under a name no backup has, and takes its own name only
  // once it is whole and synced: a kill midway leaves no short file that
  // looks like a good backup.
  const std::string base = place.folder + "/data-" + place.stamp;
  // Of this process alone: two backups into one folder never share it.
  const std::string partial = place.folder + "/.data-" + place.stamp + "-" + std::to_string(::getpid()) + ".partial";
  Result<File> copy = openFile(fs, partial, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!copy.ok()) return copy.status();
  Status s = copy->chmod(0600);
  if (s.ok()) s = fill(*copy);
  if (s.ok()) s = copy->sync();
  copy->reset();
  std::string name;
  for (int n = 1; s.ok() && n <= 100; ++n) {
    name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".txt";
    // A backup of the same second keeps its name: the next number is tried.
    Result<FileInfo> taken = fs.lstat(name);
    if (taken.ok()) continue;
    if (!taken.status().isNotFound()) s = taken.status();
    if (s.ok()) s = fs.rename(partial, name);
    break;
  }
  if (!s.ok()) {
    fs.remove(partial);
    return s;
  }
  // The new name is durable once its folder is synced.
  s = syncFolder(fs, place.folder);
  if (!s.ok()) {
    fs.remove(name);
    return s;
  }
  return name;
}

std::optional<int64_t> backupTime(std::string_view name) {
  // data-YYYYMMDD-HHMMSS[-N].txt
  if (!name.starts_with("data-") || !name.ends_with(".txt") || name.size() < 24 || name[13] != '-') return std::nullopt;
  for (size_t i : {5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 14u, 15u, 16u, 17u, 18u, 19u})
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  const std::string_view rest = name.substr(20, name.size() - 24);
  if (!rest.empty() &&
      (rest[0] != '-' || rest.size() < 2 || rest.substr(1).find_first_not_of("0123456789") != std::string_view::npos))
    return std::nullopt;
  auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (name[i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = number(5, 4) - 1900;
  tm.tm_mon = number(9, 2) - 1;
  tm.tm_mday = number(11, 2);
  tm.tm_hour = number(14, 2);
  tm.tm_min = number(16, 2);
  tm.tm_sec = number(18, 2);
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

Status backupFolderFailure(Status s, const BackupPlace& place) {
  if (s.is(ErrorKind::kNotOurs)) return s;
  return std::move(s).about(place.shown.empty() ? place.folder : place.shown);
}

Result<std::optional<std::string>> backupRegister(FileSystem& fs, const BackupPlace& place) {
  Result<OpenRegister> reg = openRegisterForReading(fs);
  if (!reg.ok()) return reg.status();
  if (!reg->file.isOpen()) return std::optional<std::string>();
  Result<std::string> name = writeBackup(*reg, place);
  if (!name.ok()) return backupFolderFailure(name.status(), place);
  return std::optional<std::string>(*name);
}

namespace {

// A source that is one of the register's own files, under another name or
// its own: restoring from it would replace or remove the very file read.
Status checkNotOwnFile(FileSystem& fs, const RecordFile& source, std::string_view shown) {
  Result<FileInfo> info = source.file().stat();
  if (!info.ok()) return info.status();
  return checkNotRegistersOwn(fs, *info, shown);
}

}  // namespace

Result<RestoreSource> openRestoreSource(FileSystem& fs, std::string_view file, std::string_view shown) {
  if (shown.empty()) shown = file;
  auto sourceFailed = [&](Status s) { return std::move(s).about(shown); };
  // Opened once, before anything is made: checked and copied through this
  // one descriptor, whatever the name stands for later.
  Result<File> opened = openFile(fs, file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened.ok()) return sourceFailed(opened.status());
  Result<RecordFile> source = RecordFile::adopt(std::string(file), std::move(*opened));
  if (!source.ok()) return sourceFailed(source.status());
  if (Result<FileInfo> kind = source->file().stat(); !kind.ok() || kind->type == FileType::kOther)
    return sourceFailed(kind.ok() ? Status::Failure(ErrorKind::kInvalid, "open " + std::string(file), "not a regular file")
                                  : kind.status());
  Status s = checkNotOwnFile(fs, *source, shown);
  if (!s.ok()) return s;
  Result<RegisterReport> report = checkRecordFile(*source, [](std::string_view) { return Status::Ok(); });
  if (!report.ok()) return sourceFailed(report.status());
  if (!report->sound())
    return Status::Failure(ErrorKind::kDamaged, "restore", std::string(shown) + " is damaged (see quorvan-records check)");
  return RestoreSource{std::move(*source), report->records};
}

Status checkRestoreSourceAgain(FileSystem& fs, const RestoreSource& source, std::string_view shown) {
  return checkNotOwnFile(fs, source.file, shown);
}

RestoreOutcome restoreRegister(FileSystem& fs, std::string_view file, const BackupPlace& place, std::string_view user,
                               std::string_view shown) {
  RestoreOutcome out;
  if (shown.empty()) shown = file;
  auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  Result<RestoreSource> checked = openRestoreSource(fs, file, shown);
  if (!checked.ok()) return notDone(checked.status());
  RecordFile* source = &checked->file;
  const uint64_t sourceRecords = checked->records;

  // A missing register is made and locked, as an import makes it, so that no
  // add can write to a file the rename then replaces.
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kReplace, user, true);
  if (!change.ok()) return notDone(change.status());
  // Under the lock, the names are as the rename will find them.
  Status s = checkNotOwnFile(fs, *source, shown);
  if (s.ok()) s = change->beginReplace(Operation::kRestore);
  // The history names the backup of the register it replaces, and its sum.
  if (s.ok() && !change->reg().created) {
    Result<std::string> backup = writeBackup(change->reg(), place);
    if (backup.ok()) out.backup = *backup;
    s = backup.ok() ? Status::Ok() : backupFolderFailure(backup.status(), place);
    Result<uint64_t> sum = s.ok() ? change->wholeSum() : Result<uint64_t>(s);
    if (sum.ok()) change->setBackup(out.backup, change->info().size, *sum);
    else s = sum.status();
  }
  if (s.ok()) s = change->replacement().appendCopy(source->file(), 0, sourceRecords * kRecordSize);
  // With its backup, the entry names the records that went, came and changed.
  const bool wholeRegister = !out.backup.empty();
  if (!s.ok()) out.outcome = Outcome::NotDone(s);
  else out.outcome = wholeRegister ? change->commitReplace(std::nullopt, std::nullopt, itemsInto(*change)) : change->commitReplace();
  return out;
}

}  // namespace quorvan
