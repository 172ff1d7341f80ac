// A spreadsheet's rows as the CSV text the import reads, written to a
// scratch file as a workbook's or an OpenDocument spreadsheet's reader finds
// them: comma separated, every non-empty field quoted, one line for each row
// of the sheet (so the import's "line N" is the sheet's row N), the empty
// cells at a row's end left out up to the width of the first row.
//
// Memory stays bounded whatever the sheet: a cell's text is kept up to
// kMostCellBytes (longer than any field, so a longer one is still refused as
// too long), cells right of kLastColumn count as that column, a row holds at
// most kMostCellsInRow cells, and blank rows are only counted, written out
// when a row with text follows them. The CSV text itself is bounded too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "exchange/scratch_file.h"

namespace quorvan {

// A sheet's last row, and, far past any register's columns, the last column
// told apart (from 0).
inline constexpr uint64_t kLastRow = 1048576;
inline constexpr uint64_t kLastColumn = 1024;
inline constexpr size_t kMostCellBytes = 1024;
inline constexpr uint64_t kMostCellsInRow = 16384;

// The most a scratch file made from an input of `inputBytes` may hold:
// `floor` plus `ratio` times the input, and never more than `cap`, so a
// small file that unpacks to a huge one is refused early.
uint64_t scratchBound(uint64_t inputBytes, uint64_t floor, uint64_t ratio, uint64_t cap);

class SheetRows final {
 public:
  // The CSV goes to `out`, up to `mostBytes`.
  SheetRows(ScratchFile& out, uint64_t mostBytes) : out_(out), mostBytes_(mostBytes) {}

  // The row last started, from 1; 0 before the first.
  uint64_t row() const { return row_; }
  // Starts row `number` (from 1), past the last; the rows between are blank.
  void startRow(uint64_t number);
  // Where a cell without a column of its own goes: after the last one.
  uint64_t nextColumn() const { return nextColumn_; }
  // Starts a cell at `column` (from 0), or after the last cell when that is
  // further right. Fails past kMostCellsInRow cells in the row.
  Status startCell(uint64_t column);
  // More of the cell's text.
  void put(std::string_view text);
  // Ends the cell, which stands for `repeated` cells alike.
  void endCell(uint64_t repeated = 1);
  // Ends the row, which stands for `repeated` rows alike. A row with text
  // past kLastRow is refused; blank ones there cost nothing.
  Status endRow(uint64_t repeated = 1);
  // Writes out what is pending; the scratch file then holds the whole CSV.
  Status finish();

 private:
  void field(uint64_t column);
  Status write(std::string_view text);
  Status flush();

  ScratchFile& out_;
  uint64_t mostBytes_;
  std::string pending_;     // CSV text not yet in the scratch file
  uint64_t written_ = 0;    // bytes in the scratch file
  uint64_t row_ = 0;
  uint64_t blank_ = 0;      // blank lines owed before the next row with text
  std::string line_;        // the current row's fields
  uint64_t fields_ = 0;     // fields in line_
  uint64_t width_ = 0;      // the fields of the first row that has any
  uint64_t cells_ = 0;      // cells of the current row
  uint64_t column_ = 0;     // the current cell's
  uint64_t nextColumn_ = 0;
  std::string cell_;        // the current cell's text, up to kMostCellBytes
};

}  // namespace quorvan
