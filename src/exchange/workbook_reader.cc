/*
 * Turns the first sheet of a spreadsheet into CSV text in a scratch file and serves it as a
 * ByteSource. readSheetAsCsv() opens the zip, picks the OpenDocument or the .xlsx reader by its
 * contents, and has that reader fill the scratch file through SheetRows. openWorkbookSheet() wraps
 * the result for reading from the start.
 */
#include "exchange/workbook_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "exchange/ods_reader.h"
#include "exchange/sheet_rows.h"
#include "exchange/workbook_parts.h"
#include "exchange/xlsx_reader.h"

namespace quorvan {

namespace {

// A 1 MiB file may thus give 128 MiB of CSV; from 63 MiB on, the 4 GiB cap holds.
constexpr uint64_t kCsvFloor = uint64_t{64} << 20;
constexpr uint64_t kCsvPerInputByte = 64;
constexpr uint64_t kMostCsvBytes = uint64_t{4} << 30;

// A scratch file read from its start.
class ScratchSource final : public ByteSource {
 public:
  explicit ScratchSource(ScratchFile file) : file_(std::move(file)) {}
  Result<size_t> read(char* buf, size_t n) override {
    Result<size_t> got = file_.readAt(offset_, buf, n);
    // A failed read leaves the offset where it was.
    if (got.ok()) offset_ += *got;
    return got;
  }

 private:
  ScratchFile file_;
  uint64_t offset_ = 0;
};

}  // namespace

bool looksLikeWorkbook(int fd) {
  char head[4];
  // A file shorter than four bytes, or one pread cannot read, such as a pipe, counts as no
  // workbook.
  return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "PK\x03\x04", 4) == 0;
}

uint64_t mostSheetCsvBytes(uint64_t fileBytes) {
  return scratchBound(fileBytes, kCsvFloor, kCsvPerInputByte, kMostCsvBytes);
}

Result<ScratchFile> readSheetAsCsv(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::FromErrno("stat", errno);
  const auto size = static_cast<uint64_t>(st.st_size);
  Result<std::unique_ptr<ZipArchive>> zip = ZipArchive::open(fd);
  if (!zip.ok()) return zip.status();
  Result<ScratchFile> csv = ScratchFile::open();
  if (!csv.ok()) return csv.status();
  SheetRows rows(*csv, mostSheetCsvBytes(size));
  const OpenDocumentKind kind = openDocumentKind(**zip);
  if (kind.openDocument && !kind.spreadsheet)
    return Status::Failure("ods", "not a spreadsheet: an OpenDocument file of another kind");
  // A zip that is not OpenDocument at all goes to the .xlsx reader.
  Status s = kind.spreadsheet ? readOdsSheet(**zip, rows) : readXlsxSheet(**zip, size, rows);
  if (!s.ok()) return s;
  return csv;
}

Result<std::unique_ptr<ByteSource>> openWorkbookSheet(int fd) {
  Result<ScratchFile> csv = readSheetAsCsv(fd);
  if (!csv.ok()) return csv.status();
  // ScratchSource keeps its own offset from 0, so the file needs no rewinding after the writing.
  return std::unique_ptr<ByteSource>(std::make_unique<ScratchSource>(std::move(*csv)));
}

}  // namespace quorvan
