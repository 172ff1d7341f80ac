/*
 * Turns CSV text into student records in two stages. CsvReader cuts the text into rows and reports
 * bad quoting; parseCsvImport maps the header's columns to record fields, then checks and stores
 * each row. A bad header ends the parse at once, while a bad row adds its messages and the parse
 * goes on, so one pass can report faults from many rows.
 */
#include "register/csv_import.h"

#include <optional>

#include "register/fields.h"

namespace quorvan {

namespace {

struct Row {
  std::vector<std::string> fields;
  size_t line = 0;  // where the row starts, from 1
};

// Splits RFC 4180 text into rows. Line ends are CRLF or LF; inside quotes
// they belong to the field.
class CsvReader final {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next row, or nothing at the end; `error` is set for malformed quoting.
  std::optional<Row> next(std::string& error) {
    if (pos_ >= text_.size()) return std::nullopt;
    Row row;
    // Saved before reading, since a quoted field may hold line ends and move line_ past the row's
    // start.
    row.line = line_;
    std::string field;
    for (;;) {
      if (pos_ < text_.size() && text_[pos_] == '"') {
        ++pos_;
        for (;;) {
          if (pos_ >= text_.size()) {
            error = "line " + std::to_string(row.line) + ": a quoted field is not closed";
            pos_ = text_.size();
            return row;
          }
          const char ch = text_[pos_++];
          if (ch == '"') {
            // Two quotes in a row stand for one and a single quote closes the field: "a""b" gives
            // a"b.
            if (pos_ < text_.size() && text_[pos_] == '"') {
              field += '"';
              ++pos_;
              continue;
            }
            break;
          }
          if (ch == '\n') ++line_;
          field += ch;
        }
        if (pos_ < text_.size() && !atFieldEnd()) {
          error = "line " + std::to_string(line_) + ": text after a closing quote";
          skipLine();
          return row;
        }
      } else {
        while (pos_ < text_.size() && !atFieldEnd()) {
          if (text_[pos_] == '"') {
            error = "line " + std::to_string(line_) + ": a quote inside an unquoted field";
            skipLine();
            return row;
          }
          field += text_[pos_++];
        }
      }
      row.fields.push_back(std::move(field));
      field.clear();
      if (pos_ >= text_.size()) return row;
      if (text_[pos_] == ',') {
        // Going round again even at the end of the text adds the empty last field: "a," gives two
        // fields.
        ++pos_;
        continue;
      }
      skipLineEnd();
      return row;
    }
  }

 private:
  // Callers check that pos_ is inside the text first. A CR ends a field only before an LF or as
  // the last byte; in a\rb it stays in the field, which parseCsvImport then refuses as a line end.
  bool atFieldEnd() const {
    const char ch = text_[pos_];
    return ch == ',' || ch == '\n' || (ch == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ||
           (ch == '\r' && pos_ + 1 == text_.size());
  }
  void skipLineEnd() {
    if (text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    ++line_;
  }
  // Moves past the rest of a malformed line, so the next call starts on a fresh one.
  void skipLine() {
    while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    if (pos_ < text_.size()) ++pos_;
    ++line_;
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

}  // namespace

CsvImport parseCsvImport(std::string_view text) {
  CsvImport result;
  CsvReader reader(text);
  std::string error;
  std::optional<Row> header = reader.next(error);
  if (!header || !error.empty()) {
    result.errors.push_back(error.empty() ? "line 1: no header row" : error);
    return result;
  }
  // Which record field each column fills.
  std::vector<size_t> fieldOf;
  std::vector<bool> seen(kFields.size(), false);
  for (const std::string& name : header->fields) {
    size_t f = 0;
    while (f < kFields.size() && kFields[f].column != name) ++f;
    if (f == kFields.size()) {
      result.errors.push_back("line 1: unknown column \"" + name + "\"");
    } else if (seen[f]) {
      result.errors.push_back("line 1: column \"" + name + "\" is given twice");
    } else {
      seen[f] = true;
    }
    // Pushed for faulty names too, but the return below keeps the out-of-range index of an unknown
    // column from being used.
    fieldOf.push_back(f);
  }
  if (!result.errors.empty()) return result;

  for (;;) {
    error.clear();
    std::optional<Row> row = reader.next(error);
    if (!row) break;
    if (!error.empty()) {
      result.errors.push_back(error);
      continue;
    }
    const std::string at = "line " + std::to_string(row->line) + ": ";
    if (row->fields.size() != fieldOf.size()) {
      result.errors.push_back(at + std::to_string(row->fields.size()) + " columns where the header has " +
                              std::to_string(fieldOf.size()));
      continue;
    }
    // Zeroed for each row, so fields without a column stay empty.
    studentRecord r{};
    bool ok = true;
    for (size_t col = 0; col < fieldOf.size(); ++col) {
      const size_t f = fieldOf[col];
      const std::string& value = row->fields[col];
      const std::string label(kFields[f].column);
      std::string fault;
      // One byte of the width is held back: a width of 20 takes at most 19 bytes.
      if (value.size() > kFields[f].width - 1) {
        fault = label + " is " + std::to_string(value.size()) + " bytes, more than its " +
                std::to_string(kFields[f].width - 1);
      } else if (value.find_first_of("\r\n") != std::string::npos) {
        fault = label + " holds a line end";
      } else if (value.find('\0') != std::string::npos) {
        fault = label + " holds a zero byte";
      } else if (kFields[f].read == FieldRead::kToken && value.find_first_of(" \t") != std::string::npos) {
        fault = label + " holds a blank";
      }
      if (!fault.empty()) {
        result.errors.push_back(at + fault);
        ok = false;
        // Goes on to the next column, so a row with two bad fields gets two messages.
        continue;
      }
      storeField(r, kFields[f], value);
    }
    if (ok) result.records.push_back(r);
  }
  return result;
}

}  // namespace quorvan
