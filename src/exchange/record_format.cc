/*
 * Writes register records as CSV, JSON, JSON Lines or an HTML page, and picks the maker for the
 * table and workbook layouts too. makeRecordLayout() turns a Layout value and a request into a
 * RecordLayout, whose begin(), row() and end() append to the caller's string in that order. The
 * request says which fields are written, in what order, whether the record number leads, and
 * whether the text is meant for a terminal. The HTML layout also needs a pass over the records
 * before begin(), because their count stands above the table.
 */
#include "exchange/record_format.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "register/fields.h"
#include "text/record_text.h"
#include "exchange/table_layout.h"
#include "text/text_fold.h"
#include "exchange/workbook_writer.h"

namespace quorvan {

namespace {

// `f` is an index into kFields, not a position in the request's list of fields.
std::string_view fieldOf(const char* record, size_t f) {
  return fieldText(record + kFields[f].offset, kFields[f].width);
}

// 0 gives "0 records", 1 gives "1 record", 2 gives "2 records".
std::string countText(uint64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

// The record number, as the first cell when shown.
std::optional<uint64_t> numberShown(const LayoutRequest& request, uint64_t number) {
  // The optional itself says whether to show the number, so a record numbered 0 would still be
  // written.
  return request.numbered ? std::optional<uint64_t>(number) : std::nullopt;
}

class CsvLayout final : public RecordLayout {
 public:
  // The request is copied, so the caller's may go away while the layout is in use.
  explicit CsvLayout(const LayoutRequest& request) : request_(request) {}
  void begin(std::string& out) override {
    // The comma comes with the number, so the loop below only has to put commas between fields.
    if (request_.numbered) out += "Record,";
    for (size_t i = 0; i < request_.fields.size(); ++i) {
      if (i > 0) out += ',';
      out += kFields[request_.fields[i]].column;
    }
    out += "\r\n";
  }
  void row(uint64_t number, const char* record, std::string& out) override {
    if (const auto n = numberShown(request_, number)) {
      out += std::to_string(*n);
      out += ',';
    }
    // A row of empty fields quotes its first, so it does not read back as
    // a blank line.
    bool allEmpty = true;
    for (size_t f : request_.fields) allEmpty = allEmpty && fieldOf(record, f).empty();
    // Written before the loop, whose first pass adds no comma, so the quotes land in the first
    // field, after the number if there is one. With no fields requested allEmpty stays true as
    // well.
    if (allEmpty) out += "\"\"";
    for (size_t i = 0; i < request_.fields.size(); ++i) {
      if (i > 0) out += ',';
      appendCsvField(out, fieldOf(record, request_.fields[i]), request_.terminal);
    }
    out += "\r\n";
  }
  void end(std::string&) override {}

 private:
  LayoutRequest request_;
};

// One record as a JSON object, on one line without its end.
void appendJsonObject(std::string& out, const LayoutRequest& request, uint64_t number, const char* record) {
  out += '{';
  // Shared by the number and the fields: whichever comes first goes without a comma.
  bool first = true;
  if (const auto n = numberShown(request, number)) {
    out += "\"record\":";
    // The number is a bare JSON number, while the fields below are strings.
    out += std::to_string(*n);
    first = false;
  }
  for (size_t f : request.fields) {
    if (!first) out += ',';
    first = false;
    out += '"';
    // The key is not escaped, so the keys in kFields must need no JSON escaping.
    out += kFields[f].key;
    out += "\":";
    appendJsonString(out, fieldOf(record, f), request.terminal);
  }
  out += '}';
}

// One object a line.
class JsonLinesLayout final : public RecordLayout {
 public:
  explicit JsonLinesLayout(const LayoutRequest& request) : request_(request) {}
  void begin(std::string&) override {}
  void row(uint64_t number, const char* record, std::string& out) override {
    appendJsonObject(out, request_, number, record);
    out += '\n';
  }
  void end(std::string&) override {}

 private:
  LayoutRequest request_;
};

// One array of objects, an object a line, as json.load, jq and pandas read
// a file by default.
class JsonArrayLayout final : public RecordLayout {
 public:
  explicit JsonArrayLayout(const LayoutRequest& request) : request_(request) {}
  void begin(std::string&) override {}
  void row(uint64_t number, const char* record, std::string& out) override {
    // The separator goes before each object, since row() cannot know whether another follows. Two
    // records give "[", an object, ",\n", an object and end()'s "]\n"; none give "[]\n".
    out += first_ ? "[" : ",\n";
    first_ = false;
    appendJsonObject(out, request_, number, record);
  }
  void end(std::string& out) override { out += first_ ? "[]\n" : "]\n"; }

 private:
  LayoutRequest request_;
  // Not set back by end(), so one layout object writes one array.
  bool first_ = true;
};

// One self-contained page, printable on A4 landscape with the header row on
// every page.
class HtmlLayout final : public RecordLayout {
 public:
  explicit HtmlLayout(const LayoutRequest& request) : request_(request) {}
  bool measures() const override { return true; }
  // Call this for every record before begin(), which writes the count; otherwise the summary says
  // "0 records".
  void measure(uint64_t, const char*) override { ++count_; }
  void begin(std::string& out) override {
    const PageHeading& h = request_.heading;
    std::string summary = countText(count_);
    if (!h.found.empty()) summary += " " + h.found;
    // The dot is UTF-8 bytes and not an entity, because appendPageStart() escapes the summary and
    // would turn the & of an entity into &amp;.
    if (!h.order.empty()) summary += " \xC2\xB7 " + h.order;  // a middle dot
    appendPageStart(out, h, summary, request_.terminal);
    out += kHtmlTableStart;
    if (request_.numbered) appendHtmlCell(out, "th", "Record");
    for (size_t f : request_.fields) appendHtmlCell(out, "th", kFields[f].column, request_.terminal);
    out += kHtmlTableBody;
  }
  void row(uint64_t number, const char* record, std::string& out) override {
    out += "<tr>";
    // The same condition as in begin(), so that cells and headings stay in step.
    if (request_.numbered) appendHtmlCell(out, "td", std::to_string(number));
    for (size_t f : request_.fields) appendHtmlCell(out, "td", fieldOf(record, f), request_.terminal);
    out += "</tr>\n";
  }
  void end(std::string& out) override {
    out += kHtmlTableEnd;
    appendPageEnd(out);
  }

 private:
  LayoutRequest request_;
  uint64_t count_ = 0;
};

}  // namespace

// Names match exactly, case included: "csv" is known, "CSV" gives nothing.
std::optional<Layout> layoutByName(std::string_view name) {
  if (name == "table") return Layout::kTable;
  if (name == "csv") return Layout::kCsv;
  if (name == "json") return Layout::kJson;
  if (name == "html") return Layout::kHtml;
  if (name == "jsonl") return Layout::kJsonLines;
  if (name == "xlsx") return Layout::kXlsx;
  if (name == "ods") return Layout::kOds;
  return std::nullopt;
}

std::vector<size_t> allFields() {
  // Each element is its own index, so the fields come in the order of kFields.
  std::vector<size_t> all(kFields.size());
  for (size_t f = 0; f < all.size(); ++f) all[f] = f;
  return all;
}

std::unique_ptr<RecordLayout> makeRecordLayout(Layout layout, const LayoutRequest& request) {
  switch (layout) {
    case Layout::kTable:
      return makeTableLayout(request);
    case Layout::kCsv:
      return std::make_unique<CsvLayout>(request);
    case Layout::kJson:
      return std::make_unique<JsonArrayLayout>(request);
    case Layout::kJsonLines:
      return std::make_unique<JsonLinesLayout>(request);
    case Layout::kHtml:
      return std::make_unique<HtmlLayout>(request);
    case Layout::kXlsx:
      return makeWorkbookLayout(request);
    case Layout::kOds:
      return makeOpenDocumentLayout(request);
  }
  // Reached only by a value that is none of the enumerators; the caller then gets a null pointer.
  return nullptr;
}

std::unique_ptr<RecordLayout> makeRecordLayout(Layout layout, bool numbered, const PageHeading& heading) {
  LayoutRequest request;
  request.numbered = numbered;
  request.heading = heading;
  // Fields and terminal keep the defaults of LayoutRequest.
  return makeRecordLayout(layout, request);
}

void appendHtmlText(std::string& out, std::string_view text, bool terminal) {
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    // The bytes this pass consumes; every branch must leave it at 1 or more, or the loop would not
    // advance.
    size_t n = 1;
    // Tested first, so that for a terminal a whole steering piece, perhaps several bytes long, is
    // escaped at once before the branches below can pass its bytes on.
    if (const TextPiece piece = pieceAt(text, i); terminal && piece.steers) {
      n = piece.length;
      out += escapeControls(text.substr(i, n), true);
    } else if (ch == '&') {
      out += "&amp;";
    } else if (ch == '<') {
      out += "&lt;";
    } else if (ch == '>') {
      out += "&gt;";
    } else if (ch == '"') {
      out += "&quot;";
    } else if (ch == '\'') {
      out += "&#39;";
    } else if (isControlByte(ch) && ch != '\t') {
      // Control bytes other than a tab are escaped even when the page is not for a terminal.
      out += escapeControls(text.substr(i, 1), true);
    } else if (c < 0x80) {
      out += ch;
    } else if (n = utf8Length(text.substr(i)); n > 0) {
      out.append(text, i, n);
    } else {
      // utf8Length() has left `n` at 0 here. Stepping over one byte keeps the loop moving and
      // gives each bad byte its own U+FFFD: "a", 0xFF, "b" keeps both letters with one mark
      // between them.
      n = 1;
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
}

// Leaves body open for appendPageEnd() to close. The heading's texts and the summary are escaped
// here, so they must come in as plain text.
void appendPageStart(std::string& out, const PageHeading& heading, std::string_view summary, bool terminal) {
  out +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Register ";
  appendHtmlText(out, heading.folder, terminal);
  // The table-header-group rule is what repeats the header row on each printed page, and the
  // break-inside rules keep a row from being split across two.
  out +=
      "</title>\n<style>\n"
      "@page { size: A4 landscape; margin: 12mm; }\n"
      "body { font: 9pt/1.3 \"DejaVu Sans\", sans-serif; margin: 0; color: #000; }\n"
      "h1 { font-size: 14pt; margin: 0 0 2pt; }\n"
      "p.summary { margin: 0 0 6pt; }\n"
      "table { border-collapse: collapse; width: 100%; table-layout: auto; }\n"
      "thead { display: table-header-group; }\n"
      "tr { break-inside: avoid; page-break-inside: avoid; }\n"
      "th, td { border: 0.5pt solid #888; padding: 1pt 3pt; text-align: left; vertical-align: top;"
      " overflow-wrap: anywhere; }\n"
      "th { background: #e8e8e8; }\n"
      "@media screen { body { margin: 1em; } }\n"
      "</style>\n</head>\n<body>\n<h1>Register ";
  appendHtmlText(out, heading.folder, terminal);
  out += "</h1>\n<p class=\"summary\">";
  appendHtmlText(out, heading.date, terminal);
  out += " &middot; ";
  appendHtmlText(out, summary, terminal);
  out += "</p>\n";
}

void appendPageEnd(std::string& out) { out += "</body>\n</html>\n"; }

// Only `text` is escaped; `tag` goes out as it is, twice, so it must be a bare element name such
// as "td".
void appendHtmlCell(std::string& out, std::string_view tag, std::string_view text, bool terminal) {
  out += '<';
  out += tag;
  out += '>';
  appendHtmlText(out, text, terminal);
  out += "</";
  out += tag;
  out += '>';
}

}  // namespace quorvan
