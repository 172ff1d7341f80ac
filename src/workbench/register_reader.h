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

#include "base/status.h"
#include "files/file_system.h"
#include "register/file_names.h"
#include "register/modify_journal.h"
#include "register/student_record.h"

namespace quorvan {

// Where records are read from: the register ("data.txt", opened and locked
// as every access of the register does, settling a modify journal a cut left
// behind) or another file of the folder by name, opened as it is.
class RecordSource final {
 public:
  static RecordSource theRegister() { return RecordSource(std::string(kDataFile), true); }
  static RecordSource file(std::string name) { return RecordSource(std::move(name), false); }

  const std::string& name() const { return name_; }
  bool isRegister() const { return locked_; }

 private:
  RecordSource(std::string name, bool locked) : name_(std::move(name)), locked_(locked) {}
  std::string name_;
  bool locked_;
};

// Opens the source for one read; for the register, `journal` then tells what
// became of a pending modify journal. The file is not open when there is none.
Result<File> openForRead(FileSystem& fs, const RecordSource& source, JournalRecovery* journal = nullptr);

class RecordBlocks final {
 public:
  // The source is read through `fs`; the register block by block, each under
  // its lock.
  RecordBlocks(FileSystem& fs, RecordSource source);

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
  RecordSource source_;
  std::unique_ptr<char[]> buf_;
  uint64_t offset_ = 0;
  size_t records_ = 0;
  uint64_t tail_ = 0;
  bool missing_ = false;
  bool done_ = false;
};

}  // namespace quorvan
