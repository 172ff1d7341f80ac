/*
 * Reads records by position, from the locked register or from another file, with openForRead
 * choosing between the two. No file stays open between blocks: RecordBlocks keeps only its buffer
 * and its place, and opens the file again for each block. Scattered records are instead read
 * through a single opening.
 */
#include "register/register_reader.h"

#include <fcntl.h>

#include "register/data_file.h"
#include "register/student_record.h"

namespace quorvan {

// With `locked`, `name` is not used, and `journal` is filled only in that case.
Result<File> openForRead(FileSystem& fs, std::string_view name, bool locked, JournalRecovery* journal) {
  if (locked) {
    Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
    if (!reg.ok()) return reg.status();
    if (journal) *journal = reg->journal;
    return std::move(reg->file);
  }
  Result<File> f = openFile(fs, name, O_RDONLY);
  // A missing file is a success with a File that is not open, so callers test isOpen() after ok().
  if (!f.ok() && f.status().isNotFound()) return File();
  return f;
}

RecordBlocks::RecordBlocks(FileSystem& fs, std::string name, bool locked)
    : fs_(fs), name_(std::move(name)), locked_(locked),
      buf_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {}

const char* RecordBlocks::record(size_t i) const { return buf_.get() + i * kRecordSize; }

Result<bool> RecordBlocks::next() {
  if (done_) return false;
  // The offset moves past the previous block only now, so firstIndex() and record() describe the
  // same block until the next call.
  offset_ += static_cast<uint64_t>(records_) * kRecordSize;
  records_ = 0;
  Result<File> file = openForRead(fs_, name_, locked_);
  if (!file.ok()) return file.status();
  if (!file->isOpen()) {
    // Gone between two blocks, or never there.
    missing_ = offset_ == 0;
    done_ = true;
    return false;
  }
  size_t got = 0;
  Status s = readFull(fs_, file->fd(), buf_.get(), kBlockBytes, offset_, got);
  if (!s.ok()) return s;
  records_ = got / kRecordSize;
  // A short read marks the end, yet its whole records are still handed on: 450 bytes give two
  // records, a tail of 50 and true, and the next call returns false.
  if (got < kBlockBytes) {
    done_ = true;
    tail_ = got % kRecordSize;
  }
  return records_ > 0;
}

Status readRecordsAt(FileSystem& fs, std::string_view name, bool locked, const std::vector<uint64_t>& indices,
                     char* out, std::vector<bool>& found) {
  // Set before anything can fail or return early, so a missing file leaves every entry false.
  found.assign(indices.size(), false);
  if (indices.empty()) return Status::Ok();
  Result<File> file = openForRead(fs, name, locked);
  if (!file.ok()) return file.status();
  if (!file->isOpen()) return Status::Ok();
  for (size_t i = 0; i < indices.size(); ++i) {
    size_t got = 0;
    Status s = readFull(fs, file->fd(), out + i * kRecordSize, kRecordSize, indices[i] * kRecordSize, got);
    if (!s.ok()) return s;
    found[i] = got == kRecordSize;
  }
  return Status::Ok();
}

Result<bool> readRecordAt(FileSystem& fs, std::string_view name, bool locked, uint64_t index, char* out) {
  std::vector<bool> found;
  Status s = readRecordsAt(fs, name, locked, {index}, out, found);
  if (!s.ok()) return s;
  return static_cast<bool>(found[0]);
}

}  // namespace quorvan
