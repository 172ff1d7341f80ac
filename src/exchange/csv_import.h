// Reading records from a CSV file as spreadsheets write them (RFC 4180 and
// its usual variants), one row at a time in bounded memory: a UTF-8
// byte-order mark is stripped, blank lines are skipped, lines end in CRLF or
// LF, fields may be quoted, and the separator is a comma, a semicolon or a
// tab, whichever the header row shows (or the one asked for).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "register/student_record.h"

namespace quorvan {

// Where the CSV's bytes come from: a file, standard input, a test's text.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`; 0 at the end.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

// An open descriptor read with read(2); the caller keeps it open.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  int fd_;
};

class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string text) : text_(std::move(text)) {}
  Result<size_t> read(char* buf, size_t n) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

// One row of the CSV after the header: a record, or the fault that refuses it.
struct CsvRow {
  uint64_t line = 0;  // where the row starts, from 1
  std::optional<std::string> fault;  // "line N, column C: ..." when refused
  studentRecord record{};
};

class CsvRecordReader final {
 public:
  // `separator` forces one; otherwise the header row shows it.
  CsvRecordReader(ByteSource& in, std::optional<char> separator);
  ~CsvRecordReader();

  // Reads the header row. Columns are matched by header name (the export's
  // names, in any order; a "Record" column of a listing is ignored); missing
  // columns stay empty. Each fault is one message in `faults`; rows can be
  // read only when there are none.
  Status readHeader(std::vector<std::string>& faults);

  // The next row, or nothing at the end of the input. A row is refused for a
  // wrong number of columns, only empty fields, a field over its width, bytes
  // that are not UTF-8, a line end, another control byte or a C1 control
  // character (U+0080 to U+009F) in a field (tab only outside ID, Roll No.
  // and Phone No.), a blank in ID, Roll No. or
  // Phone No., or broken quoting.
  Result<std::optional<CsvRow>> next();

  char separator() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvan
