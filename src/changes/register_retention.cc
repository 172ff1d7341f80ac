#include "changes/register_retention.h"

#include <fcntl.h>

#include <algorithm>
#include <set>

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
  Result<std::vector<std::string>> names = fs.listFolder(folder);
  if (!names.ok()) {
    if (names.status().isNotFound()) return out;
    return stop(Status(names.status()).about(folder));
  }
  // The backups the kept changes name stay for their undo.
  std::set<std::string> named;
  Result<File> history = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (history.ok()) {
    Result<FileInfo> info = history->stat();
    if (!info.ok()) return stop(info.status());
    const Status heads = forEachHead(readerOf(*history), info->size, [&](const ChangeHead& h) {
      if (!h.backup.empty()) named.insert(h.backup);
      return Status::Ok();
    });
    if (!heads.ok()) return stop(heads);
  } else if (!history.status().isNotFound()) {
    return stop(history.status());
  }
  std::sort(names->begin(), names->end());
  for (const std::string& n : *names) {
    const std::optional<int64_t> made = backupTime(n);
    const std::string name = folder + "/" + n;
    if (!made || *made >= time || named.contains(name)) continue;
    Result<FileInfo> info = fs.lstat(name);
    if (!info.ok()) return stop(info.status());
    if (info->type != FileType::kRegular || !checkOwnFile(name, *info).ok()) continue;
    Status s = fs.remove(name);
    if (!s.ok()) return stop(s);
    out.removedBackups.push_back(name);
  }
  if (!out.removedBackups.empty()) {
    Status s = syncFolder(fs, folder);
    if (!s.ok()) return stop(s);
  }
  return out;
}

}  // namespace quorvan
