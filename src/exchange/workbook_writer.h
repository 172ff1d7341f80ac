// Records as a spreadsheet's file: a workbook (.xlsx) or an OpenDocument
// spreadsheet (.ods, LibreOffice's own). One sheet, the header row bold and
// frozen, every field a text cell (so "00017", "1E5" and "=1+1" stay as
// they are and nothing is evaluated) in a column whose cells are text too,
// the columns as wide as their contents.
//
// The sheet's XML is written here and deflated by libzip at a fast level as
// it is made (see exchange/streamed_zip.h), into a scratch file of the
// temporary folder ($TMPDIR, else /tmp) that holds the compressed file
// alone: a zip file is finished by going back over it, so it cannot be
// written to a pipe as it is made. Once finished, it is copied out in
// blocks by writeTo().
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/status.h"
#include "exchange/record_format.h"

namespace quorvan {

// The most records a sheet holds below its header row.
inline constexpr uint64_t kMostSheetRecords = 1048575;

class WorkbookLayout : public RecordLayout {
 public:
  // Why the file could not be made, or Ok. Once begin() has been called
  // after every record was measured, a sheet too small for them is told here.
  virtual Status status() const = 0;
  // Finishes the file and hands its bytes to `write` in blocks; returns
  // the first failure of making it or of `write`.
  virtual Status writeTo(const std::function<Status(std::string_view)>& write) = 0;
};

// The request's fields as columns; when it is numbered, a first column
// "Record" holds each record's number, as a number.
std::unique_ptr<WorkbookLayout> makeWorkbookLayout(const LayoutRequest& request);
// The same as an OpenDocument spreadsheet. OpenDocument text cannot hold a
// control byte other than tab and line end: each is written as U+FFFD, as a
// byte that is not UTF-8 is in both.
std::unique_ptr<WorkbookLayout> makeOpenDocumentLayout(const LayoutRequest& request);

}  // namespace quorvan
