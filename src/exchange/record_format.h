// The ways the helper tools lay records out: an aligned table for a
// terminal, CSV, a JSON array, JSON lines, a printable HTML page, and a
// workbook (see exchange/workbook_writer.h). A layout is fed the
// records one at a time and appends its text to a buffer the caller writes
// out, so memory does not grow with the register.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

enum class Layout { kTable, kCsv, kJson, kHtml, kJsonLines, kXlsx, kOds };

// The layout a --format value names.
std::optional<Layout> layoutByName(std::string_view name);

// What a printed page says about where it comes from.
struct PageHeading {
  std::string folder;  // the register's folder, as a name
  std::string date;    // the date of printing, as people write it
  std::string found;   // what a find looked for, as "with “Ann” in Full Name"; "" for every record
  std::string order;   // how the records are ordered, as "sorted by Class"
};

// Every field, in record order: the columns shown unless asked for others.
std::vector<size_t> allFields();

// What a layout shows, and within what.
struct LayoutRequest {
  bool numbered = false;               // each record with its number first ("Record")
  std::vector<size_t> fields = allFields();  // the fields shown (indices into kFields), in this order
  std::optional<size_t> width;         // a table's widest line, in display columns; no limit when absent
  PageHeading heading;                 // for printable pages
  // Written to a terminal: every byte of a field that could steer it is
  // shown as \xHH, in every text format (see record_text.h).
  bool terminal = false;
};

class RecordLayout {
 public:
  virtual ~RecordLayout() = default;
  // A table needs every shown record's widths, and a page the number of
  // records, before the first line: such a layout is fed each record through
  // measure() first, in a pass of its own.
  virtual bool measures() const { return false; }
  virtual void measure(uint64_t /*number*/, const char* /*record*/) {}
  virtual void begin(std::string& out) = 0;
  // `number` counts from 1, the first record of the file.
  virtual void row(uint64_t number, const char* record, std::string& out) = 0;
  virtual void end(std::string& out) = 0;
};

std::unique_ptr<RecordLayout> makeRecordLayout(Layout layout, const LayoutRequest& request);
// Every field, and no limit on a table's width; with `numbered`, each record
// is shown with its record number ("Record").
std::unique_ptr<RecordLayout> makeRecordLayout(Layout layout, bool numbered, const PageHeading& heading);

// HTML with &, <, >, " and ' escaped, control bytes but tab shown as \xHH
// and bytes that are not UTF-8 as U+FFFD; for a `terminal`, tabs, C1
// controls and lone bytes 0x80 to 0x9F as \xHH too.
void appendHtmlText(std::string& out, std::string_view text, bool terminal = false);
// The start of a printable page, up to and including its <body> heading, and
// its end.
void appendPageStart(std::string& out, const PageHeading& heading, std::string_view summary, bool terminal = false);
void appendPageEnd(std::string& out);
// A page's table: its start up to the cells of its header row, what comes
// between those and the first row, and its end; and one cell, as
// <tag>text</tag> with the text escaped ("th" in the header row, "td" below).
inline constexpr std::string_view kHtmlTableStart = "<table>\n<thead><tr>";
inline constexpr std::string_view kHtmlTableBody = "</tr></thead>\n<tbody>\n";
inline constexpr std::string_view kHtmlTableEnd = "</tbody>\n</table>\n";
void appendHtmlCell(std::string& out, std::string_view tag, std::string_view text, bool terminal = false);

}  // namespace quorvan
