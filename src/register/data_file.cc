#include "register/data_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "register/fields.h"

namespace quorvan {

namespace {

// 2620 records: a read of 512 KiB. Scans keep pace with a plain 1 MiB read
// loop at this size (see bench/), and memory stays modest.
constexpr size_t kBlockRecords = 2620;
constexpr size_t kBlockBytes = kBlockRecords * kRecordSize;

constexpr std::string_view kChangedMeanwhile = "the record was changed or deleted meanwhile";

// Reads the whole records of an open data file, one block at a time.
class BlockReader final {
 public:
  // The buffer is filled by reads before it is looked at: no need to zero it.
  BlockReader(FileSystem& fs, int fd)
      : fs_(fs), fd_(fd), buf_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {}

  // Fills the next block. Returns false at the end; a partial tail is never
  // part of a block.
  Result<bool> next() {
    if (done_) return false;
    offset_ += static_cast<uint64_t>(records_) * kRecordSize;
    size_t got = 0;
    Status s = readFull(fs_, fd_, buf_.get(), kBlockBytes, offset_, got);
    if (!s.ok()) return s;
    records_ = got / kRecordSize;
    done_ = got < kBlockBytes;
    return records_ > 0;
  }

  size_t records() const { return records_; }
  const char* record(size_t i) const { return buf_.get() + i * kRecordSize; }
  // File offset of the block's first record.
  uint64_t offset() const { return offset_; }
  // Offset just past the last whole record read so far.
  uint64_t end() const { return offset_ + static_cast<uint64_t>(records_) * kRecordSize; }

