/*
 * Turns records into a spreadsheet file without holding the sheet in memory. Every record goes
 * through measure() first, then begin(), row() for each record and end() build the text in xml_
 * and pass it to the zip in blocks, and writeTo() copies out the finished file. The first failure
 * stays in status_, and later steps do nothing once it is set.
 */
#include "exchange/sheet_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "register/fields.h"
#include "text/record_text.h"
#include "text/text_fold.h"

namespace quorvan {

namespace {

constexpr size_t kBlock = 256 * 1024;

}  // namespace

SheetWriter::SheetWriter(const LayoutRequest& request) : numbered_(request.numbered), fields_(request.fields) {
  if (numbered_) widths_.push_back(displayWidth("Record"));
  for (size_t f : fields_) widths_.push_back(displayWidth(kFields[f].column));
}

void SheetWriter::measure(uint64_t number, const char* record) {
  ++records_;
  size_t c = 0;
  if (numbered_) {
    widths_[c] = std::max(widths_[c], std::to_string(number).size());
    ++c;
  }
  for (size_t f : fields_) {
    // A text 300 columns wide counts as 255; a narrow one leaves the heading's width standing.
    widths_[c] = std::min(kWidestColumn, std::max(widths_[c], displayWidth(fieldText(record, kFields[f]))));
    ++c;
  }
}

void SheetWriter::begin(std::string&) {
  if (records_ > kMostSheetRecords) {
    status_ = Status::Failure("xlsx", "a sheet holds at most " + std::to_string(kMostSheetRecords) + " records, not " +
                                          std::to_string(records_));
    return;
  }
  Result<std::unique_ptr<StreamedZip>> zip = StreamedZip::create();
  if (!zip.ok()) {
    status_ = zip.status();
    return;
  }
  zip_ = std::move(*zip);
  status_ = addParts(*zip_);
  // The size must be given before any row exists, so it is a bound from the measured count: 3
  // records give 4 * 4096 = 16384 bytes.
  if (status_.ok()) status_ = zip_->startStreamed(sheetName(), sheetLevel(), (records_ + 1) * kMostSheetBytesPerRecord);
  if (!status_.ok()) return;
  // The spare quarter lets the row that crosses kBlock fit without the buffer growing.
  xml_.reserve(kBlock + kBlock / 4);
  sheetStart(xml_);
}

void SheetWriter::row(uint64_t number, const char* record, std::string&) {
  if (!status_.ok()) return;
  sheetRow(number, record, xml_);
  if (xml_.size() >= kBlock) handOver(false);
}

void SheetWriter::handOver(bool always) {
  if (!always && xml_.size() < kBlock) return;
  status_ = zip_->write(xml_);
  // The zip took the buffer along with the text, so room is reserved anew.
  xml_.reserve(kBlock + kBlock / 4);
}

void SheetWriter::end(std::string&) {
  if (!status_.ok()) return;
  sheetEnd(xml_);
  // The last block goes out however short it is.
  handOver(true);
  if (status_.ok()) status_ = zip_->finish();
  finished_ = true;
}

Status SheetWriter::writeTo(const std::function<Status(std::string_view)>& write) {
  if (!status_.ok()) return status_;
  if (!finished_) return Status::Failure("xlsx", "the sheet was not finished");
  std::string block(256 * 1024, '\0');
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(zip_->fd(), block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::FromErrno("read the workbook", errno);
    if (got == 0) return Status::Ok();
    at += got;
    Status s = write(std::string_view(block.data(), static_cast<size_t>(got)));
    if (!s.ok()) return s;
  }
}

}  // namespace quorvan
