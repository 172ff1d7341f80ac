// Reading a file of records block by block for the helper tools. A command
// opens its file once and keeps that descriptor to the end, reading no more
// than the file held when it was opened: a delete, an import or a restore
// that renames a new file over "data.txt" meanwhile leaves the reader with
// the file as it was, so every record of that moment is seen exactly once.
// A register in a database is read from the command's one snapshot of it
// (store/database_snapshot.h), page by page, as if it were its data.txt.
// For the register, each block is read under the register's lock on that
// descriptor, and the lock is released before the block is handed on: a
// reader that waits on its own output (a pager, a slow pipe) never keeps the
// program waiting. Every record handed on is whole; a record modified in
// place between two blocks may show its newer value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "files/file_system.h"
#include "register/data_file.h"
#include "register/file_names.h"
#include "register/history_log.h"
#include "register/student_record.h"
#include "store/database_snapshot.h"

namespace quorvan {

// Where records are read from: the register ("data.txt", opened and locked
// as every access of the register does) or another file of the folder by
// name, opened as it is; or the register in a database, from a snapshot
// that outlives every reader of it (named "data.txt" all the same: what is
// read from it is what that file would hold).
class RecordSource final {
 public:
  static RecordSource theRegister() { return RecordSource(std::string(kDataFile), true); }
  static RecordSource file(std::string name) { return RecordSource(std::move(name), false); }
  static RecordSource inDatabase(DatabaseSnapshot& snapshot) {
    RecordSource source(std::string(kDataFile), true);
    source.database_ = &snapshot;
    return source;
  }

  const std::string& name() const { return name_; }
  bool isRegister() const { return locked_; }
  DatabaseSnapshot* database() const { return database_; }

 private:
  RecordSource(std::string name, bool locked) : name_(std::move(name)), locked_(locked) {}
  std::string name_;
  bool locked_;
  DatabaseSnapshot* database_ = nullptr;
};

// A source opened once for a whole command: one descriptor, and the size the
// file had then, past which nothing is read.
class RecordFile final {
 public:
  // Opens the source; for the register, settlement() then tells what a cut
  // left in the history (nothing is written: a record a cut left torn is
  // read as the history says it was before). A missing file is a RecordFile
  // that is missing().
  static Result<RecordFile> open(FileSystem& fs, const RecordSource& source);
  // A file of records the caller opened (restore's source), read as it is.
  static Result<RecordFile> adopt(std::string name, File file);

  RecordFile(RecordFile&&) = default;
  RecordFile& operator=(RecordFile&&) = default;

  const std::string& name() const { return name_; }
  bool missing() const { return database_ == nullptr && !file().isOpen(); }
  // Bytes the file held when it was opened.
  uint64_t size() const { return size_; }
  const HistorySettlement& settlement() const { return settlement_; }
  const File& file() const { return register_ ? register_->file : file_; }

  // Reads up to `n` bytes at `offset`, never past size(); `got` tells how
  // many came. The register's are read under its lock, taken on the kept
  // descriptor for this read and released after it.
  Status read(void* buf, size_t n, uint64_t offset, size_t& got);

 private:
  RecordFile(std::string name, File file, uint64_t size) : name_(std::move(name)), file_(std::move(file)), size_(size) {}
  explicit RecordFile(OpenRegister reg);
  explicit RecordFile(std::string missingName) : name_(std::move(missingName)) {}
  explicit RecordFile(DatabaseSnapshot& snapshot);
  Status readDatabase(void* buf, size_t n, uint64_t offset, size_t& got);

  std::string name_;
  std::optional<OpenRegister> register_;  // the register's, its lock released between reads
  File file_;                             // any other file's
  uint64_t size_ = 0;
  HistorySettlement settlement_;
  uint64_t historySeen_ = 0;  // history.txt's size and inode when last looked at
  DatabaseSnapshot* database_ = nullptr;  // the register's, in a database
  std::unique_ptr<char[]> staging_;       // whole records around a read that is not of whole ones
};

class RecordBlocks final {
 public:
  // Reads `file`, which must outlive this, from its first record.
  explicit RecordBlocks(RecordFile& file);
  // Opens the source itself (once) and reads it. A source that cannot be
  // opened makes next() fail.
  RecordBlocks(FileSystem& fs, const RecordSource& source);

  // Reads the next block. Returns false at the end; a partial record at the
  // end of the file is never part of a block. A missing file reads as empty,
  // and missing() then tells so.
  Result<bool> next();

  size_t records() const { return records_; }
  const char* record(size_t i) const;
  // Number, from 0, of the block's first record.
  uint64_t firstIndex() const { return offset_ / kRecordSize; }

  // Reads every block to the end, calling `visit(index, record)` for each
  // record (`index` from 0); stops at the first failure, of a read or of
  // `visit` (a Status), and returns it.
  template <typename Visit>
  Status forEach(Visit visit) {
    for (;;) {
      Result<bool> more = next();
      if (!more.ok()) return more.status();
      if (!*more) return Status::Ok();
      for (size_t i = 0; i < records_; ++i) {
        Status s = visit(firstIndex() + i, record(i));
        if (!s.ok()) return s;
      }
    }
  }
  bool missing() const { return missing_; }
  // What a cut left in the history, for the register (see RecordFile);
  // nothing found for any other file or one that could not be opened.
  const HistorySettlement& settlement() const {
    static const HistorySettlement kNone;
    return file_ ? file_->settlement() : kNone;
  }
  // Length of a partial record at the end, once next() has returned false.
  uint64_t tailBytes() const { return tail_; }

 private:
  std::optional<Result<RecordFile>> owned_;  // what the second constructor opened
  RecordFile* file_ = nullptr;
  std::unique_ptr<char[]> buf_;
  uint64_t offset_ = 0;
  size_t records_ = 0;
  uint64_t tail_ = 0;
  bool missing_ = false;
  bool done_ = false;
};

}  // namespace quorvan
