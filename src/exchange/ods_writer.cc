// An OpenDocument spreadsheet (.ods) of records: the mimetype first and
// stored, as the format asks, then the manifest, the settings that freeze the
// header row, and content.xml with the one table, written as it is made.
// Every field is a string cell (office:value-type="string") in columns whose
// cells are Text formatted, so that what is typed in later is text too.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "exchange/sheet_writer.h"
#include "register/fields.h"
#include "text/record_text.h"

namespace quorvan {

namespace {

constexpr int kSheetLevel = 1;
constexpr int kPartLevel = 6;
constexpr const char* kTableName = "Register";

const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char* const kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\""
    " office:version=\"1.2\"";

void appendNumber(std::string& out, uint64_t n) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

// The text of a paragraph: &, < and > escaped, the blanks the format would
// collapse (one at the start, each after another) as text:s, a line end as
// text:line-break; a control byte, which XML cannot hold, and a byte that is
// not UTF-8 as U+FFFD. A tab is written as it is: Calc keeps it so, and
// drops a text:tab it reads in a cell.
void appendParagraphText(std::string& out, std::string_view text) {
  size_t spaces = 0;  // blanks waiting to be written
  bool afterText = false;
  const auto flushSpaces = [&] {
    if (spaces == 0) return;
    size_t kept = 0;
    if (afterText) {
      out += ' ';
      kept = 1;
    }
    if (spaces > kept) {
      if (spaces - kept == 1) {
        out += "<text:s/>";
      } else {
        out += "<text:s text:c=\"";
        appendNumber(out, spaces - kept);
        out += "\"/>";
      }
    }
    spaces = 0;
  };
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (ch == ' ') {
      ++spaces;
      ++i;
      continue;
    }
    flushSpaces();
    afterText = true;
    if (ch == '\n') {
      out += "<text:line-break/>";
      afterText = false;
    } else if (ch == '&') {
      out += "&amp;";
    } else if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else if (c < 0x20 && ch != '\t') {
      out += "\xEF\xBF\xBD";
    } else if (c < 0x80) {
      out += ch;
    } else if (const size_t n = utf8Length(text.substr(i)); n > 0) {
      out.append(text, i, n);
      i += n;
      continue;
    } else {
      out += "\xEF\xBF\xBD";
    }
    ++i;
  }
  flushSpaces();
}

void appendStringCell(std::string& out, std::string_view text, bool header = false) {
  if (text.empty()) {
    out += "<table:table-cell/>";
    return;
  }
  out += header ? "<table:table-cell table:style-name=\"ceHead\" office:value-type=\"string\"><text:p>"
                : "<table:table-cell office:value-type=\"string\"><text:p>";
  appendParagraphText(out, text);
  out += "</text:p></table:table-cell>";
}

class OdsLayout final : public SheetWriter {
 public:
  using SheetWriter::SheetWriter;

 private:
  Status addParts(StreamedZip& zip) override {
    const std::string manifest =
        std::string(kXmlHead) +
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "<manifest:file-entry manifest:full-path=\"settings.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>";
    // The table's view split below its first row, that row frozen.
    const std::string settings =
        std::string(kXmlHead) +
        "<office:document-settings xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\" office:version=\"1.2\">"
        "<office:settings><config:config-item-set config:name=\"ooo:view-settings\">"
        "<config:config-item-map-indexed config:name=\"Views\"><config:config-item-map-entry>"
        "<config:config-item config:name=\"ViewId\" config:type=\"string\">view1</config:config-item>"
        "<config:config-item-map-named config:name=\"Tables\"><config:config-item-map-entry config:name=\"" +
        std::string(kTableName) +
        "\">"
        "<config:config-item config:name=\"VerticalSplitMode\" config:type=\"short\">2</config:config-item>"
        "<config:config-item config:name=\"VerticalSplitPosition\" config:type=\"int\">1</config:config-item>"
        "<config:config-item config:name=\"ActiveSplitRange\" config:type=\"short\">2</config:config-item>"
        "<config:config-item config:name=\"PositionTop\" config:type=\"int\">0</config:config-item>"
        "<config:config-item config:name=\"PositionBottom\" config:type=\"int\">1</config:config-item>"
        "</config:config-item-map-entry></config:config-item-map-named>"
        "<config:config-item config:name=\"ActiveTable\" config:type=\"string\">" +
        kTableName +
        "</config:config-item></config:config-item-map-entry></config:config-item-map-indexed>"
        "</config:config-item-set></office:settings></office:document-settings>";
    Status s = zip.add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", 0);
    if (s.ok()) s = zip.add("META-INF/manifest.xml", manifest, kPartLevel);
    if (s.ok()) s = zip.add("settings.xml", settings, kPartLevel);
    return s;
  }

  const char* sheetName() const override { return "content.xml"; }
  int sheetLevel() const override { return kSheetLevel; }

  void sheetStart(std::string& xml) override {
    xml += kXmlHead;
    xml += "<office:document-content";
    xml += kNamespaces;
    // Text, the data style of every cell; the header's cells bold; each
    // column as wide as its text, at about a fifth of a centimetre a
    // character.
    xml += "><office:automatic-styles>"
           "<number:text-style style:name=\"NText\"><number:text-content/></number:text-style>"
           "<style:style style:name=\"ceText\" style:family=\"table-cell\" style:data-style-name=\"NText\"/>"
           "<style:style style:name=\"ceHead\" style:family=\"table-cell\" style:data-style-name=\"NText\">"
           "<style:text-properties fo:font-weight=\"bold\"/></style:style>";
    for (size_t c = 0; c < widths_.size(); ++c) {
      char width[32];
      std::snprintf(width, sizeof width, "%.2fcm", 0.22 * static_cast<double>(std::min(kWidestColumn, widths_[c] + 2)));
      xml += "<style:style style:name=\"co";
      appendNumber(xml, c + 1);
      xml += "\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"";
      xml += width;
      xml += "\"/></style:style>";
    }
    xml += "</office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"";
    xml += kTableName;
    xml += "\">";
    for (size_t c = 0; c < widths_.size(); ++c) {
      xml += "<table:table-column table:style-name=\"co";
      appendNumber(xml, c + 1);
      xml += "\" table:default-cell-style-name=\"ceText\"/>";
    }
    xml += "<table:table-header-rows><table:table-row>";
    if (numbered_) appendStringCell(xml, "Record", true);
    for (size_t f : fields_) appendStringCell(xml, kFields[f].column, true);
    xml += "</table:table-row></table:table-header-rows>";
  }

  void sheetRow(uint64_t number, const char* record, std::string& xml) override {
    xml += "<table:table-row>";
    if (numbered_) {
      xml += "<table:table-cell office:value-type=\"float\" office:value=\"";
      appendNumber(xml, number);
      xml += "\"><text:p>";
      appendNumber(xml, number);
      xml += "</text:p></table:table-cell>";
    }
    for (size_t f : fields_) appendStringCell(xml, fieldText(record, kFields[f]));
    xml += "</table:table-row>";
  }

  void sheetEnd(std::string& xml) override {
    xml += "</table:table></office:spreadsheet></office:body></office:document-content>";
  }
};

}  // namespace

std::unique_ptr<WorkbookLayout> makeOpenDocumentLayout(const LayoutRequest& request) {
  return std::make_unique<OdsLayout>(request);
}

}  // namespace quorvan
