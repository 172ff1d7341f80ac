// Records as a workbook for a spreadsheet: one sheet, the header row bold and
// frozen, every field a text cell (so "00017", "1E5" and "=1+1" stay as they
// are and nothing is evaluated), the columns as wide as their contents.
//
// The workbook is built with libxlsxwriter in its constant-memory mode, in
// a ScratchFile of the temporary folder ($TMPDIR, else /tmp),
// which the library opens by its /proc/self/fd name: the library writes only
// to a file it names, and a zip file is finished by going back over it, so
// it cannot be written to a pipe as it is made. Once finished, the scratch
// file is copied out in blocks by writeTo(). (Without /proc, a named scratch
// file is used and unlinked.)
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
  // Why the workbook could not be made, or Ok. Once begin() has been called
  // after every record was measured, a sheet too small for them is told here.
  virtual Status status() const = 0;
  // Finishes the workbook and hands its bytes to `write` in blocks; returns
  // the first failure of making it or of `write`.
  virtual Status writeTo(const std::function<Status(std::string_view)>& write) = 0;
};

// The request's fields as columns; when it is numbered, a first column
// "Record" holds each record's number.
std::unique_ptr<WorkbookLayout> makeWorkbookLayout(const LayoutRequest& request);

}  // namespace quorvan
