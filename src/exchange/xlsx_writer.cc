// A workbook (.xlsx) of records: its parts written here as text, the sheet's
// cells as inline strings, so that no table of strings grows with the
// register. The workbook's default cell format (xf 0) is Text, so each cell,
// and each typed into the sheet later, is text without saying so.
#include <algorithm>
#include <charconv>
#include <cctype>
#include <string>

#include "exchange/sheet_writer.h"
#include "register/fields.h"
#include "text/record_text.h"

namespace quorvan {

namespace {

// The level the sheet is deflated at: zlib's fastest, some four times
// quicker than its default for a file a quarter larger.
constexpr int kSheetLevel = 1;
constexpr int kPartLevel = 6;

const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char* const kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

bool isHex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

// The text as a cell holds it, escaped for XML. A workbook holds only
// Unicode text, so a byte that is not UTF-8 becomes U+FFFD. A control byte
// XML cannot carry (or, as a carriage return, would not keep) is written
// _xHHHH_, as spreadsheets read it, and a "_x" that would read as such an
// escape is written _x005F_x.
void appendCellText(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t plain = 0;  // the start of the bytes not yet written
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x80 && ch != '&' && ch != '<' && ch != '>' && ch != '_') {
      ++i;
      continue;
    }
    out.append(text, plain, i - plain);
    if (ch == '&') {
      out += "&amp;";
      ++i;
    } else if (ch == '<') {
      out += "&lt;";
      ++i;
    } else if (ch == '>') {
      out += "&gt;";
      ++i;
    } else if (ch == '_') {
      const bool looksEscaped = i + 6 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                                isHex(text[i + 2]) && isHex(text[i + 3]) && isHex(text[i + 4]) &&
                                isHex(text[i + 5]) && text[i + 6] == '_';
      out += looksEscaped ? "_x005F_" : "_";
      ++i;
    } else if (c < 0x20 && ch != '\t' && ch != '\n') {
      out += "_x00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      out += '_';
      ++i;
    } else if (c < 0x80) {
      out += ch;  // tab, line end
      ++i;
    } else if (const size_t n = utf8Length(text.substr(i)); n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
    plain = i;
  }
  out.append(text, plain, text.size() - plain);
}

bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }

// An inline string cell, bold in the header's format `style`, else in the
// default one.
void appendTextCell(std::string& out, std::string_view text, const char* style = nullptr) {
  if (text.empty() && style == nullptr) {
    out += "<c/>";
    return;
  }
  out += style == nullptr ? "<c t=\"inlineStr\">" : style;
  // Blanks at the ends are kept only when asked.
  out += !text.empty() && (isBlank(text.front()) || isBlank(text.back())) ? "<is><t xml:space=\"preserve\">"
                                                                           : "<is><t>";
  appendCellText(out, text);
  out += "</t></is></c>";
}

void appendNumber(std::string& out, uint64_t n) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// A column's letters: 0 is A, 26 is AA.
std::string columnName(size_t c) {
  std::string name;
  for (size_t n = c + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

class XlsxLayout final : public SheetWriter {
 public:
  using SheetWriter::SheetWriter;

 private:
  Status addParts(StreamedZip& zip) override {
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const std::string types =
        std::string(kXmlHead) +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "</Types>";
    const std::string package =
        std::string(kXmlHead) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>";
    const std::string workbook =
        std::string(kXmlHead) + "<workbook xmlns=\"" + kMainNamespace + "\" xmlns:r=\"" + rel +
        "\"><bookViews><workbookView/></bookViews>"
        "<sheets><sheet name=\"Register\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string parts =
        std::string(kXmlHead) +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>"
        "</Relationships>";
    // Format 49 is Text ("@"); xf 0, every cell's unless it says otherwise,
    // is Text, and xf 1 is Text in bold, for the header.
    const std::string styles =
        std::string(kXmlHead) + "<styleSheet xmlns=\"" + kMainNamespace + "\">"
        "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
        "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"2\">"
        "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
        "<xf numFmtId=\"49\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\" "
        "applyFont=\"1\"/></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "</styleSheet>";
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string&>{"[Content_Types].xml", types},
                                      {"_rels/.rels", package},
                                      {"xl/workbook.xml", workbook},
                                      {"xl/_rels/workbook.xml.rels", parts},
                                      {"xl/styles.xml", styles}}) {
      Status s = zip.add(name, bytes, kPartLevel);
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }

  const char* sheetName() const override { return "xl/worksheets/sheet1.xml"; }
  int sheetLevel() const override { return kSheetLevel; }

  void sheetStart(std::string& xml) override {
    xml += kXmlHead;
    xml += "<worksheet xmlns=\"";
    xml += kMainNamespace;
    xml += "\"><dimension ref=\"A1:";
    xml += columnName(widths_.size() - 1);
    appendNumber(xml, records_ + 1);
    // The header row frozen above the others.
    xml += "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
           "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
           "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/></sheetView></sheetViews>"
           "<sheetFormatPr defaultRowHeight=\"15\"/><cols>";
    for (size_t c = 0; c < widths_.size(); ++c) {
      // A character or two over the widest text, for the bold header and
      // the cell's margins.
      xml += "<col min=\"";
      appendNumber(xml, c + 1);
      xml += "\" max=\"";
      appendNumber(xml, c + 1);
      xml += "\" width=\"";
      appendNumber(xml, std::min(kWidestColumn, widths_[c] + 2));
      xml += "\" customWidth=\"1\"/>";
    }
    xml += "</cols><sheetData><row r=\"1\">";
    if (numbered_) appendTextCell(xml, "Record", "<c t=\"inlineStr\" s=\"1\">");
    for (size_t f : fields_) appendTextCell(xml, kFields[f].column, "<c t=\"inlineStr\" s=\"1\">");
    xml += "</row>";
    row_ = 1;
  }

  void sheetRow(uint64_t number, const char* record, std::string& xml) override {
    xml += "<row r=\"";
    appendNumber(xml, ++row_);
    xml += "\">";
    if (numbered_) {
      xml += "<c><v>";
      appendNumber(xml, number);
      xml += "</v></c>";
    }
    for (size_t f : fields_) appendTextCell(xml, fieldText(record, kFields[f]));
    xml += "</row>";
  }

  void sheetEnd(std::string& xml) override {
    xml += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
           "footer=\"0.3\"/></worksheet>";
  }

  uint64_t row_ = 0;
};

}  // namespace

std::unique_ptr<WorkbookLayout> makeWorkbookLayout(const LayoutRequest& request) {
  return std::make_unique<XlsxLayout>(request);
}

}  // namespace quorvan
