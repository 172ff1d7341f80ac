// The one way to change "data.txt", for every screen and command: a change
// opens the register saying what it will do, and then goes through one fixed
// order, whatever the change is:
//
//   1. take the register's lock (data.txt open for the change);
//   2. settle, under the lock, what a cut left behind: the history's newest
//      entry (history_log.h) and a journal.txt of the earlier format; refuse
//      while a torn record waits to be put back, or while history.txt is not
//      a history this program can append to;
//   3. write the change's entry to history.txt and sync it;
//   4. change data.txt and sync it (for a replacement: the new file written
//      and synced, then renamed over data.txt, then the folder synced);
//   5. mark the entry as made, and report one outcome.
//
// A change that fails before step 4 has touched data.txt leaves no entry; one
// that fails in step 4 puts data.txt back as it was and cuts its entry off,
// and what it cannot put back is left for the next settling, which decides it
// from the entry and what data.txt holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"
#include "register/content_sum.h"
#include "register/data_file.h"
#include "register/history_format.h"
#include "register/history_log.h"
#include "register/register_replacement.h"

namespace quorvan {

// The new register of a replacement, written and synced: read through
// `written`, `size` bytes long.
using WrittenReplacement = std::function<Status(const File& written, uint64_t size)>;

class RegisterChange final {
 public:
  // Opens and locks "data.txt" for `use` (not kRead: readers use
  // openRegisterForReading), settles what a cut left, and refuses while
  // nothing may be written (see above). With `create`, a missing data.txt
  // is made (empty, mode 0600); it goes again if the change comes to nothing.
  // On failure, `failedAt` (when given) says whether data.txt itself could
  // not be opened or the log's settling refused.
  enum class OpenStep { kRegister, kLog };
  // A folder whose database.conf says the register is kept in a database
  // takes no change (kConflict): the check is made under data.txt's lock, so
  // a move into the database, which holds that lock, cannot come between it
  // and the change.
  static Result<RegisterChange> open(FileSystem& fs, RegisterUse use, std::string_view user, bool create = false,
                                     OpenStep* failedAt = nullptr);
  // The move into the database's own, for a replacement: the folder must
  // hold database.conf once the lock is taken (kConflict if it went meanwhile).
  static Result<RegisterChange> openForMove(FileSystem& fs, std::string_view user);

  RegisterChange(RegisterChange&&) = default;
  ~RegisterChange();

  const OpenRegister& reg() const { return *reg_; }
  FileSystem& fileSystem() const { return reg_->fileSystem(); }
  const File& file() const { return reg_->file; }
  const FileInfo& info() const { return reg_->info; }
  bool exists() const { return reg_->file.isOpen(); }
  // The number of the change made by recordOnly() or commitReplace().
  uint64_t changeNumber() const { return number_; }
  // What the settling found, for those who tell of it.
  const HistorySettlement& settlement() const { return settlement_; }

  // In place (RegisterUse::kChangeInPlace): writes each item's `after` over
  // its record (`number` from 1, `before` the record as it is now), recorded
  // as `op` (undoing change `undoes`, if not 0). Two syncs: the entry's, the
  // records'. Not done when nothing changed; not durable when the records
  // could not be put back after a failure (the next settling decides).
  Outcome rewrite(Operation op, std::span<const ChangeItem> items, uint64_t undoes = 0);

  // Appending (RegisterUse::kAppend): one record, its image known before it
  // is written (an add): after the last whole record, a damaged partial tail
  // cut off first.
  Outcome appendOne(Operation op, const studentRecord& image);
  // Appending many (an import): begin, append their bytes, finish. The entry
  // holds the old size and the record before it; the mark (synced) holds the
  // content sum of what was appended.
  Status beginAppend(Operation op);
  Status append(const char* bytes, size_t n);
  Outcome finishAppend();
  // Cuts data.txt back to the records it had (the change comes to nothing).
  void abandonAppend();
  uint64_t appendedRecords() const { return appended_ / kRecordSize; }
  uint64_t appendStartRecord() const { return appendAt_ / kRecordSize; }

  // Cutting the last records off (RegisterUse::kChangeInPlace): data.txt
  // keeps `keep` records; the entry holds every record cut off.
  Outcome truncate(Operation op, uint64_t keep, uint64_t undoes = 0);

  // A change that leaves data.txt as it is (a forget whose students are
  // only in the history and the backups): its entry, synced and marked, with
  // no item. Any use.
  Outcome recordOnly(Operation op);

  // Replacing (RegisterUse::kReplace, or kChangeInPlace for an undo): begin (data.txt must be replaceable:
  // no other hard links, writable), write the new register into
  // replacement(), add the entry's items as they are met, then commit.
  Status beginReplace(Operation op, uint64_t undoes = 0);
  // Whether beginReplace() would take data.txt: no other hard links, and
  // writable (a change that must not begin what it could not end asks first).
  Status checkReplaceable() const;
  FileReplacement& replacement() { return *replacement_; }
  // The backup of the register replaced; REQUIRES: before add().
  void setBackup(std::string name, uint64_t size, uint64_t sum);
  Status add(const ChangeItem& item);
  // `oldSum` and `newSum`: the content sums of the old data.txt (its whole
  // size when the change was opened) and of what was written to the
  // replacement, when the caller made them as it read and wrote; any not
  // given is read here.
  // `compare`, when given, is called once the new register is written and
  // synced, before the entry is finished: it may add() the items it finds
  // by comparing the old data.txt with the new one.
  Outcome commitReplace(std::optional<uint64_t> oldSum = std::nullopt, std::optional<uint64_t> newSum = std::nullopt,
                        const WrittenReplacement& compare = {});
  // The old data.txt, still open after a replacement: closing it frees its
  // space, which takes a moment on a large register.
  File takeReplaced() { return std::move(reg_->file); }

  // The content sum of the whole of data.txt as it is (a backup's, before
  // a replacement).
  Result<uint64_t> wholeSum() const;

 private:
  enum class Kept { kInFolder, kMovingOut };
  static Result<RegisterChange> openKept(FileSystem& fs, RegisterUse use, std::string_view user, bool create,
                                         OpenStep* failedAt, Kept kept);
  RegisterChange(std::unique_ptr<OpenRegister> reg, std::string user, RegisterUse use)
      : reg_(std::move(reg)), user_(std::move(user)), use_(use) {}
  ChangeHead headFor(Operation op, Applied applied, uint64_t undoes) const;
  Status flushAppend();

  std::unique_ptr<OpenRegister> reg_;
  std::string user_;
  RegisterUse use_;
  HistorySettlement settlement_;
  std::unique_ptr<ChangeRecording> recording_;
  std::unique_ptr<RegisterReplacement> replacement_;
  uint64_t appendAt_ = 0;
  uint64_t appended_ = 0;
  bool appending_ = false;
  ContentSum appendSum_;
  std::string appendBuf_;  // appended bytes gathered into large writes
  mutable std::optional<uint64_t> wholeSum_;
  bool made_ = false;
  uint64_t number_ = 0;
};

}  // namespace quorvan
