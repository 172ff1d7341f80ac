// Reading a workbook (.xlsx) for the import: its first sheet, told to the
// rows of the CSV the import reads (see exchange/sheet_rows.h).
//
// A text cell is its text; a number cell is the text a spreadsheet shows for
// it in the General format (7 as "7", 7.5 as "7.5", up to 15 significant
// digits); a cell formatted as a date is its day, YYYY-MM-DD; a formula
// cell is the value last computed for it; TRUE and FALSE are those words;
// an empty cell is an empty field. A row of only empty cells is a blank line;
// a row without a number goes after the one before it.
// The shared strings table is kept in unnamed scratch files of $TMPDIR (or
// /tmp) and mapped, so memory does not grow with it; they may hold 1 MiB
// plus 16 times the workbook's size, 1 GiB at most. More than 10000
// relationships in a part, or 10000 number formats, are refused.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "exchange/sheet_rows.h"
#include "exchange/workbook_parts.h"

namespace quorvan {

// The first sheet of the workbook in `zip`, a file of `inputBytes`, into `rows`.
Status readXlsxSheet(ZipArchive& zip, uint64_t inputBytes, SheetRows& rows);

}  // namespace quorvan
