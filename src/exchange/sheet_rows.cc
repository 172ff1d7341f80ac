#include "exchange/sheet_rows.h"

#include <algorithm>

#include "exchange/workbook_parts.h"

namespace quorvan {

namespace {

constexpr size_t kBlock = 64 * 1024;

std::string mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

uint64_t scratchBound(uint64_t inputBytes, uint64_t floor, uint64_t ratio, uint64_t cap) {
  if (inputBytes > (cap - std::min(cap, floor)) / ratio) return cap;
  return std::min(cap, floor + ratio * inputBytes);
}

void SheetRows::startRow(uint64_t number) {
  // Saturates far past the last row: only a row with text there is refused.
  number = std::min(number, kLastRow + 1);
  if (number > row_ + 1) blank_ += number - row_ - 1;
  row_ = number;
  line_.clear();
  fields_ = 0;
  cells_ = 0;
  nextColumn_ = 0;
}

Status SheetRows::startCell(uint64_t column) {
  if (++cells_ > kMostCellsInRow)
    return overLimit("row " + std::to_string(row_) + " holds more than " + std::to_string(kMostCellsInRow) + " cells");
  column_ = std::min(std::max(column, nextColumn_), kLastColumn);
  nextColumn_ = std::min(column_ + 1, kLastColumn + 1);
  cell_.clear();
  return Status::Ok();
}

void SheetRows::put(std::string_view text) {
  const size_t room = kMostCellBytes + 1 - std::min(cell_.size(), kMostCellBytes + 1);
  if (text.size() > room) {
    // Cut where a character starts, so the cut cell is refused as too long
    // rather than as broken text.
    size_t take = room;
    while (take > 0 && (static_cast<unsigned char>(text[take]) & 0xC0) == 0x80) --take;
    text = text.substr(0, take);
  }
  cell_ += text;
}

void SheetRows::endCell(uint64_t repeated) {
  const uint64_t last = repeated > kLastColumn ? kLastColumn : std::min(kLastColumn, column_ + repeated - 1);
  nextColumn_ = std::min(kLastColumn + 1, last + 1);
  if (cell_.empty()) return;
  for (uint64_t c = column_; c <= last; ++c) field(c);
}

// The cell's text as the field of `column`, after empty ones up to it.
void SheetRows::field(uint64_t column) {
  if (column < fields_) return;  // a column past the last, told already
  line_.append(fields_ == 0 ? column : column - fields_ + 1, ',');
  fields_ = column + 1;
  line_ += '"';
  for (char ch : cell_) {
    if (ch == '"') line_ += '"';
    // A line end is written as a carriage return, which the import refuses
    // as it would a line end, and which does not start a new line.
    line_ += ch == '\n' ? '\r' : ch;
  }
  line_ += '"';
}

Status SheetRows::endRow(uint64_t repeated) {
  repeated = std::max<uint64_t>(repeated, 1);
  if (fields_ == 0) {
    blank_ = std::min(blank_ + std::min(repeated, kLastRow + 1), kLastRow + 1);
    row_ = std::min(row_ + repeated - 1, kLastRow + 1);
    return Status::Ok();
  }
  if (row_ > kLastRow || repeated - 1 > kLastRow - row_)
    return Status::Failure("xlsx", "not a workbook: a row with text past the sheet's last row, " +
                                       std::to_string(kLastRow));
  if (width_ == 0) width_ = fields_;
  // The empty cells at a row's end are not written out.
  if (fields_ < width_) line_.append(width_ - fields_, ',');
  line_ += '\n';
  for (; blank_ > 0;) {
    const uint64_t n = std::min<uint64_t>(blank_, kBlock);
    Status s = write(std::string(n, '\n'));
    if (!s.ok()) return s;
    blank_ -= n;
  }
  for (uint64_t i = 0; i < repeated; ++i) {
    Status s = write(line_);
    if (!s.ok()) return s;
  }
  row_ += repeated - 1;
  return Status::Ok();
}

Status SheetRows::write(std::string_view text) {
  if (written_ + pending_.size() + text.size() > mostBytes_)
    return overLimit("the sheet's rows take more than " + mebibytes(mostBytes_) +
                     " as CSV text, the most read from a file of this size");
  pending_ += text;
  return pending_.size() >= kBlock ? flush() : Status::Ok();
}

Status SheetRows::flush() {
  Result<uint64_t> at = out_.append(pending_);
  if (!at.ok()) return at.status();
  written_ += pending_.size();
  pending_.clear();
  return Status::Ok();
}

Status SheetRows::finish() { return flush(); }

}  // namespace quorvan
