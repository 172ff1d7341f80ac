// Reading a workbook (.xlsx) for the import: its first sheet, as the CSV
// text the import reads, a row at a time, so every check of a CSV's rows
// holds for a sheet's rows alike and "line N" is the sheet's row N.
//
// A text cell is its text; a number cell is the text a spreadsheet shows for
// it in the General format (7 as "7", 7.5 as "7.5", up to 15 significant
// digits); a cell formatted as a date is its day, YYYY-MM-DD; a formula
// cell is the value last computed for it; TRUE and FALSE are those words;
// an empty cell is an empty field. A row of only empty cells is a blank line.
// The shared strings table is kept in an unnamed scratch file of $TMPDIR (or
// /tmp) and mapped, so memory does not grow with it.
#pragma once

#include <memory>

#include "base/status.h"
#include "exchange/csv_import.h"

namespace quorvan {

// Whether the file open on `fd` starts as a zip file does ("PK\3\4"), as a
// workbook does and a CSV never would. Reads with pread: the offset stays.
bool looksLikeWorkbook(int fd);

// The first sheet of the workbook open on `fd` (seekable; it stays the
// caller's and must stay open while the rows are read), as CSV text: comma
// separated, every non-empty field quoted, one line for each row of the
// sheet.
Result<std::unique_ptr<ByteSource>> openWorkbookSheet(int fd);

}  // namespace quorvan
