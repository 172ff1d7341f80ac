// Reading a spreadsheet for the import: a workbook (.xlsx) or an
// OpenDocument spreadsheet (.ods), told apart by what the zip file holds,
// not by its name. Its first sheet is read whole, at once, into a scratch
// file as the CSV text the import reads (see exchange/sheet_rows.h), so every
// check of a CSV's rows holds for a sheet's rows alike, "line N" is the
// sheet's row N, and the file is done with before the register is locked.
#pragma once

#include <cstdint>
#include <memory>

#include "base/status.h"
#include "exchange/csv_import.h"
#include "exchange/scratch_file.h"

namespace quorvan {

// Whether the file open on `fd` starts as a zip file does ("PK\3\4"), as a
// spreadsheet does and a CSV never would. Reads with pread: the offset stays.
bool looksLikeWorkbook(int fd);

// The CSV of a sheet takes at most 64 MiB plus 64 times the file's size,
// and never more than 4 GiB.
uint64_t mostSheetCsvBytes(uint64_t fileBytes);

// The first sheet of the spreadsheet open on `fd` (seekable; it stays the
// caller's), as CSV text in a scratch file, its offset at the end.
Result<ScratchFile> readSheetAsCsv(int fd);

// The same, to be read from its start.
Result<std::unique_ptr<ByteSource>> openWorkbookSheet(int fd);

}  // namespace quorvan
