#include "exchange/ods_reader.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace quorvan {

namespace {

constexpr std::string_view kSpreadsheetType = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kOpenDocumentType = "application/vnd.oasis.opendocument.";

// A count of repeats: 1 when absent or no number; a count past any sheet's
// rows or columns is that many all the same.
uint64_t repeats(std::string_view text) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc::result_out_of_range) return kLastRow + 1;
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return 1;
  return std::min(n, kLastRow + 1);
}

// A tab is kept as Calc keeps it, though the format would collapse it.
bool isBlank(char ch) { return ch == ' ' || ch == '\r' || ch == '\n'; }

// The first table of content.xml. Text is white space collapsed as the
// format says: a run of blanks is one space, none at a paragraph's start;
// text:s, text:tab and text:line-break are the blanks that are kept.
class ContentPart final : public XmlEvents {
 public:
  explicit ContentPart(SheetRows& rows) : rows_(rows) {}

  void start(std::string_view name, const char** attributes) override {
    ++depth_;
    if (done_) return;
    if (name == "table") {
      if (tableDepth_ == 0) tableDepth_ = depth_;
      else ++nested_;  // a table inside a cell is not the sheet's
      return;
    }
    if (tableDepth_ == 0 || nested_ > 0 || skip_ > 0) return;
    if (cellDepth_ == 0) {
      if (name == "table-row") {
        rows_.startRow(rows_.row() + 1);
        rowRepeats_ = repeats(attribute(attributes, "number-rows-repeated"));
        inRow_ = true;
      } else if (inRow_ && (name == "table-cell" || name == "covered-table-cell")) {
        record(rows_.startCell(rows_.nextColumn()));
        cellDepth_ = depth_;
        cellRepeats_ = repeats(attribute(attributes, "number-columns-repeated"));
        paragraphs_ = 0;
        // What a covered cell holds is hidden under the merged cell.
        if (name == "covered-table-cell") ++skip_;
      }
      return;
    }
    if (name == "annotation") {
      ++skip_;  // a note on the cell, not its text
    } else if (depth_ == cellDepth_ + 1 && (name == "p" || name == "h")) {
      if (paragraphs_++ > 0) rows_.put("\n");
      inParagraph_ = true;
      lastBlank_ = true;  // no space at a paragraph's start
    } else if (inParagraph_ && name == "s") {
      const uint64_t n = std::min<uint64_t>(repeats(attribute(attributes, "c")), kMostCellBytes + 1);
      rows_.put(std::string(static_cast<size_t>(n), ' '));
      lastBlank_ = false;
    } else if (inParagraph_ && name == "tab") {
      rows_.put("\t");
      lastBlank_ = false;
    } else if (inParagraph_ && name == "line-break") {
      rows_.put("\n");
      lastBlank_ = false;
    }
  }

  void end(std::string_view name) override {
    const size_t depth = depth_--;
    if (done_) return;
    if (name == "table" && depth == tableDepth_) {
      done_ = true;  // the first table is the sheet
      return;
    }
    if (name == "table" && nested_ > 0) {
      --nested_;
      return;
    }
    if (tableDepth_ == 0 || nested_ > 0) return;
    if (cellDepth_ != 0 && depth == cellDepth_) {
      if (name == "covered-table-cell") --skip_;
      rows_.endCell(cellRepeats_);
      cellDepth_ = 0;
      inParagraph_ = false;
      return;
    }
    if (skip_ > 0) {
      if (name == "annotation") --skip_;
      return;
    }
    if (cellDepth_ == 0 && inRow_ && name == "table-row") {
      record(rows_.endRow(rowRepeats_));
      inRow_ = false;
    } else if (depth == cellDepth_ + 1 && (name == "p" || name == "h")) {
      inParagraph_ = false;
    }
  }

  void text(std::string_view chunk) override {
    if (done_ || !inParagraph_ || skip_ > 0 || nested_ > 0) return;
    piece_.clear();
    for (char ch : chunk) {
      if (isBlank(ch)) {
        if (!lastBlank_) piece_ += ' ';
        lastBlank_ = true;
      } else {
        piece_ += ch;
        lastBlank_ = false;
      }
    }
    rows_.put(piece_);
  }

 private:
  void record(const Status& s) {
    if (!s.ok() && failure.ok()) failure = s;
  }

  SheetRows& rows_;
  size_t depth_ = 0;
  size_t tableDepth_ = 0;  // of the first table, while in it
  size_t nested_ = 0;      // tables inside it
  size_t cellDepth_ = 0;   // of the cell being read; 0 between cells
  size_t skip_ = 0;        // inside what is not the cell's text
  bool done_ = false, inRow_ = false, inParagraph_ = false, lastBlank_ = false;
  uint64_t rowRepeats_ = 1, cellRepeats_ = 1;
  size_t paragraphs_ = 0;
  std::string piece_;
};

}  // namespace

OpenDocumentKind openDocumentKind(ZipArchive& zip) {
  OpenDocumentKind kind;
  if (zip.has("mimetype")) {
    Result<std::unique_ptr<ZipMember>> member = zip.member("mimetype");
    if (!member.ok()) return kind;
    char type[128];
    size_t got = 0;
    while (got < sizeof type) {
      Result<size_t> n = (*member)->read(type + got, sizeof type - got);
      if (!n.ok() || *n == 0) break;
      got += *n;
    }
    const std::string_view text(type, got);
    kind.openDocument = text.starts_with(kOpenDocumentType);
    // The spreadsheet's own type, or its template's (…-template).
    kind.spreadsheet = text == kSpreadsheetType || text == std::string(kSpreadsheetType) + "-template";
    return kind;
  }
  kind.openDocument = kind.spreadsheet =
      zip.has("content.xml") && !zip.has("_rels/.rels") && !zip.has("xl/workbook.xml");
  return kind;
}

Status readOdsSheet(ZipArchive& zip, SheetRows& rows) {
  if (!zip.has("content.xml")) return Status::Failure("ods", "not a spreadsheet: no content.xml");
  ContentPart content(rows);
  Status s = readXml(zip, "content.xml", content);
  if (!s.ok()) return s;
  return rows.finish();
}

}  // namespace quorvan
