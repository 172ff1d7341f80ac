/*
 * Copies a snapshot's records into a new backup one block at a time, so the buffer stays the same
 * size however large the register is.
 */
#include "changes/database_backup.h"

#include <algorithm>
#include <memory>

#include "register/data_file.h"

namespace quorvan {

Result<std::string> backupDatabaseRegister(FileSystem& fs, DatabaseSnapshot& snapshot, const BackupPlace& place) {
  // Kept outside the lambda so that, after writeBackupWith fails, a failed read is returned as it
  // is and not blamed on the backup folder.
  Status read = Status::Ok();
  const auto fill = [&](const File& copy) {
    auto block = std::make_unique_for_overwrite<char[]>(kBlockRecords * kRecordSize);
    const uint64_t records = snapshot.records();
    for (uint64_t first = 0; first < records; first += kBlockRecords) {
      // The last block may be short: with kBlockRecords + 1 records, the second pass copies one.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockRecords, records - first));
      read = snapshot.readRecords(first, n, block.get());
      if (!read.ok()) return read;
      Status s = copy.writeAll(block.get(), n * kRecordSize, first * kRecordSize);
      if (!s.ok()) return s;
    }
    return Status::Ok();
  };
  Result<std::string> name = writeBackupWith(fs, place, fill);
  if (!name.ok() && !read.ok()) return read;
  if (!name.ok()) return backupFolderFailure(name.status(), place);
  return name;
}

}  // namespace quorvan
