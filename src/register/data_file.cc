#include "register/data_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "register/content_sum.h"
#include "register/fields.h"
#include "register/register_change.h"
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
  // Shows the records a cut left torn as they were before (from the history).
  void showAsBefore(const std::vector<TornRecord>& torn) {
    for (const TornRecord& t : torn) {
      const uint64_t at = (t.number - 1) * kRecordSize;
      if (at >= offset_ && at + kRecordSize <= offset_ + records_ * kRecordSize)
        std::memcpy(buf_.get() + (at - offset_), &t.before, kRecordSize);
    }
  }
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

Status notRegular() { return Status::Failure(ErrorKind::kInvalid, "open data.txt", std::string(kNotRegular)); }
// What O_NOFOLLOW's ELOOP means for the one name opened.
Status aSymbolicLink() {
  return Status::Failure(kindOfErrno(ELOOP), "open data.txt", "data.txt is a symbolic link");
}
Status lockedByAnother() {
  return Status::Failure(ErrorKind::kConflict, "lock data.txt", std::string(kLockedByAnother));
}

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
Result<OpenRegister> openForScan(FileSystem& fs) { return openRegisterForReading(fs); }

}  // namespace

Result<OpenRegister> OpenRegister::open(FileSystem& fs, RegisterUse use, bool create) {
  // A writer reads as well: the settling compares records.
  const int access = use == RegisterUse::kRead ? O_RDONLY : O_RDWR;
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
    reg.use = use;
    return reg;
  }
}

Result<OpenRegister> openRegisterForReading(FileSystem& fs) { return OpenRegister::open(fs, RegisterUse::kRead, false); }

Status checkNotRegistersOwn(FileSystem& fs, const FileInfo& info, std::string_view shown) {
  for (std::string_view own : {kDataFile, kScratchFile, kHistoryFile, kJournalFile}) {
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
  int waitedMs = 0;
  return waitForLock(reg.fileSystem(), reg.file, waitedMs);
}

Status appendRecord(FileSystem& fs, const studentRecord& record, std::string_view user) {
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kAppend, user, true);
  if (!change.ok()) return change.status();
  const Outcome out = change->appendOne(Operation::kAdd, recordImage(record));
  return out.durable() ? Status::Ok() : out.status();
}

