/*
 * Reads records in blocks, opening the source anew for each block and closing it on return, so
 * only the offset links one block to the next.
 */
#include "workbench/register_reader.h"

#include <fcntl.h>

#include "register/data_file.h"
#include "register/student_record.h"

namespace quorvan {

Result<File> openForRead(FileSystem& fs, const RecordSource& source, JournalRecovery* journal) {
  if (source.isRegister()) {
    Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
    if (!reg.ok()) return reg.status();
    if (journal) *journal = reg->journal;
    return std::move(reg->file);
  }
  Result<File> f = openFile(fs, source.name(), O_RDONLY);
  // Success with an unopened File stands for a missing file, so callers must test isOpen() too.
  if (!f.ok() && f.status().isNotFound()) return File();
  return f;
}

RecordBlocks::RecordBlocks(FileSystem& fs, RecordSource source)
    : fs_(fs), source_(std::move(source)),
      buf_(std::make_unique_for_overwrite<char[]>(kBlockBytes)) {}

const char* RecordBlocks::record(size_t i) const { return buf_.get() + i * kRecordSize; }

Result<bool> RecordBlocks::next() {
  if (done_) return false;
  // records_ still counts the previous block here, and is 0 on the first call.
  offset_ += static_cast<uint64_t>(records_) * kRecordSize;
  records_ = 0;
  Result<File> file = openForRead(fs_, source_);
  if (!file.ok()) return file.status();
  if (!file->isOpen()) {
    // Gone between two blocks, or never there.
    missing_ = offset_ == 0;
    done_ = true;
    return false;
  }
  size_t got = 0;
  Status s = file->readFull(buf_.get(), kBlockBytes, offset_, got);
  if (!s.ok()) return s;
  records_ = got / kRecordSize;
  // A short read marks the end: 450 bytes of 200-byte records give two records and a tail of 50.
  if (got < kBlockBytes) {
    done_ = true;
    tail_ = got % kRecordSize;
  }
  return records_ > 0;
}

}  // namespace quorvan
