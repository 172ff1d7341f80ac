// Reading an OpenDocument spreadsheet (.ods, as LibreOffice Calc saves by
// default) for the import: the first table of its content.xml, told to the
// rows of the CSV the import reads (see exchange/sheet_rows.h).
//
// A cell is the text Calc shows for it, its paragraphs (text:p) joined by
// line ends: numbers, dates and formulas as they were shown when saved,
// text:s as its spaces, text:tab and a tab as a tab (Calc keeps a tab the
// format would collapse); notes on a cell are not its text. A row or cell repeated (table:number-rows-repeated,
// table:number-columns-repeated) counts for so many; empty repeated rows
// are only counted, so the million empty rows Calc writes after the last one
// cost nothing.
#pragma once

#include "base/status.h"
#include "exchange/sheet_rows.h"
#include "exchange/workbook_parts.h"

namespace quorvan {

// Whether the zip file is an OpenDocument file: its "mimetype" member, or
// without one, a content.xml and no workbook's parts. `spreadsheet` tells
// whether it is a spreadsheet (or its template).
struct OpenDocumentKind {
  bool openDocument = false;
  bool spreadsheet = false;
};
OpenDocumentKind openDocumentKind(ZipArchive& zip);

// The first table of the spreadsheet in `zip` into `rows`.
Status readOdsSheet(ZipArchive& zip, SheetRows& rows);

}  // namespace quorvan
