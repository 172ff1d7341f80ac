#include "reading/register_reader.h"

#include <fcntl.h>

#include "register/student_record.h"

namespace quorvan {

RecordFile::RecordFile(OpenRegister reg)
    : name_(kDataFile), size_(reg.info.size), journal_(reg.journal) {
  register_.emplace(std::move(reg));
}

Result<RecordFile> RecordFile::open(FileSystem& fs, const RecordSource& source) {
  if (source.isRegister()) {
    Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
    if (!reg.ok()) return reg.status();
    if (!reg->file.isOpen()) return RecordFile(source.name(), File(), 0);
    // Held again for each read, never while the reader hands records on.
    Status s = releaseRegisterLock(*reg);
    if (!s.ok()) return s;
    return RecordFile(std::move(*reg));
  }
  Result<File> f = openFile(fs, source.name(), O_RDONLY);
  if (!f.ok() && f.status().isNotFound()) return RecordFile(source.name(), File(), 0);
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
  if (!register_) return file_.readFull(buf, n, offset, got);
  Status s = relockRegister(*register_);
  if (!s.ok()) return s;
  s = register_->file.readFull(buf, n, offset, got);
  Status released = releaseRegisterLock(*register_);
  return s.ok() ? released : s;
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
