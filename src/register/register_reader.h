// Reading a file of records block by block for the helper tools. For the
// register itself each block is read under the register's lock, and the lock
// is released before the block is handed on: a reader that waits on its own
// output (a pager, a slow pipe) never keeps the program waiting. Every record
// handed on is whole; a record changed between two blocks may show its newer
// value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "register/file_system.h"
#include "register/modify_journal.h"
#include "register/student_record.h"

namespace quorvan {

// Opens `name` for one read: with `locked` it is "data.txt", opened and
// locked as every access of the register does (settling a modify journal a
// cut left behind, which `journal` then tells of); another file is opened as
// it is. The file is not open when there is none.
Result<File> openForRead(FileSystem& fs, std::string_view name, bool locked, JournalRecovery* journal = nullptr);

class RecordBlocks final {
 public:
  // `name` is read through `fs`; with `locked` it is "data.txt", and each
  // block is read under the register's lock. Another file is read without it.
  RecordBlocks(FileSystem& fs, std::string name, bool locked);

  // Reads the next block. Returns false at the end; a partial record at the
  // end of the file is never part of a block. A missing file reads as empty,
  // and missing() then tells so.
  Result<bool> next();

  size_t records() const { return records_; }
  const char* record(size_t i) const;
  // Number, from 0, of the block's first record.
  uint64_t firstIndex() const { return offset_ / kRecordSize; }
  bool missing() const { return missing_; }
  // Length of a partial record at the end, once next() has returned false.
  uint64_t tailBytes() const { return tail_; }

 private:
  FileSystem& fs_;
  std::string name_;
  bool locked_;
  std::unique_ptr<char[]> buf_;
  uint64_t offset_ = 0;
  size_t records_ = 0;
  uint64_t tail_ = 0;
  bool missing_ = false;
  bool done_ = false;
};

// Reads the record at `index` of a file into `out` (200 bytes), under the
// register's lock when `locked`; false when the file has no whole record there.
Result<bool> readRecordAt(FileSystem& fs, std::string_view name, bool locked, uint64_t index, char* out);

// Reads the records at `indices` into `out` (200 bytes each, in that order)
// under one taking of the lock; `found[i]` tells whether record indices[i]
// was there.
Status readRecordsAt(FileSystem& fs, std::string_view name, bool locked, const std::vector<uint64_t>& indices,
                     char* out, std::vector<bool>& found);

}  // namespace quorvan
