/*
 * Lays out records as a table, CSV, JSON or an HTML page, each through a RecordLayout that appends
 * to the caller's string. When measures() is true, every record goes to measure first; then come
 * begin once, row for each record and end once. The table and the page need that first pass
 * because their opening text depends on all the records, through the column widths or the record
 * count. Some layouts keep state between calls, so each output needs a layout of its own.
 */
#include "workbench/record_format.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "register/fields.h"
#include "workbench/record_text.h"
#include "workbench/text_fold.h"
#include "workbench/xlsx_writer.h"

namespace quorvan {

namespace {

std::string_view fieldOf(const char* record, size_t f) {
  return fieldText(record + kFields[f].offset, kFields[f].width);
}

std::string countText(uint64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

class CsvLayout final : public RecordLayout {
 public:
  explicit CsvLayout(bool numbered) : numbered_(numbered) {}
  // Header and rows go by the same flag, so the number column is in both or in neither.
  void begin(std::string& out) override { appendCsvHeader(out, numbered_); }
  void row(uint64_t number, const char* record, std::string& out) override {
    appendCsvRow(out, record, numbered_ ? std::optional<uint64_t>(number) : std::nullopt);
  }
  void end(std::string&) override {}

 private:
  bool numbered_;
};

// One object a line.
class JsonLinesLayout final : public RecordLayout {
 public:
  explicit JsonLinesLayout(bool numbered) : numbered_(numbered) {}
  void begin(std::string&) override {}
  void row(uint64_t number, const char* record, std::string& out) override {
    appendJsonLine(out, record, numbered_ ? std::optional<uint64_t>(number) : std::nullopt);
  }
  void end(std::string&) override {}

 private:
  bool numbered_;
};

// One array of objects, an object a line, as json.load, jq and pandas read
// a file by default.
class JsonArrayLayout final : public RecordLayout {
 public:
  explicit JsonArrayLayout(bool numbered) : numbered_(numbered) {}
  void begin(std::string&) override {}
  void row(uint64_t number, const char* record, std::string& out) override {
    // The separator goes before each object, since a row cannot know whether another follows. If
    // first_ is still true in end, no record came and the output is an empty array.
    out += first_ ? "[" : ",\n";
    first_ = false;
    appendJsonLine(out, record, numbered_ ? std::optional<uint64_t>(number) : std::nullopt);
    out.pop_back();  // the line's end: the next object's comma comes first
  }
  void end(std::string& out) override { out += first_ ? "[]\n" : "]\n"; }

 private:
  bool numbered_;
  bool first_ = true;
};

// Columns two spaces apart, each as wide as its widest cell in display
// columns; control bytes and tabs escaped so nothing reaches the terminal raw.
class TableLayout final : public RecordLayout {
 public:
  explicit TableLayout(bool numbered) : numbered_(numbered) {
    widths_[0] = numbered ? 6 : 0;  // "Record"
    // Slot 0 is the record number and field f has slot f + 1. Starting from the header's width
    // keeps a column as wide as its name when its values are shorter.
    for (size_t f = 0; f < kFields.size(); ++f) widths_[f + 1] = displayWidth(kFields[f].column);
  }
  bool measures() const override { return true; }
  void measure(uint64_t number, const char* record) override {
    if (numbered_) widths_[0] = std::max(widths_[0], std::to_string(number).size());
    // The cell is escaped just as row does it, because an escape is longer than its byte: a tab
    // counts as the four columns of \x09.
    for (size_t f = 0; f < kFields.size(); ++f)
      widths_[f + 1] = std::max(widths_[f + 1], displayWidth(escapeControls(fieldOf(record, f), true)));
  }
  void begin(std::string& out) override {
    std::array<std::string, 9> cells;
    if (numbered_) cells[0] = "Record";
    for (size_t f = 0; f < kFields.size(); ++f) cells[f + 1] = kFields[f].column;
    line(cells, out);
  }
  void row(uint64_t number, const char* record, std::string& out) override {
    std::array<std::string, 9> cells;
    if (numbered_) cells[0] = std::to_string(number);
    for (size_t f = 0; f < kFields.size(); ++f) cells[f + 1] = escapeControls(fieldOf(record, f), true);
    line(cells, out);
  }
  void end(std::string&) override {}

 private:
  void line(const std::array<std::string, 9>& cells, std::string& out) const {
    // Trailing blanks are left off: the last non-empty cell ends the line.
    size_t last = cells.size();
    while (last > 0 && cells[last - 1].empty()) --last;
    bool first = true;
    for (size_t i = 0; i < last; ++i) {
      // Without numbers slot 0 is empty but still comes before the fields, so it is skipped before
      // it can put a gap at the start of the line.
      if (i == 0 && !numbered_) continue;
      if (!first) out += "  ";
      first = false;
      out += cells[i];
      if (i + 1 < last) {
        const size_t w = displayWidth(cells[i]);
        // The widths are unsigned, so without the test a cell wider than its column, from a record
        // not measured, would wrap to a huge count. In a column of 6, the cell 12 gets 4 blanks
        // before the gap.
        if (w < widths_[i]) out.append(widths_[i] - w, ' ');
      }
    }
    out += '\n';
  }

  bool numbered_;
  // Nine slots hold the number and eight fields. One more entry in kFields would write past the
  // end here and in the `cells` arrays, so these sizes must change together.
  std::array<size_t, 9> widths_{};
};

// One self-contained page, printable on A4 landscape with the header row on
// every page.
class HtmlLayout final : public RecordLayout {
 public:
  HtmlLayout(bool numbered, PageHeading heading) : numbered_(numbered), heading_(std::move(heading)) {}
  bool measures() const override { return true; }
  // begin writes the count above the table, before any row, so without this pass the page would
  // say 0 records.
  void measure(uint64_t, const char*) override { ++count_; }
  void begin(std::string& out) override {
    appendPageStart(out, heading_, countText(count_));
    out += "<table>\n<thead><tr>";
    if (numbered_) out += "<th>Record</th>";
    for (const Field& f : kFields) {
      out += "<th>";
      appendHtmlText(out, f.column);
      out += "</th>";
    }
    out += "</tr></thead>\n<tbody>\n";
  }
  void row(uint64_t number, const char* record, std::string& out) override {
    out += "<tr>";
    if (numbered_) {
      out += "<td>";
      out += std::to_string(number);
      out += "</td>";
    }
    for (size_t f = 0; f < kFields.size(); ++f) {
      out += "<td>";
      appendHtmlText(out, fieldOf(record, f));
      out += "</td>";
    }
    out += "</tr>\n";
  }
  void end(std::string& out) override {
    out += "</tbody>\n</table>\n";
    appendPageEnd(out);
  }

 private:
  bool numbered_;
  PageHeading heading_;
  uint64_t count_ = 0;
};

}  // namespace

std::optional<Layout> layoutByName(std::string_view name) {
  if (name == "table") return Layout::kTable;
  if (name == "csv") return Layout::kCsv;
  if (name == "json") return Layout::kJson;
  if (name == "html") return Layout::kHtml;
  if (name == "jsonl") return Layout::kJsonLines;
  if (name == "xlsx") return Layout::kXlsx;
  return std::nullopt;
}

// Only the HTML page uses `heading`, and it keeps its own copy. The null at the end is for a value
// that no case names.
std::unique_ptr<RecordLayout> makeRecordLayout(Layout layout, bool numbered, const PageHeading& heading) {
  switch (layout) {
    case Layout::kTable:
      return std::make_unique<TableLayout>(numbered);
    case Layout::kCsv:
      return std::make_unique<CsvLayout>(numbered);
    case Layout::kJson:
      return std::make_unique<JsonArrayLayout>(numbered);
    case Layout::kJsonLines:
      return std::make_unique<JsonLinesLayout>(numbered);
    case Layout::kHtml:
      return std::make_unique<HtmlLayout>(numbered, heading);
    case Layout::kXlsx:
      return makeWorkbookLayout(numbered);
  }
  return nullptr;
}

void appendHtmlText(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    size_t n = 1;
    if (ch == '&') {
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
      // This test must come before the plain ASCII one, which would write the byte raw.
      out += escapeControls(text.substr(i, 1), true);
    } else if (c < 0x80) {
      out += ch;
    } else if (n = utf8Length(text.substr(i)); n > 0) {
      out.append(text, i, n);
    } else {
      // utf8Length has set n to 0 here, and without going back to 1 the loop would stay on this
      // byte for ever. Each such byte shows as one U+FFFD.
      n = 1;
      out += "\xEF\xBF\xBD";
    }
    i += n;
  }
}

// The body is left open, so appendPageEnd has to follow the content. Folder, date and summary are
// escaped: a folder named A&B is written A&amp;B.
void appendPageStart(std::string& out, const PageHeading& heading, std::string_view summary) {
  out +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Register ";
  appendHtmlText(out, heading.folder);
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
  appendHtmlText(out, heading.folder);
  out += "</h1>\n<p class=\"summary\">";
  appendHtmlText(out, heading.date);
  out += " &middot; ";
  appendHtmlText(out, summary);
  out += "</p>\n";
}

void appendPageEnd(std::string& out) { out += "</body>\n</html>\n"; }

}  // namespace quorvan