 private:
  FileSystem& fs_;
  int fd_;
  std::unique_ptr<char[]> buf_;
  uint64_t offset_ = 0;
  size_t records_ = 0;
  bool done_ = false;
};

void copyInto(studentRecord& c, const char* bytes) { std::memcpy(&c, bytes, kRecordSize); }

// Opens "data.txt" for reading; a missing file is reported as an empty result.
Result<std::optional<File>> openForScan(FileSystem& fs, int flags) {
  Result<File> f = openFile(fs, kDataFile, flags);
  if (f.ok()) return std::optional<File>(std::move(*f));
  if (f.status().code() == ENOENT) return std::optional<File>();
  return f.status();
}

}  // namespace

Result<File> lockRegister(FileSystem& fs, JournalRecovery* recovered) {
  Result<File> folder = openFile(fs, kFolder, O_RDONLY | O_DIRECTORY);
  if (!folder.ok()) return folder.status();
  Status s = fs.lock(folder->fd());
  if (!s.ok()) return s;
  Result<JournalRecovery> journal = recoverModifyJournal(fs, folder->fd());
  if (!journal.ok()) return journal.status();
  if (recovered) *recovered = *journal;
  return std::move(*folder);
}

Status appendRecord(FileSystem& fs, const studentRecord& record) {
  Result<File> lock = lockRegister(fs);
  if (!lock.ok()) return lock.status();

  bool created = false;
  Result<File> file = openFile(fs, kDataFile, O_WRONLY);
  if (!file.ok() && file.status().code() == ENOENT) {
    // The register holds personal data: only its owner may read it.
    file = openFile(fs, kDataFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
    created = file.ok();
  }
  if (!file.ok()) return file.status();

  Result<FileInfo> info = fs.fstat(file->fd());
  Status s = info.status();
  uint64_t at = 0;
  if (s.ok()) {
    // The record starts on a boundary. A damaged partial tail is cut off and
    // synced first: a record written half over it and half past it could be
    // torn by a power cut into one whole-sized record of mixed bytes, where a
    // record written past the end only ever leaves a shorter tail.
    at = info->size - info->size % kRecordSize;
    if (at != info->size) {
      s = fs.ftruncate(file->fd(), at);
      if (s.ok()) s = fs.fsync(file->fd());
    }
    const studentRecord image = recordImage(record);
    if (s.ok()) s = writeAll(fs, file->fd(), &image, kRecordSize, at);
  }
  if (s.ok()) s = fs.fsync(file->fd());
  // A new file's name is durable only once its folder is synced.
  if (s.ok() && created) s = fs.fsync(lock->fd());
  if (s.ok()) return s;

  // Put the register back to its whole records, as they were.
  if (created) {
    file->reset();
    fs.remove(kDataFile);
  } else if (info.ok() && fs.ftruncate(file->fd(), at).ok()) {
    fs.fsync(file->fd());
  }
  return s;
}

Result<std::optional<uint64_t>> findRecord(FileSystem& fs, std::string_view name,
                                           studentRecord& c) {
  Result<File> lock = lockRegister(fs);
  if (!lock.ok()) return lock.status();
  Result<std::optional<File>> fpt = openForScan(fs, O_RDONLY);
  if (!fpt.ok()) return fpt.status();
  if (!fpt->has_value()) return std::optional<uint64_t>();

  BlockReader reader(fs, (*fpt)->fd());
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
                     const studentRecord& updated) {
  Result<File> lock = lockRegister(fs);
  if (!lock.ok()) return lock.status();
  Result<File> file = openFile(fs, kDataFile, O_RDWR);
  if (!file.ok()) {
    if (file.status().code() == ENOENT) return Status::Failure("modify", std::string(kChangedMeanwhile));
    return file.status();
  }
  const int fd = file->fd();

  // The record is normally where it was read; a delete by another copy may
  // have moved it nearer the start.
  std::optional<uint64_t> at;
  studentRecord current{};
  size_t got = 0;
  Status s = readFull(fs, fd, &current, kRecordSize, index * kRecordSize, got);
  if (!s.ok()) return s;
  if (got == kRecordSize && std::memcmp(&current, &original, kRecordSize) == 0) {
    at = index * kRecordSize;
  } else {
    BlockReader reader(fs, fd);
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
  ModifyJournal journal{*at, original, recordImage(updated)};
  s = writeModifyJournal(fs, lock->fd(), journal);
  if (!s.ok()) return s;
  s = writeAll(fs, fd, &journal.newImage, kRecordSize, *at);
  if (s.ok()) s = fs.fsync(fd);
  if (!s.ok()) {
    // Put the old image back; while the journal stays, the next access
    // finishes the job if this fails too.
    if (writeAll(fs, fd, &original, kRecordSize, *at).ok() && fs.fsync(fd).ok())
      removeModifyJournal(fs, lock->fd());
    return s;
  }
  // The new record is durable. The removal of the journal needs no sync of
  // its own: a journal a cut brings back holds the new record as its new
  // image, so the next access finds the record whole and only removes it; and
  // nothing rewrites a record before the folder is synced again (a journal, a
  // rename), which makes the removal final.
  return fs.remove(kScratchFile);
}

namespace {

// "temp.txt" while a delete or an import writes it: removed again unless it
// was renamed into place.
class ScratchFile final {
 public:
  explicit ScratchFile(FileSystem& fs) : fs_(fs) {}
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() {
    file_.reset();
    if (created_) fs_.remove(kScratchFile);
  }

  // A leftover of an interrupted run is removed first, so the file is
  // always our own fresh one, with the data file's mode.
  Status create(mode_t mode) {
    Status gone = fs_.remove(kScratchFile);
    if (!gone.ok() && gone.code() != ENOENT) return gone;
    Result<File> f = openFile(fs_, kScratchFile, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (!f.ok()) return f.status();
    file_ = std::move(*f);
    created_ = true;
    return fs_.fchmod(file_.fd(), mode);
  }
  bool isOpen() const { return file_.isOpen(); }
  int fd() const { return file_.fd(); }
  void close() { file_.reset(); }
  void renamed() { created_ = false; }

 private:
  FileSystem& fs_;
  File file_;
  bool created_ = false;
};

// The kept records on their way to "temp.txt", gathered into large writes.
class OutputBuffer final {
 public:
  explicit OutputBuffer(FileSystem& fs) : fs_(fs) {}

  // Writing starts at `offset` of `fd`.
  void start(int fd, uint64_t offset) {
    fd_ = fd;
    offset_ = offset;
    buf_ = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  }

  Status add(const char* bytes, size_t n) {
    if (n >= kBlockBytes / 2) {  // large enough to write as it stands
      Status s = flush();
      if (s.ok()) s = writeAll(fs_, fd_, bytes, n, offset_);
      offset_ += n;
      return s;
    }
    if (used_ + n > kBlockBytes) {
      Status s = flush();
      if (!s.ok()) return s;
    }
    std::memcpy(buf_.get() + used_, bytes, n);
    used_ += n;
    return Status::Ok();
  }

  Status flush() {
    if (used_ == 0) return Status::Ok();
    Status s = writeAll(fs_, fd_, buf_.get(), used_, offset_);
    offset_ += used_;
    used_ = 0;
    return s;
  }

 private:
  FileSystem& fs_;
  int fd_ = -1;
  uint64_t offset_ = 0;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
};

}  // namespace

DeleteResult deleteRecords(FileSystem& fs, std::string_view name, studentRecord& c) {
  auto cannotRead = [](Status s) { return DeleteResult{std::move(s), true, 0}; };
  auto notDeleted = [](Status s) { return DeleteResult{std::move(s), false, 0}; };

  Result<File> lock = lockRegister(fs);
  if (!lock.ok()) return cannotRead(lock.status());
  Result<std::optional<File>> data = openForScan(fs, O_RDONLY);
  if (!data.ok()) return cannotRead(data.status());
  if (!data->has_value()) return {};
  const int from = (*data)->fd();

  Result<FileInfo> info = fs.fstat(from);
  if (!info.ok()) return cannotRead(info.status());

  // Until the first match nothing is written: the records before it are then
  // copied inside the kernel in one go. After it, kept runs go out through a
  // buffer, so short runs (every other record deleted) cost few writes, and a
  // long run is written straight from the read block.
  ScratchFile temp(fs);
  OutputBuffer out(fs);
  uint64_t removed = 0;

  BlockReader reader(fs, from);
  for (;;) {
    Result<bool> more = reader.next();
    if (!more.ok()) return cannotRead(more.status());
    if (!*more) break;
    size_t keepFrom = 0;  // first kept record of this block not yet written
    for (size_t i = 0; i < reader.records(); ++i) {
      if (!nameMatches(reader.record(i), name)) continue;
      Status s = Status::Ok();
      if (!temp.isOpen()) {
        // The rename would replace a register its owner made read-only; add
        // and modify refuse such a file, and so does delete.
        Result<File> writable = openFile(fs, kDataFile, O_WRONLY);
        if (!writable.ok()) return notDeleted(writable.status());
        const uint64_t prefix = reader.offset() + i * kRecordSize;
        s = temp.create(info->mode);
        if (s.ok()) s = copyAll(fs, from, 0, temp.fd(), 0, prefix);
        if (s.ok()) out.start(temp.fd(), prefix);
      } else {
        s = out.add(reader.record(keepFrom), (i - keepFrom) * kRecordSize);
      }
      if (!s.ok()) return notDeleted(s);
      keepFrom = i + 1;
      ++removed;
    }
    if (temp.isOpen()) {
      Status s = out.add(reader.record(keepFrom), (reader.records() - keepFrom) * kRecordSize);
      if (!s.ok()) return notDeleted(s);
    }
    copyInto(c, reader.record(reader.records() - 1));
  }
  if (removed == 0) return {};

  Status s = out.flush();
  if (s.ok()) s = fs.fsync(temp.fd());
  if (!s.ok()) return notDeleted(s);
  temp.close();
  s = fs.rename(kScratchFile, kDataFile);
  if (!s.ok()) return notDeleted(s);
  temp.renamed();
  // The rename is durable only once the folder is synced.
  s = fs.fsync(lock->fd());
  if (!s.ok()) return notDeleted(s);
  return DeleteResult{Status::Ok(), false, removed};
}

Status forEachRecord(FileSystem& fs, const std::function<void(const char*, uint64_t)>& visit,
                     uint64_t& tailBytes, JournalRecovery* recovered) {
  tailBytes = 0;
  Result<File> lock = lockRegister(fs, recovered);
  if (!lock.ok()) return lock.status();
  Result<std::optional<File>> data = openForScan(fs, O_RDONLY);
  if (!data.ok()) return data.status();
  if (!data->has_value()) return Status::Ok();
  Result<FileInfo> info = fs.fstat((*data)->fd());
  if (!info.ok()) return info.status();

  BlockReader reader(fs, (*data)->fd());
  for (;;) {
    Result<bool> more = reader.next();
    if (!more.ok()) return more.status();
    if (!*more) break;
    for (size_t i = 0; i < reader.records(); ++i)
      visit(reader.record(i), reader.offset() / kRecordSize + i);
  }
  tailBytes = info->size - reader.end();
  return Status::Ok();
}

Status appendRecordsAtomically(FileSystem& fs, const std::vector<studentRecord>& records) {
  Result<File> lock = lockRegister(fs);
  if (!lock.ok()) return lock.status();
  Result<std::optional<File>> data = openForScan(fs, O_RDONLY);
  if (!data.ok()) return data.status();

  uint64_t whole = 0;
  mode_t mode = 0600;
  if (data->has_value()) {
    Result<FileInfo> info = fs.fstat((*data)->fd());
    if (!info.ok()) return info.status();
    whole = info->size - info->size % kRecordSize;
    mode = info->mode;
    // Refuse a register its owner made read-only, as every other write does.
    Result<File> writable = openFile(fs, kDataFile, O_WRONLY);
    if (!writable.ok()) return writable.status();
  }

  ScratchFile temp(fs);
  Status s = temp.create(mode);
  if (s.ok() && whole > 0) s = copyAll(fs, (*data)->fd(), 0, temp.fd(), 0, whole);
  if (s.ok()) {
    OutputBuffer out(fs);
    out.start(temp.fd(), whole);
    for (const studentRecord& r : records) {
      const studentRecord image = recordImage(r);
      s = out.add(reinterpret_cast<const char*>(&image), kRecordSize);
      if (!s.ok()) break;
    }
    if (s.ok()) s = out.flush();
  }
  if (s.ok()) s = fs.fsync(temp.fd());
  if (!s.ok()) return s;
  temp.close();
  s = fs.rename(kScratchFile, kDataFile);
  if (!s.ok()) return s;
  temp.renamed();
  return fs.fsync(lock->fd());
}

}  // namespace quorvan
