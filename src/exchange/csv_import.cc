#include "exchange/csv_import.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exchange/column_names.h"
#include "text/record_text.h"

namespace quorvan {

Result<size_t> FdSource::read(char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Status::FromErrno("read", errno);
  }
}

Result<size_t> StringSource::read(char* buf, size_t n) {
  const size_t got = std::min(n, text_.size() - pos_);
  std::memcpy(buf, text_.data() + pos_, got);
  pos_ += got;
  return got;
}

namespace {

constexpr size_t kInputBlock = 64 * 1024;
// More than any field holds: a longer field is refused, so the rest of it is
// only counted, never kept.
constexpr size_t kKeptBytes = 64;
// The "Record" column of a listing: its numbers are not part of a record.
constexpr size_t kIgnoredColumn = SIZE_MAX;
// More than a header of every field twice over could need.
constexpr uint64_t kMostColumns = 64;

struct CsvField {
  std::string kept;     // the first kKeptBytes bytes
  uint64_t length = 0;  // all of them
  bool quoted = false;
  int control = -1;     // the first control byte other than tab, or -1
  bool lineEnd = false;
  bool blank = false;   // a space or a tab
};

struct RawRow {
  uint64_t line = 0;
  std::vector<CsvField> fields;  // the first `columns` (up to a limit) are this row's
  uint64_t columns = 0;
  std::string fault;  // broken quoting, with its column
};

// The second byte of the first C1 control in the text, or -1.
int firstC1Control(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (isC1ControlAt(text, i)) return static_cast<unsigned char>(text[i + 1]);
  return -1;
}

std::string at(uint64_t line, uint64_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

}  // namespace

class CsvRecordReader::Impl {
 public:
  Impl(ByteSource& in, std::optional<char> separator)
      : in_(in), buf_(std::make_unique_for_overwrite<char[]>(kInputBlock)), forced_(separator) {}

