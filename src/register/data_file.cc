#include "register/data_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "register/fields.h"
#include "register/history_log.h"
#include "register/register_replacement.h"
#include "register/trusted_files.h"

namespace quorvan {

namespace {

constexpr std::string_view kChangedMeanwhile = "the record was changed or deleted meanwhile";

// Reads the whole records of an open data file, one block at a time.
class BlockReader final {
 public:
  // The buffer is filled by reads before it is looked at: no need to zero it.
  explicit BlockReader(const File& file)
      : file_(file), buf_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {}

  // Fills the next block. Returns false at the end; a partial tail is never
  // part of a block.
  Result<bool> next() {
    if (done_) return false;
    offset_ += static_cast<uint64_t>(records_) * kRecordSize;
    size_t got = 0;
    Status s = file_.readFull(buf_.get(), kBlockBytes, offset_, got);
    if (!s.ok()) return s;
    records_ = got / kRecordSize;
    done_ = got < kBlockBytes;
    return records_ > 0;
  }

  size_t records() const { return records_; }
  const char* record(size_t i) const { return buf_.get() + i * kRecordSize; }
  // File offset of the block's first record.
  uint64_t offset() const { return offset_; }

 private:
  const File& file_;
  std::unique_ptr<char[]> buf_;
  uint64_t offset_ = 0;
  size_t records_ = 0;
  bool done_ = false;
};

void copyInto(studentRecord& c, const char* bytes) { std::memcpy(&c, bytes, kRecordSize); }

constexpr int kLockWaitMs = 10'000;
constexpr int kLockPollMs = 50;
constexpr std::string_view kLockedByAnother = "the register is locked by another program";
constexpr std::string_view kNotRegular = "data.txt is not a regular file";

Status notRegular() { return Status::Failure("open data.txt", std::string(kNotRegular)); }
// What O_NOFOLLOW's ELOOP means for the one name opened.
Status aSymbolicLink() { return Status::Failure("open data.txt", "data.txt is a symbolic link", ELOOP); }
Status lockedByAnother() { return Status::Failure("lock data.txt", std::string(kLockedByAnother), EWOULDBLOCK); }

// Waits for the lock, polling on the clock; `waitedMs` counts across retries.
Status waitForLock(FileSystem& fs, const File& file, int& waitedMs) {
  for (;;) {
    Result<bool> got = file.tryLock();
    if (!got.ok()) return got.status();
    if (*got) return Status::Ok();
    if (waitedMs >= kLockWaitMs) return lockedByAnother();
    fs.clock().sleepFor(kLockPollMs);
    waitedMs += kLockPollMs;
  }
}

// Locks the open "data.txt" and looks at it under the lock. Returns what it
// is, or nothing when the name no longer stands for it: a rename (another
// copy's delete) or a removal came while we waited, and the lock is on a file
// nobody uses.
Result<std::optional<FileInfo>> lockAndCheck(FileSystem& fs, const File& file, int& waitedMs) {
  Status s = waitForLock(fs, file, waitedMs);
  if (!s.ok()) return s;
  Result<FileInfo> info = file.stat();
  if (!info.ok()) return info.status();
  if (info->type == FileType::kDirectory) return Status::FromErrno("read data.txt", EISDIR);
  if (info->type != FileType::kRegular) return notRegular();
  Result<FileInfo> named = fs.lstat(kDataFile);
  if (!named.ok() && !named.status().isNotFound()) return named.status();
  if (!named.ok() || named->device != info->device || named->inode != info->inode)
    return std::optional<FileInfo>();
  return std::optional<FileInfo>(*info);
}

// Opens "data.txt" for a scan; a missing file is an access without a file.
Result<OpenRegister> openForScan(FileSystem& fs) { return openRegister(fs, O_RDONLY, false); }

// Opening the name for writing is refused for a register its owner made
// read-only; add and modify refuse such a file, and a replacement does too.
Status checkWritable(FileSystem& fs) {
  Result<File> f = openFile(fs, kDataFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  return f.status();
}

}  // namespace

Result<OpenRegister> openRegister(FileSystem& fs, int access, bool create) {
  // Nothing another user could have put there or could change is used.
  Status trusted = checkRegisterFolder(fs);
  if (!trusted.ok()) return trusted;
  // Never follow a link, never wait on a FIFO or a device's open.
  const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  int waitedMs = 0;
  int replaced = 0;
  for (;;) {
    OpenRegister reg(fs);
    Result<File> f = openFile(fs, kDataFile, flags);
    if (!f.ok() && f.status().isNotFound() && create) {
      // The register holds personal data: only its owner may read it.
      f = openFile(fs, kDataFile, flags | O_CREAT | O_EXCL, kNewRegisterMode);
      if (!f.ok() && f.status().code() == EEXIST) continue;  // made by another meanwhile
      reg.created = f.ok();
    }
    if (!f.ok()) {
      if (f.status().isNotFound()) return reg;
      // A socket, or a FIFO that nobody reads, cannot be opened at all.
      if (f.status().code() == ENXIO) return notRegular();
      if (f.status().code() == ELOOP) return aSymbolicLink();
      return f.status();
    }
    reg.file = std::move(*f);
    const int before = waitedMs;
    Result<std::optional<FileInfo>> checked = lockAndCheck(fs, reg.file, waitedMs);
    if (!checked.ok()) {
      // Nobody else had the file this access made: it goes again.
      if (reg.created && waitedMs == before) fs.remove(kDataFile);
      return checked.status();
    }
    if (!checked->has_value()) {
      // The name was replaced meanwhile: try the new file at once, but a
      // name replaced again and again is waited for as a held lock is, and
      // given up on after the same time.
      if (replaced++ > 0) {
        if (waitedMs >= kLockWaitMs) return lockedByAnother();
        fs.clock().sleepFor(kLockPollMs);
        waitedMs += kLockPollMs;
      }
      continue;
    }
    const FileInfo& info = **checked;
    // The file this access holds, whatever the name stood for a moment ago.
    if (Status own = checkOwnFile(kDataFile, info); !own.ok()) return own;
    reg.info = info;
    // Another copy may have written to the file made here before it was locked.
    reg.created = reg.created && info.size == 0;
    // Whatever every access must do first, under the lock and before any
    // record is read, belongs here.
    Result<JournalRecovery> journal = recoverModifyJournal(reg);
    if (!journal.ok()) {
      if (reg.created) fs.remove(kDataFile);
      return journal.status();
    }
    // A torn record that could not be put back, or a journal that could not
    // be read, leaves the register readable; nothing is written on top.
    if (journal->blocksWriting() && access != O_RDONLY) {
      if (reg.created) fs.remove(kDataFile);
      return Status::Failure("settle journal.txt", journal->description());
    }
    reg.journal = *journal;
    return reg;
  }
}

Status checkNotRegistersOwn(FileSystem& fs, const FileInfo& info, std::string_view shown) {
  for (std::string_view own : {kDataFile, kScratchFile, kJournalFile}) {
    Result<FileInfo> named = fs.lstat(own);
    if (!named.ok()) {
      if (named.status().isNotFound()) continue;
      return named.status();
    }
    if (named->device == info.device && named->inode == info.inode)
      return Status::Failure("read from " + std::string(own), std::string(shown) + " is the register's own " + std::string(own));
  }
  return Status::Ok();
}

Status releaseRegisterLock(OpenRegister& reg) { return reg.file.unlock(); }

Status relockRegister(OpenRegister& reg) {
  FileSystem& fs = reg.fileSystem();
  int waitedMs = 0;
  Status s = waitForLock(fs, reg.file, waitedMs);
  if (!s.ok()) return s;
  Result<FileInfo> named = fs.lstat(kDataFile);
  if (!named.ok() && !named.status().isNotFound()) return named.status();
  if (!named.ok() || named->device != reg.info.device || named->inode != reg.info.inode) return Status::Ok();
  Result<JournalRecovery> journal = recoverModifyJournal(reg);
  return journal.status();
}

Status appendRecord(FileSystem& fs, const studentRecord& record, std::string_view user) {
  // Read as well as written: the settling of a journal or of the history
  // compares records.
  Result<OpenRegister> reg = openRegister(fs, O_RDWR, true);
  if (!reg.ok()) return reg.status();
  File& file = reg->file;

  // The record starts on a boundary. A damaged partial tail is cut off and
  // synced first: a record written half over it and half past it could be
  // torn by a power cut into one whole-sized record of mixed bytes, where a
  // record written past the end only ever leaves a shorter tail.
  const uint64_t at = reg->info.size - reg->info.size % kRecordSize;
  const studentRecord image = recordImage(record);

  // The add is in the history before it is in data.txt.
  ChangeRecording history(*reg);
  ChangeHead head = newChangeHead(*reg, Operation::kAdd, Applied::kAppended, user);
  head.before.exists = !reg->created;
  head.before.size = at;
  DataIdentity after = identityOf(*reg);
  after.size = at + kRecordSize;
  Status s = history.begin(head);
  if (s.ok()) s = history.add({ItemKind::kInserted, at / kRecordSize + 1, {}, image});
  if (s.ok()) s = history.commit(after);

  if (s.ok() && at != reg->info.size) {
    s = file.truncate(at);
    if (s.ok()) s = file.sync();
  }
  if (s.ok()) s = file.writeAll(&image, kRecordSize, at);
  if (s.ok()) s = file.sync();
  // A new file's name is durable only once its folder is synced.
  if (s.ok() && reg->created) s = syncFolder(fs);
  if (s.ok()) {
    history.keep();
    return s;
  }

  // Put the register back to its whole records, as they were, and the
  // history with it.
  if (reg->created) {
    fs.remove(kDataFile);
  } else if (file.truncate(at).ok()) {
    file.sync();
  }
  history.abandon();
  return s;
}

Result<std::optional<uint64_t>> findRecord(FileSystem& fs, std::string_view name,
                                           studentRecord& c) {
  Result<OpenRegister> reg = openForScan(fs);
  if (!reg.ok()) return reg.status();
  if (!reg->file.isOpen()) return std::optional<uint64_t>();

  BlockReader reader(reg->file);
  for (;;) {
    Result<bool> more = reader.next();
    if (!more.ok()) return more.status();
    if (!*more) return std::optional<uint64_t>();
    for (size_t i = 0; i < reader.records(); ++i) {
      if (nameMatches(reader.record(i), name)) {
        copyInto(c, reader.record(i));
        return std::optional<uint64_t>(reader.offset() / kRecordSize + i);
      }
    }
    // A record-by-record scan leaves the last record read in `c`.
    copyInto(c, reader.record(reader.records() - 1));
  }
}

Status rewriteRecord(FileSystem& fs, uint64_t index, const studentRecord& original,
                     const studentRecord& updated, std::string_view user, Operation op) {
  Result<OpenRegister> reg = openRegister(fs, O_RDWR, false);
  if (!reg.ok()) return reg.status();
  if (!reg->file.isOpen()) return Status::Failure("modify", std::string(kChangedMeanwhile));
  const File& file = reg->file;

  // The record is normally where it was read; a delete by another copy may
  // have moved it nearer the start.
  std::optional<uint64_t> at;
  studentRecord current{};
  size_t got = 0;
  Status s = file.readFull(&current, kRecordSize, index * kRecordSize, got);
  if (!s.ok()) return s;
  if (got == kRecordSize && std::memcmp(&current, &original, kRecordSize) == 0) {
    at = index * kRecordSize;
  } else {
    BlockReader reader(file);
    while (!at) {
      Result<bool> more = reader.next();
      if (!more.ok()) return more.status();
      if (!*more) break;
      for (size_t i = 0; i < reader.records() && !at; ++i)
        if (std::memcmp(reader.record(i), &original, kRecordSize) == 0)
          at = reader.offset() + i * kRecordSize;
    }
  }
  if (!at) return Status::Failure("modify", std::string(kChangedMeanwhile));

  // The journal and its name are durable before the record is touched, and
  // the record is synced before the journal goes.
  ModifyJournal journal{reg->info.device, reg->info.inode, reg->info.size, *at, original, recordImage(updated)};
  s = writeModifyJournal(*reg, journal);
  if (!s.ok()) return s;
  // The change is in the history before the record is touched; a modify
  // that changes no byte changes nothing, and is not a change.
  ChangeRecording history(*reg);
  if (std::memcmp(&journal.oldImage, &journal.newImage, kRecordSize) != 0) {
    s = history.begin(newChangeHead(*reg, op, Applied::kInPlace, user));
    if (s.ok()) s = history.add({ItemKind::kChanged, *at / kRecordSize + 1, original, journal.newImage});
    if (s.ok()) s = history.commit(identityOf(*reg));
    if (!s.ok()) {
      history.abandon();
      removeModifyJournal(*reg);
      return s;
    }
  }
  s = file.writeAll(&journal.newImage, kRecordSize, *at);
  if (s.ok()) s = file.sync();
  if (!s.ok()) {
    // Put the old image back; while the journal and the entry stay, the
    // next access finishes the job if this fails too.
    if (file.writeAll(&original, kRecordSize, *at).ok() && file.sync().ok()) {
      history.abandon();
      removeModifyJournal(*reg);
    } else {
      history.keep();
    }
    return s;
  }
  history.keep();
  // The new record is durable; the journal's removal needs no sync of its own.
  // So the record is saved even when the removal fails: the journal left is
  // settled harmlessly by the next access, and the screen must not say "not
  // saved" of a saved record.
  static_cast<void>(dropModifyJournal(*reg));
  return Status::Ok();
}

Status checkReplaceable(FileSystem& fs, const FileInfo& info) {
  // Other names of the file would go on showing the old records.
  if (info.links > 1) return Status::Failure("replace data.txt", "data.txt has other hard links");
  return checkWritable(fs);
}

DeleteResult deleteRecords(FileSystem& fs, std::string_view name, studentRecord& c, std::string_view user) {
  auto cannotRead = [](Status s) { return DeleteResult{Outcome::NotDone(std::move(s)), true, 0, {}}; };
  auto notDeleted = [](Status s) { return DeleteResult{Outcome::NotDone(std::move(s)), false, 0, {}}; };

  Result<OpenRegister> reg = openForScan(fs);
  if (!reg.ok()) {
    // Another program holding the register is no fault of data.txt.
    const bool locked = reg.status().code() == EWOULDBLOCK;
    return locked ? notDeleted(reg.status()) : cannotRead(reg.status());
  }
  if (!reg->file.isOpen()) return {};
  const File& from = reg->file;

  // Until the first match nothing is written: the records before it are then
  // copied inside the kernel in one go. After it, kept runs are appended; the
  // replacement gathers short runs (every other record deleted) into few
  // writes, and writes a long run straight from the read block.
  RegisterReplacement temp(*reg);
  uint64_t removed = 0;
  // The removed records go to the history as they are met.
  ChangeRecording history(*reg);

  BlockReader reader(from);
  for (;;) {
    Result<bool> more = reader.next();
    if (!more.ok()) return cannotRead(more.status());
    if (!*more) break;
    size_t keepFrom = 0;  // first kept record of this block not yet written
    for (size_t i = 0; i < reader.records(); ++i) {
      if (!nameMatches(reader.record(i), name)) continue;
      Status s = Status::Ok();
      if (!temp.isOpen()) {
        s = checkReplaceable(fs, reg->info);
        if (s.ok()) s = temp.create(reg->info.mode, &reg->info);
        if (s.ok()) s = history.begin(newChangeHead(*reg, Operation::kDelete, Applied::kReplaced, user));
        if (s.ok()) s = temp.appendCopy(from, 0, reader.offset() + i * kRecordSize);
      } else {
        s = temp.append(reader.record(keepFrom), (i - keepFrom) * kRecordSize);
      }
      if (s.ok()) {
        ChangeItem item{ItemKind::kRemoved, reader.offset() / kRecordSize + i + 1, {}, {}};
        copyInto(item.before, reader.record(i));
        s = history.add(item);
      }
      if (!s.ok()) return notDeleted(s);
      keepFrom = i + 1;
      ++removed;
    }
    if (temp.isOpen()) {
      Status s = temp.append(reader.record(keepFrom), (reader.records() - keepFrom) * kRecordSize);
      if (!s.ok()) return notDeleted(s);
    }
    copyInto(c, reader.record(reader.records() - 1));
  }
  if (removed == 0) return {};

  // The new register is written and synced, then the change is recorded,
  // and the rename makes it.
  Result<FileInfo> made = temp.prepare();
  if (!made.ok()) return notDeleted(made.status());
  Status s = history.commit({true, made->device, made->inode, made->size});
  if (!s.ok()) return notDeleted(s);
  DeleteResult result{temp.commit(), false, removed, {}};
  if (!result.outcome.made()) {
    result.removed = 0;
  } else {
    history.keep();
    result.replaced = std::move(reg->file);
  }
  return result;
}

}  // namespace quorvan
