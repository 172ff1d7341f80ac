#include "reading/register_reader.h"

#include <fcntl.h>

#include <cstring>

#include "register/student_record.h"

namespace quorvan {

RecordFile::RecordFile(OpenRegister reg) : name_(kDataFile), size_(reg.info.size) {
  register_.emplace(std::move(reg));
}

RecordFile::RecordFile(DatabaseSnapshot& snapshot)
    : name_(kDataFile), size_(snapshot.records() * kRecordSize), database_(&snapshot) {}

Result<RecordFile> RecordFile::open(FileSystem& fs, const RecordSource& source) {
  if (source.database()) return RecordFile(*source.database());
  if (source.isRegister()) {
    Result<OpenRegister> reg = openRegisterForReading(fs);
    if (!reg.ok()) return reg.status();
    if (!reg->file.isOpen()) return RecordFile(source.name());
    // What a cut left is looked at, never settled: that is a writer's.
    Result<HistorySettlement> settled = inspectHistory(*reg);
    // Held again for each read, never while the reader hands records on.
    Status s = releaseRegisterLock(*reg);
    if (!s.ok()) return s;
    RecordFile file(std::move(*reg));
    // A history that cannot be read leaves the records as they are.
    if (settled.ok()) file.settlement_ = std::move(*settled);
    if (Result<FileInfo> history = fs.lstat(kHistoryFile); history.ok())
      file.historySeen_ = history->size ^ (history->inode << 1);
    return file;
  }
  Result<File> f = openFile(fs, source.name(), O_RDONLY);
  if (!f.ok() && f.status().isNotFound()) return RecordFile(source.name());
  if (!f.ok()) return f.status();
  return adopt(source.name(), std::move(*f));
}

Result<RecordFile> RecordFile::adopt(std::string name, File file) {
  Result<FileInfo> info = file.stat();
  if (!info.ok()) return info.status();
  const uint64_t size = info->size;
  return RecordFile(std::move(name), std::move(file), size);
}

Status RecordFile::read(void* buf, size_t n, uint64_t offset, size_t& got) {
  got = 0;
  if (missing() || offset >= size_) return Status::Ok();
  if (size_ - offset < n) n = static_cast<size_t>(size_ - offset);
  if (database_) return readDatabase(buf, n, offset, got);
  if (!register_) return file_.readFull(buf, n, offset, got);
  Status s = relockRegister(*register_);
  if (!s.ok()) return s;
  // A change between two reads may have left a torn record: the history,
  // when it changed, is looked at again (a look, never a write).
  Result<FileInfo> history = register_->fileSystem().lstat(kHistoryFile);
  const uint64_t seen = history.ok() ? history->size ^ (history->inode << 1) : 0;
  if (seen != historySeen_) {
    historySeen_ = seen;
    Result<HistorySettlement> settled = inspectHistory(*register_);
    if (settled.ok()) settlement_ = std::move(*settled);
  }
  s = register_->file.readFull(buf, n, offset, got);
  Status released = releaseRegisterLock(*register_);
  if (!s.ok()) return s;
  // A torn record reads as it was before the change that tore it.
  for (const TornRecord& torn : settlement_.torn) {
    const uint64_t at = (torn.number - 1) * kRecordSize;
    if (at < offset || at + kRecordSize > offset + got) continue;
    std::memcpy(static_cast<char*>(buf) + (at - offset), &torn.before, kRecordSize);
  }
  return released;
}

Status RecordFile::readDatabase(void* buf, size_t n, uint64_t offset, size_t& got) {
  const uint64_t first = offset / kRecordSize;
  const uint64_t end = (offset + n + kRecordSize - 1) / kRecordSize;
  const size_t count = static_cast<size_t>(end - first);
  // A block is of whole records, read straight into it.
  if (offset % kRecordSize == 0 && n % kRecordSize == 0) {
    Status s = database_->readRecords(first, count, static_cast<char*>(buf));
    if (s.ok()) got = n;
    return s;
  }
  staging_ = std::make_unique_for_overwrite<char[]>(count * kRecordSize);
  Status s = database_->readRecords(first, count, staging_.get());
  if (s.ok()) {
    std::memcpy(buf, staging_.get() + (offset - first * kRecordSize), n);
    got = n;
  }
  staging_.reset();
  return s;
}

RecordBlocks::RecordBlocks(RecordFile& file)
    : file_(&file), buf_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {}

RecordBlocks::RecordBlocks(FileSystem& fs, const RecordSource& source)
    : owned_(RecordFile::open(fs, source)), buf_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {
  if (owned_->ok()) file_ = &**owned_;
}

const char* RecordBlocks::record(size_t i) const { return buf_.get() + i * kRecordSize; }

Result<bool> RecordBlocks::next() {
  if (file_ == nullptr) return owned_->status();
  if (done_) return false;
  offset_ += static_cast<uint64_t>(records_) * kRecordSize;
  records_ = 0;
  if (file_->missing()) {
    missing_ = true;
    done_ = true;
    return false;
  }
  size_t got = 0;
  Status s = file_->read(buf_.get(), kBlockBytes, offset_, got);
  if (!s.ok()) return s;
  records_ = got / kRecordSize;
  if (got < kBlockBytes) {
    done_ = true;
    tail_ = got % kRecordSize;
  }
  return records_ > 0;
}

}  // namespace quorvan
