/*
 * Swaps a register's whole contents for the records of a file, within a change that already holds
 * the lock. The current rows are first streamed into a backup file, which then serves as the old
 * side when the changed items are worked out. Those items go into the change before the new
 * records are appended, and both content sums go to the commit. A failure at any step before it
 * returns without committing.
 */
#include "changes/database_replace.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "changes/database_register.h"
#include "changes/replacement_items.h"
#include "register/content_sum.h"
#include "register/data_file.h"

namespace quorvan {

DatabaseReplacement replaceAllInDatabase(DatabaseChange& change, FileSystem& fs, Operation op, const BackupPlace& place,
                                         const File& records, uint64_t newSize, uint64_t undoes) {
  DatabaseReplacement out;
  const auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  // The backup is the register before the change, as its rows are under
  // the lock; the entry's items are found by comparing it with the new
  // records, as data.txt's replacement compares the old file.
  ContentSum oldSum;
  Status read = Status::Ok();
  const auto fill = [&](const File& copy) {
    std::string block;
    uint64_t at = 0;
    // `at` moves on by the length of each block, so the blocks lie end to end in the copy.
    const auto flush = [&] {
      Status s = copy.writeAll(block.data(), block.size(), at);
      at += block.size();
      block.clear();
      return s;
    };
    read = forEachRecordIn(change, [&](uint64_t, const studentRecord& image) {
      const char* bytes = reinterpret_cast<const char*>(&image);
      oldSum.add(bytes, kRecordSize);
      block.append(bytes, kRecordSize);
      return block.size() >= kBlockBytes ? flush() : Status::Ok();
    });
    if (!read.ok()) return read;
    // Writes the remainder, which is shorter than a block, or nothing for an empty register.
    return flush();
  };
  Result<std::string> backup = writeBackupWith(fs, place, fill);
  if (!backup.ok()) return notDone(read.ok() ? backupFolderFailure(backup.status(), place) : read);
  out.backup = *backup;
  Result<File> old = openFile(fs, out.backup, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!old.ok()) return notDone(backupFolderFailure(old.status(), place));
  const uint64_t oldSize = change.records() * kRecordSize;

  Status s = change.beginReplaceAll(op, undoes, out.backup, oldSize, oldSum.value());
  if (s.ok())
    s = replacementItems(*old, oldSize, records, newSize,
                         [&](const ChangeItem& item) { return change.addReplacementItem(item); });
  // The new records, in blocks, in their order.
  ContentSum newSum;
  auto block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  for (uint64_t at = 0; s.ok() && at < newSize;) {
    // The last block is cut to what remains; a `newSize` of 0 skips the loop, so no record is
    // appended.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, newSize - at));
    size_t got = 0;
    s = records.readFull(block.get(), n, at, got);
    if (s.ok() && got < n)
      s = Status::Failure(ErrorKind::kConflict, "read the new records", "the new records were cut short meanwhile");
    for (size_t i = 0; s.ok() && i + kRecordSize <= n; i += kRecordSize) {
      studentRecord r{};
      std::memcpy(&r, block.get() + i, kRecordSize);
      s = change.appendNew(r);
    }
    // After a failed append this sum may cover records that did not go in, but the check below
    // returns before it is used.
    newSum.add(block.get(), n);
    at += n;
  }
  if (!s.ok()) return notDone(s);
  out.outcome = change.commitReplaceAll(oldSum.value(), newSum.value());
  return out;
}

}  // namespace quorvan