  Status readHeader(std::vector<std::string>& faults) {
    fill();
    if (!failure_.ok()) return failure_;
    // A byte-order mark, as spreadsheets write before UTF-8 text.
    if (end_ >= 3 && std::memcmp(buf_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
    separator_ = forced_ ? *forced_ : detectSeparator();
    RawRow header;
    for (;;) {
      Result<bool> got = readRow(header, kMostColumns + 1);
      if (!got.ok()) return got.status();
      if (!*got) {
        faults.push_back("line 1: no header row");
        return Status::Ok();
      }
      if (!isBlank(header)) break;
    }
    if (!header.fault.empty()) {
      faults.push_back(header.fault);
      return Status::Ok();
    }
    if (header.columns > kMostColumns) {
      faults.push_back("line " + std::to_string(header.line) + ": more than " + std::to_string(kMostColumns) +
                       " columns");
      return Status::Ok();
    }
    std::vector<bool> seen(kFields.size(), false);
    bool unknown = false;
    for (size_t col = 0; col < header.columns; ++col) {
      const CsvField& field = header.fields[col];
      const std::string& name = field.kept;
      // A name longer than those kept is no column's.
      const std::optional<size_t> f = field.length == name.size() ? fieldByColumn(name) : std::nullopt;
      if (!f && col == 0 && field.length == name.size() && isRecordColumn(name)) {
        columns_.push_back(kIgnoredColumn);
        continue;
      }
      const std::string where = at(header.line, col + 1);
      if (!f) {
        faults.push_back(where + "unknown column \"" + escapeControls(name, true) + "\"; " + acceptedColumns());
        unknown = true;
        columns_.push_back(kIgnoredColumn);
        continue;
      }
      if (seen[*f]) faults.push_back(where + "column \"" + std::string(kFields[*f].column) + "\" is given twice");
      seen[*f] = true;
      columns_.push_back(*f);
    }
    // Every field has its column: a field left out would be emptied.
    std::string missing;
    uint64_t missed = 0;
    for (size_t f = 0; f < kFields.size(); ++f) {
      if (seen[f]) continue;
      missing += (missed++ == 0 ? "\"" : ", \"") + std::string(kFields[f].column) + "\"";
    }
    if (missed > 0)
      faults.push_back("line " + std::to_string(header.line) + ": " + counted(missed, "column") + " missing: " +
                       missing + (unknown ? "" : "; " + acceptedColumns()));
    return Status::Ok();
  }

  Result<std::optional<CsvRow>> next() {
    RawRow& raw = row_;
    for (;;) {
      Result<bool> got = readRow(raw, columns_.size() + 1);
      if (!got.ok()) return got.status();
      if (!*got) return std::optional<CsvRow>();
      if (!isBlank(raw)) break;
    }
    CsvRow row;
    row.line = raw.line;
    if (!raw.fault.empty()) {
      row.fault = raw.fault;
      return std::optional<CsvRow>(std::move(row));
    }
    if (raw.columns != columns_.size()) {
      row.fault = "line " + std::to_string(raw.line) + ": " + counted(raw.columns, "column") +
                  " where the header has " + std::to_string(columns_.size());
      return std::optional<CsvRow>(std::move(row));
    }
    bool allEmpty = true;
    for (size_t col = 0; col < columns_.size(); ++col)
      allEmpty = allEmpty && raw.fields[col].length == 0 && !raw.fields[col].quoted;
    if (allEmpty) {
      row.fault = "line " + std::to_string(raw.line) + ": a row of only empty fields";
      return std::optional<CsvRow>(std::move(row));
    }
    char* bytes = reinterpret_cast<char*>(&row.record);
    for (size_t col = 0; col < columns_.size(); ++col) {
      const size_t f = columns_[col];
      if (f == kIgnoredColumn) continue;
      const CsvField& field = raw.fields[col];
      const std::string fault = fieldFault(field, f);
      if (!fault.empty()) {
        row.fault = at(raw.line, col + 1) + fault;
        return std::optional<CsvRow>(std::move(row));
      }
      storeField(bytes + kFields[f].offset, kFields[f].width, field.kept);
    }
    return std::optional<CsvRow>(std::move(row));
  }

  char separator() const { return separator_; }

 private:
  // What refuses a field, after its line and column; "" when nothing does.
  static std::string fieldFault(const CsvField& field, size_t f) {
    const std::string fault = fieldFaultOf(field, f);
    if (!fault.empty()) return std::string(kFields[f].column) + " " + fault;
    // The screens look records up by the typed name, and a blank at its
    // ends can be neither seen nor typed back.
    const std::string_view name = field.kept;
    if (&kFields[f] == &kFullNameField && !name.empty() && (isBlankByte(name.front()) || isBlankByte(name.back())))
      return "a Full Name with a leading or trailing blank";
    return {};
  }
  static bool isBlankByte(char ch) { return ch == ' ' || ch == '\t'; }

  static std::string fieldFaultOf(const CsvField& field, size_t f) {
    if (field.lineEnd) return "holds a line end";
    if (field.control >= 0) return "holds the control byte " + escapeControls(std::string(1, static_cast<char>(field.control)), true);
    const uint64_t capacity = kFields[f].width - 1;
    if (field.length > capacity)
      return "is " + std::to_string(field.length) + " bytes, more than its " + std::to_string(capacity);
    if (!isUtf8(field.kept)) return "holds bytes that are not UTF-8";
    if (const int c1 = firstC1Control(field.kept); c1 >= 0) {
      char name[8];
      std::snprintf(name, sizeof name, "U+%04X", c1);
      return std::string("holds the control character ") + name;
    }
    if ((kFields[f].read == FieldRead::kToken) && field.blank) return "holds a blank";
    return {};
  }

  // A line with nothing on it, or only blanks: spreadsheets leave them at the
  // end of a file.
  static bool isBlank(const RawRow& row) {
    if (row.columns != 1 || !row.fault.empty()) return false;
    const CsvField& f = row.fields[0];
    if (f.quoted || f.length > kKeptBytes) return false;
    return f.kept.find_first_not_of(" \t") == std::string::npos;
  }

  // The separator the header row uses most, outside quotes; a comma if none.
  char detectSeparator() const {
    size_t commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    // The header is the first line that is not blank.
    size_t from = pos_;
    while (from < end_ && (buf_[from] == '\r' || buf_[from] == '\n')) ++from;
    for (size_t i = from; i < end_; ++i) {
      const char ch = buf_[i];
      if (ch == '"') quoted = !quoted;
      if (quoted) continue;
      if (ch == '\n') break;
      commas += ch == ',';
      semicolons += ch == ';';
      tabs += ch == '\t';
    }
    if (semicolons > commas && semicolons >= tabs) return ';';
    if (tabs > commas && tabs > semicolons) return '\t';
    return ',';
  }

  // Refills the buffer; a failure of the input is kept for readRow to return.
  bool fill() {
    pos_ = 0;
    end_ = 0;
    if (eof_) return false;
    Result<size_t> got = in_.read(buf_.get(), kInputBlock);
    if (!got.ok()) {
      failure_ = got.status();
      eof_ = true;
      return false;
    }
    end_ = *got;
    eof_ = end_ == 0;
    return end_ > 0;
  }

  // The next byte, or kEnd at the end of the input (or a failure of it).
  static constexpr int kEnd = -1;
  int get() {
    if (pos_ == end_ && !fill()) return kEnd;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  int peek() {
    if (pos_ == end_ && !fill()) return kEnd;
    return static_cast<unsigned char>(buf_[pos_]);
  }

  static void take(CsvField& f, int ch) {
    if (f.kept.size() < kKeptBytes) f.kept += static_cast<char>(ch);
    ++f.length;
    if (static_cast<unsigned char>(ch) > ' ' && ch != 0x7F) return;  // the common case
    if (ch == '\n' || ch == '\r') {
      f.lineEnd = true;
    } else if (ch == '\t' || ch == ' ') {
      f.blank = true;
    } else if (f.control < 0) {
      f.control = ch;
    }
  }

  // The field the next bytes go to: a kept one, reused from row to row so
  // its text needs no new memory, or a scratch one past `keep`.
  CsvField& startField(RawRow& row, size_t keep) {
    CsvField& f = row.columns < keep ? slot(row, row.columns) : scratch_;
    f.kept.clear();
    f.length = 0;
    f.quoted = f.lineEnd = f.blank = false;
    f.control = -1;
    return f;
  }
  static CsvField& slot(RawRow& row, uint64_t i) {
    if (row.fields.size() <= i) row.fields.resize(static_cast<size_t>(i) + 1);
    return row.fields[static_cast<size_t>(i)];
  }

  // Skips to the start of the next line after a quoting fault.
  void skipLine() {
    for (int ch = get(); ch != kEnd; ch = get()) {
      if (ch == '\n') {
        ++line_;
        return;
      }
    }
  }

  // Reads one row, keeping at most `keep` fields. False at the end of input.
  Result<bool> readRow(RawRow& row, size_t keep) {
    Result<bool> got = readRowBytes(row, keep);
    if (!failure_.ok()) return failure_;
    return got;
  }

  bool readRowBytes(RawRow& row, size_t keep) {
    row.columns = 0;
    row.fault.clear();
    if (peek() == kEnd) return false;
    row.line = line_;
    CsvField* field = &startField(row, keep);
    const auto endField = [&] {
      ++row.columns;
      field = &startField(row, keep);
    };
    for (;;) {
      const int ch = get();
      if (ch == '"' && field->length == 0 && !field->quoted) {
        field->quoted = true;
        // A quoted field: up to the quote that is not doubled.
        for (;;) {
          const int q = get();
          if (q == kEnd) {
            row.fault = at(row.line, row.columns + 1) + "a quoted field is not closed";
            return true;
          }
          if (q == '"') {
            if (peek() != '"') break;
            ++pos_;
          }
          if (q == '\n') ++line_;
          take(*field, q);
        }
        const int after = peek();
        if (after != kEnd && after != separator_ && after != '\n' && after != '\r') {
          row.fault = at(row.line, row.columns + 1) + "text after a closing quote";
          skipLine();
          return true;
        }
        continue;
      }
      if (ch == kEnd) {
        endField();
        return true;
      }
      if (ch == separator_) {
        endField();
        continue;
      }
      if (ch == '\n') {
        ++line_;
        endField();
        return true;
      }
      if (ch == '\r') {
        const int lf = peek();
        if (lf == '\n' || lf == kEnd) {
          if (lf == '\n') ++pos_;
          ++line_;
          endField();
          return true;
        }
      }
      if (ch == '"' || field->quoted) {
        row.fault = at(row.line, row.columns + 1) +
                    (field->quoted ? "text after a closing quote" : "a quote inside an unquoted field");
        skipLine();
        return true;
      }
      take(*field, ch);
    }
  }

  ByteSource& in_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  uint64_t line_ = 1;
  std::optional<char> forced_;
  char separator_ = ',';
  std::vector<size_t> columns_;  // the record field of each column
  RawRow row_;                   // reused from row to row
  CsvField scratch_;             // the fields of a row past those kept
  Status failure_ = Status::Ok();
};

CsvRecordReader::CsvRecordReader(ByteSource& in, std::optional<char> separator)
    : impl_(std::make_unique<Impl>(in, separator)) {}
CsvRecordReader::~CsvRecordReader() = default;
Status CsvRecordReader::readHeader(std::vector<std::string>& faults) { return impl_->readHeader(faults); }
Result<std::optional<CsvRow>> CsvRecordReader::next() { return impl_->next(); }
char CsvRecordReader::separator() const { return impl_->separator(); }

}  // namespace quorvan