Result<std::optional<uint64_t>> findRecord(FileSystem& fs, std::string_view name,
                                           studentRecord& c) {
  Result<OpenRegister> reg = openForScan(fs);
  if (!reg.ok()) return reg.status();
  if (!reg->file.isOpen()) return std::optional<uint64_t>();
  // A record a cut left torn is found as it was before; nothing is written.
  Result<HistorySettlement> seen = inspectHistory(*reg);
  const std::vector<TornRecord> torn = seen.ok() ? seen->torn : std::vector<TornRecord>();

  BlockReader reader(reg->file);
  for (;;) {
    Result<bool> more = reader.next();
    if (!more.ok()) return more.status();
    if (!*more) return std::optional<uint64_t>();
    reader.showAsBefore(torn);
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

Outcome changeRecord(FileSystem& fs, uint64_t index, const studentRecord& original,
                     const studentRecord& updated, std::string_view user, Operation op) {
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kChangeInPlace, user);
  if (!change.ok()) return Outcome::NotDone(change.status());
  if (!change->exists())
    return Outcome::NotDone(Status::Failure(ErrorKind::kConflict, "modify", std::string(kChangedMeanwhile)));
  const File& file = change->file();

  // The record is normally where it was read; a delete by another copy may
  // have moved it nearer the start.
  std::optional<uint64_t> at;
  studentRecord current{};
  size_t got = 0;
  Status s = file.readFull(&current, kRecordSize, index * kRecordSize, got);
  if (!s.ok()) return Outcome::NotDone(s);
  if (got == kRecordSize && std::memcmp(&current, &original, kRecordSize) == 0) {
    at = index * kRecordSize;
  } else {
    BlockReader reader(file);
    while (!at) {
      Result<bool> more = reader.next();
      if (!more.ok()) return Outcome::NotDone(more.status());
      if (!*more) break;
      for (size_t i = 0; i < reader.records() && !at; ++i)
        if (std::memcmp(reader.record(i), &original, kRecordSize) == 0)
          at = reader.offset() + i * kRecordSize;
    }
  }
  if (!at) return Outcome::NotDone(Status::Failure(ErrorKind::kConflict, "modify", std::string(kChangedMeanwhile)));
  const ChangeItem item{ItemKind::kChanged, *at / kRecordSize + 1, original, recordImage(updated)};
  return change->rewrite(op, {&item, 1});
}

Status rewriteRecord(FileSystem& fs, uint64_t index, const studentRecord& original,
                     const studentRecord& updated, std::string_view user, Operation op) {
  return changeRecord(fs, index, original, updated, user, op).status();
}

DeleteResult deleteRecords(FileSystem& fs, std::string_view name, studentRecord& c, std::string_view user) {
  auto cannotRead = [](Status s) { return DeleteResult{Outcome::NotDone(std::move(s)), true, 0, {}}; };
  auto notDeleted = [](Status s) { return DeleteResult{Outcome::NotDone(std::move(s)), false, 0, {}}; };

  RegisterChange::OpenStep failedAt = RegisterChange::OpenStep::kRegister;
  Result<RegisterChange> change = RegisterChange::open(fs, RegisterUse::kReplace, user, false, &failedAt);
  if (!change.ok()) {
    // Another program holding the register is no fault of data.txt, nor is
    // a history that cannot be written, or a torn record waiting.
    const Status& s = change.status();
    const bool notOfData = s.is(ErrorKind::kConflict) || failedAt == RegisterChange::OpenStep::kLog;
    return notOfData ? notDeleted(s) : cannotRead(s);
  }
  if (!change->exists()) return {};
  const File& from = change->file();

  // Until the first match nothing is written: the records before it are then
  // copied inside the kernel in one go. After it, kept runs are appended; the
  // replacement gathers short runs (every other record deleted) into few
  // writes, and writes a long run straight from the read block.
  uint64_t removed = 0;
  bool begun = false;
  // The content sums of the old file and of the new one, made as the scan
  // reads and writes them: the records before the first match are the same
  // bytes in both.
  ContentSum oldSum, newSum;
  auto keep = [&](const char* bytes, size_t n) {
    newSum.add(bytes, n);
    return change->replacement().append(bytes, n);
  };

  BlockReader reader(from);
  for (;;) {
    Result<bool> more = reader.next();
    if (!more.ok()) return cannotRead(more.status());
    if (!*more) break;
    size_t keepFrom = 0;  // first kept record of this block not yet written
    for (size_t i = 0; i < reader.records(); ++i) {
      if (!nameMatches(reader.record(i), name)) continue;
      Status s = Status::Ok();
      if (!begun) {
        s = change->beginReplace(Operation::kDelete);
        begun = s.ok();
        newSum = oldSum;
        newSum.add(reader.record(0), i * kRecordSize);
        if (s.ok()) s = change->replacement().appendCopy(from, 0, reader.offset() + i * kRecordSize);
      } else {
        s = keep(reader.record(keepFrom), (i - keepFrom) * kRecordSize);
      }
      if (s.ok()) {
        ChangeItem item{ItemKind::kRemoved, reader.offset() / kRecordSize + i + 1, {}, {}};
        copyInto(item.before, reader.record(i));
        s = change->add(item);
      }
      if (!s.ok()) return notDeleted(s);
      keepFrom = i + 1;
      ++removed;
    }
    if (begun) {
      Status s = keep(reader.record(keepFrom), (reader.records() - keepFrom) * kRecordSize);
      if (!s.ok()) return notDeleted(s);
    }
    oldSum.add(reader.record(0), reader.records() * kRecordSize);
    copyInto(c, reader.record(reader.records() - 1));
  }
  if (removed == 0) return {};
  // A partial tail is part of the old file, and goes with it.
  const uint64_t whole = reader.offset() + reader.records() * kRecordSize;
  std::optional<uint64_t> oldValue;
  if (whole == change->info().size) oldValue = oldSum.value();

  DeleteResult result{change->commitReplace(oldValue, newSum.value()), false, removed, {}};
  if (!result.outcome.made()) {
    result.removed = 0;
  } else {
    result.replaced = change->takeReplaced();
  }
  return result;
}

}  // namespace quorvan
