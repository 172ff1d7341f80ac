// What the two spreadsheet files' layouts share: the columns measured, the
// sheet's text handed to a StreamedZip in blocks as the records come, and
// the finished file copied out. A format gives its fixed parts, and the text
// of the sheet's start, each row and its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/streamed_zip.h"
#include "exchange/workbook_writer.h"

namespace quorvan {

class SheetWriter : public WorkbookLayout {
 public:
  explicit SheetWriter(const LayoutRequest& request);

  bool measures() const override { return true; }
  void measure(uint64_t number, const char* record) override;
  void begin(std::string& out) override;
  void row(uint64_t number, const char* record, std::string& out) override;
  void end(std::string& out) override;
  Status status() const override { return status_; }
  Status writeTo(const std::function<Status(std::string_view)>& write) override;

 protected:
  // The widest column a spreadsheet allows, in characters.
  static constexpr size_t kWidestColumn = 255;
  // A generous bound on the text one record takes in the sheet.
  static constexpr uint64_t kMostSheetBytesPerRecord = 4096;

  // The members before the sheet; the sheet's member and its deflate level.
  virtual Status addParts(StreamedZip& zip) = 0;
  virtual const char* sheetName() const = 0;
  virtual int sheetLevel() const { return 1; }
  virtual void sheetStart(std::string& xml) = 0;
  virtual void sheetRow(uint64_t number, const char* record, std::string& xml) = 0;
  virtual void sheetEnd(std::string& xml) = 0;

  bool numbered_;
  std::vector<size_t> fields_;  // indices into kFields, in the order shown
  std::vector<size_t> widths_;  // of each column shown, in characters, at most kWidestColumn
  uint64_t records_ = 0;

 private:
  void handOver(bool always);

  Status status_ = Status::Ok();
  std::unique_ptr<StreamedZip> zip_;
  std::string xml_;  // the sheet's text not yet handed over
  bool finished_ = false;
};

}  // namespace quorvan
