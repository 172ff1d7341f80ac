/*
 * Turns recorded changes into text for listings and for the view of a single change. ChangeSummary
 * gathers a change's head and items into one ChangeRow, and a ChangeLayout made by
 * makeChangeLayout writes such rows as a table, CSV, JSON, JSON lines or HTML. A layout is driven
 * in order: measure() with every row when measures() is true, then begin(), row() for each change
 * and end(). Columns are passed around as indexes into kColumns, so all the code here depends on
 * that order. The rest parses the listing's options and prints a change record by record.
 */
#include "history_views/history_view.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "register/fields.h"
#include "text/record_text.h"
#include "text/text_fold.h"

namespace quorvan {

namespace {

// Gives the ID followed by the Full Name in quotes, such as 17 "Full Name". Control characters are
// not escaped here; the writers of the finished summary see to that.
std::string recordName(const studentRecord& image) {
  return std::string(fieldText(image, kIdField)) + " \"" + std::string(fieldText(image, kFullNameField)) + "\"";
}

// Only 1 takes the singular, so an empty count reads "0 records".
std::string countText(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// A change's columns: the heading, the key of --fields and JSON, and whether
// the value is a number (unquoted in JSON, to the right in a table).
struct ChangeColumn {
  std::string_view heading;
  std::string_view key;
  bool number;
};
// The position of an entry is its column index. allCellsOf must list its values in the same order,
// allChangeColumns names the same indexes, and TableChanges::shown addresses the Time, User and
// Summary cells as 1, 2 and 5. Moving or adding a column means changing all of them together.
constexpr std::array<ChangeColumn, kChangeColumns> kColumns{{{"Change", "change", true},
                                                             {"Time", "time", false},
                                                             {"User", "user", false},
                                                             {"Operation", "operation", false},
                                                             {"Records", "records", true},
                                                             {"Summary", "summary", false}}};

// Numbers become plain decimal text here, which is what lets the JSON writer put them out without
// quotes.
std::array<std::string, kChangeColumns> allCellsOf(const ChangeRow& row) {
  return {std::to_string(row.number), isoLocalTime(row.time), row.user, std::string(operationName(row.op)),
          std::to_string(row.records), row.summary};
}

// The cells of the columns shown, in their order.
std::vector<std::string> cellsOf(const ChangeRow& row, const ChangeColumns& columns) {
  std::array<std::string, kChangeColumns> all = allCellsOf(row);
  std::vector<std::string> cells;
  cells.reserve(columns.size());
  // Each cell is moved out of the array, so an index must not occur twice: the second use would
  // find a string already emptied. parseChangeColumns refuses repeated columns for its callers.
  for (size_t c : columns) cells.push_back(std::move(all[c]));
  return cells;
}

// Writes a heading line and then one line for each change, with no measuring pass. Lines end in CR
// LF, and cells go through appendCsvField, which is told whether the output is a terminal.
class CsvChanges final : public ChangeLayout {
 public:
  CsvChanges(ChangeColumns columns, bool terminal) : columns_(std::move(columns)), terminal_(terminal) {}
  void begin(std::string& out) override {
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i) out += ',';
      // Headings are written without appendCsvField, so a heading in kColumns must not contain a
      // comma, a quote or a line break.
      out += kColumns[columns_[i]].heading;
    }
    out += "\r\n";
  }
  void row(const ChangeRow& row, std::string& out) override {
    const std::vector<std::string> cells = cellsOf(row, columns_);
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) out += ',';
      appendCsvField(out, cells[i], terminal_);
    }
    out += "\r\n";
  }
  void end(std::string&) override {}

 private:
  ChangeColumns columns_;
  bool terminal_;
};

// Writes one object without a line end, so that both JSON layouts can add their own separators.
// Keys come from kColumns, in the order of the chosen columns.
void appendJsonRow(std::string& out, const ChangeRow& row, const ChangeColumns& columns, bool terminal) {
  const std::vector<std::string> cells = cellsOf(row, columns);
  out += '{';
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    const ChangeColumn& column = kColumns[columns[i]];
    appendJsonString(out, column.key);
    out += ':';
    // cells[i] belongs to columns[i], not to kColumns[i]: with the columns {4, 0}, cells[0] is the
    // record count.
    if (column.number)
      out += cells[i];
    else
      appendJsonString(out, cells[i], terminal);
  }
  out += '}';
}

// Each change is a complete object on its own line, so nothing is needed before the first row or
// after the last.
class JsonLinesChanges final : public ChangeLayout {
 public:
  JsonLinesChanges(ChangeColumns columns, bool terminal) : columns_(std::move(columns)), terminal_(terminal) {}
  void begin(std::string&) override {}
  void row(const ChangeRow& row, std::string& out) override {
    appendJsonRow(out, row, columns_, terminal_);
    out += "\n";
  }
  void end(std::string&) override {}

 private:
  ChangeColumns columns_;
  bool terminal_;
};

// One JSON array, one change a line.
class JsonChanges final : public ChangeLayout {
 public:
  JsonChanges(ChangeColumns columns, bool terminal) : columns_(std::move(columns)), terminal_(terminal) {}
  void begin(std::string& out) override { out += "["; }
  void row(const ChangeRow& row, std::string& out) override {
    // The separator is written before a row, because a row cannot know whether another follows.
    // Two changes give "[", a line for the first, a comma, a line for the second and "]" on its
    // own line.
    out += first_ ? "\n" : ",\n";
    first_ = false;
    appendJsonRow(out, row, columns_, terminal_);
  }
  // Without rows first_ is still true and the result is "[]" on one line. first_ is not reset, so
  // an object writes one array only.
  void end(std::string& out) override { out += first_ ? "]\n" : "\n]\n"; }

 private:
  ChangeColumns columns_;
  bool terminal_;
  bool first_ = true;
};

// Columns two spaces apart, as wide as their widest cell; the last (the
// Summary, unless --fields says otherwise) is cut to what the terminal has
// left.
class TableChanges final : public ChangeLayout {
 public:
  TableChanges(size_t width, ChangeColumns columns) : width_(width), columns_(std::move(columns)) {
    // Starting from the heading sizes keeps the headings aligned even when no row is wider, or
    // when there are no rows.
    for (size_t i = 0; i < columns_.size(); ++i) widths_.push_back(kColumns[columns_[i]].heading.size());
  }
  bool measures() const override { return true; }
  // Must see every row that row() will write later. line() subtracts a cell's width from
  // widths_[i] in unsigned arithmetic, so a wider cell that was not measured would ask for an
  // enormous padding.
  void measure(const ChangeRow& row) override {
    const std::vector<std::string> cells = shown(row);
    for (size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], displayWidth(cells[i]));
  }
  void begin(std::string& out) override {
    std::vector<std::string> cells;
    for (size_t c : columns_) cells.emplace_back(kColumns[c].heading);
    line(cells, out);
  }
  void row(const ChangeRow& row, std::string& out) override { line(shown(row), out); }
  void end(std::string&) override {}

 private:
  // Both measure() and row() take their cells from here, so the widths are those of the text
  // actually printed. User and Summary are escaped before measuring, since escaping can change
  // their width.
  std::vector<std::string> shown(const ChangeRow& row) const {
    std::array<std::string, kChangeColumns> all = allCellsOf(row);
    // The table shows the time without its offset, to the second.
    all[1] = all[1].substr(0, 19);
    all[1][10] = ' ';
    all[2] = escapeControls(all[2], true);
    all[5] = escapeControls(all[5], true);
    std::vector<std::string> cells;
    for (size_t c : columns_) cells.push_back(all[c]);
    return cells;
  }
  // Pads all cells but the last to their column width and joins them with two spaces. At least one
  // column is required, because the last cell is taken with back().
  void line(const std::vector<std::string>& cells, std::string& out) const {
    size_t used = 0;
    for (size_t i = 0; i + 1 < cells.size(); ++i) {
      // Numbers to the right, text to the left.
      const bool right = kColumns[columns_[i]].number;
      const size_t w = displayWidth(cells[i]);
      if (right) out.append(widths_[i] - w, ' ');
      out += cells[i];
      if (!right) out.append(widths_[i] - w, ' ');
      out += "  ";
      used += widths_[i] + 2;
    }
    std::string last = cells.back();
    // With Change 6 wide and Time 19 wide, used is 8 + 21 = 29, so a terminal of 80 leaves 51 for
    // the last cell. When the earlier columns already fill width_, or width_ is 0, the last cell
    // is written uncut.
    if (width_ > used && displayWidth(last) > width_ - used) last = fitToWidth(last, width_ - used);
    out += last;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }

  size_t width_;
  ChangeColumns columns_;
  std::vector<size_t> widths_;
};

// Writes a whole page around one table. The page heading states the number of changes, which has
// to be known before the first row is written, so the measuring pass does nothing but count them.
class HtmlChanges final : public ChangeLayout {
 public:
  HtmlChanges(PageHeading heading, ChangeColumns columns, bool terminal)
      : heading_(std::move(heading)), columns_(std::move(columns)), terminal_(terminal) {}
  bool measures() const override { return true; }
  void measure(const ChangeRow&) override { ++count_; }
  void begin(std::string& out) override {
    appendPageStart(out, heading_, "history, " + countText(count_, "change", "changes"), terminal_);
    out += kHtmlTableStart;
    for (size_t c : columns_) appendHtmlCell(out, "th", kColumns[c].heading);
    out += kHtmlTableBody;
  }
  void row(const ChangeRow& row, std::string& out) override {
    out += "<tr>";
    for (const std::string& cell : cellsOf(row, columns_)) appendHtmlCell(out, "td", cell, terminal_);
    out += "</tr>\n";
  }
  void end(std::string& out) override {
    out += kHtmlTableEnd;
    appendPageEnd(out);
  }

 private:
  PageHeading heading_;
  ChangeColumns columns_;
  bool terminal_;
  uint64_t count_ = 0;
};

// Reads exactly n decimal digits starting at position at. A range that runs past the end gives
// false, so callers need not check the length for the digits themselves. On failure value may hold
// the digits read so far and must not be used.
bool digits(std::string_view s, size_t at, size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

ChangeSummary::ChangeSummary(const ChangeHead& head) : head_(head) {}

// Called once for each item of the change. Only the first item that carries a record is kept, so
// memory does not grow with the size of the change.
void ChangeSummary::add(const ChangeItem& item) {
  // An import's run stands for its records, whose images are in data.txt.
  if (!first_ && item.kind != ItemKind::kAppendedRun) first_ = item;
  // A run adds all of its records at once. A run of a single record gives a count of 1 with first_
  // still empty, and row() then says "1 record" instead of naming it.
  count_ += item.count;
}

// Counts the items that a filter selected the change by, and keeps the first of them. This is
// separate from add(), which forEachChange calls for the same item as well.
void ChangeSummary::matched(const ChangeItem& item) {
  if (!firstMatched_) firstMatched_ = item;
  ++matched_;
}

// Builds the row from what has been gathered, so it belongs after the last item. For a replaced
// register the callers must also have passed the final state with setAfter, because the record
// count is taken from its size.
ChangeRow ChangeSummary::row() const {
  ChangeRow row{head_.number, head_.time, head_.user, head_.op, count_, {}};
  std::string& s = row.summary;
  if (head_.op == Operation::kUndo) s = "change " + std::to_string(head_.undoes) + ": ";
  // Both conditions are needed: a backup must be named and the change must have been applied as a
  // replacement. Otherwise the summary is made from the counted items.
  if (!head_.backup.empty() && head_.applied == Applied::kReplaced) {
    // A whole register replaced: its records now, and where the old one is.
    row.records = head_.after.size / kRecordSize;
    if (firstMatched_) {
      // Listed for a record: what the replacement did to it.
      const ChangeItem& item = *firstMatched_;
      // The new image is preferred, so a renamed record appears under its new name; a removed
      // record has only the old image.
      s += recordName(item.hasAfter() ? item.after : item.before);
      if (item.kind == ItemKind::kRemoved) s += " removed";
      else if (item.kind == ItemKind::kInserted) s += " added";
      else s += " changed (" + changedFields(item.before, item.after) + ")";
      // matched_ includes the record already named. With three matches the text ends in "and 2
      // other records", followed by the backup.
      if (matched_ > 1) s += " and " + countText(matched_ - 1, "other record", "other records");
      s += ", backup " + head_.backup;
    } else {
      s += countText(row.records, "record", "records") + ", backup " + head_.backup;
    }
  } else if (count_ == 1 && first_) {
    const ChangeItem& item = *first_;
    // A forgotten record has had its fields erased, so it is identified by its number, and its
    // images are not read.
    if (item.forgotten) {
      s += "record " + std::to_string(item.number) + " (forgotten)";
      return row;
    }
    s += recordName(item.hasAfter() ? item.after : item.before);
    if (item.kind == ItemKind::kChanged) {
      const std::string fields = changedFields(item.before, item.after);
      // The images can differ without any field text differing; the name then stands alone,
      // without a dangling colon.
      if (!fields.empty()) s += ": " + fields;
    }
  } else {
    s += countText(count_, "record", "records");
  }
  return row;
}

// Compares the fields by their text rather than the records byte by byte, and lists the differing
// column names in the order of kFields. The result is empty when no field text differs.
std::string changedFields(const studentRecord& before, const studentRecord& after) {
  std::string out;
  for (const Field& f : kFields) {
    if (fieldText(before, f) == fieldText(after, f)) continue;
    if (!out.empty()) out += ", ";
    out += f.column;
  }
  return out;
}

// Gives local time with its offset from UTC, such as 2024-05-01T12:34:56+02:00. The date and time
// take 19 characters for a four-digit year, which is the part the table keeps.
std::string isoLocalTime(int64_t utcSeconds) {
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return "";
  const long offset = tm.tm_gmtoff;
  // The sign is printed separately, so the parts are computed from the absolute offset: -12600
  // seconds gives 12600 / 3600 = 3 and 210 % 60 = 30, hence "-03:30". The remainder by a day keeps
  // the hours within two digits.
  const int a = static_cast<int>((offset < 0 ? -offset : offset) % 86400);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  return std::string(text) + zone;
}

// Accepts YYYY-MM-DD, then optionally "T" or a space with HH:MM or HH:MM:SS, then optionally "Z"
// or an offset such as +02:00. Without a zone the time is local, and a date alone means midnight.
// Anything left over makes the whole text invalid.
std::optional<int64_t> parseDateOption(std::string_view text) {
  std::tm tm{};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must stay ahead of text[4] and text[7]; the short circuit is what keeps those
  // reads inside the text.
  if (!digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day))
    return std::nullopt;
  size_t at = 10;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    if (!digits(text, at + 1, 2, hour) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !digits(text, at + 4, 2, minute))
      return std::nullopt;
    // at now stands at 16, just after the minutes; seconds move it on to 19. What follows is the
    // zone, or the end of the text.
    at += 6;
    if (at < text.size() && text[at] == ':') {
      if (!digits(text, at + 1, 2, second)) return std::nullopt;
      at += 3;
    }
  }
  // Second 60 is let through for leap seconds; the conversion below carries it into the next
  // minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  if (at == text.size()) {
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return std::nullopt;
    return static_cast<int64_t>(t);
  }
  long offset = 0;
  if (text.substr(at) == "Z") {
    offset = 0;
  } else {
    int oh = 0, om = 0;
    // An offset is exactly six characters and must end the text. Checking the size first makes the
    // reads at at and at + 3 valid.
    if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') || !digits(text, at + 1, 2, oh) ||
        text[at + 3] != ':' || !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600L + om * 60L) * (text[at] == '-' ? -1 : 1);
  }
  // The fields are converted as if they were UTC and the offset is then taken away: 12:00+02:00
  // becomes 12:00 less 7200 seconds, which is 10:00 UTC.
  return static_cast<int64_t>(timegm(&tm)) - offset;
}

// Names must match exactly, including case; nullopt tells the caller that the name is unknown.
std::optional<HistoryLayout> historyLayoutByName(std::string_view name) {
  if (name == "table") return HistoryLayout::kTable;
  if (name == "csv") return HistoryLayout::kCsv;
  if (name == "json") return HistoryLayout::kJson;
  if (name == "jsonl") return HistoryLayout::kJsonLines;
  if (name == "html") return HistoryLayout::kHtml;
  return std::nullopt;
}

ChangeColumns allChangeColumns() { return {0, 1, 2, 3, 4, 5}; }

// Turns a comma-separated list of keys into column indexes in the order typed, so "user,time"
// gives {2, 1}. An unknown or repeated key refuses the whole list. So does an empty one, as in
// "time," or an empty text, which means a returned list has at least one column.
std::optional<ChangeColumns> parseChangeColumns(std::string_view list) {
  ChangeColumns columns;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string_view key = list.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const auto found = std::find_if(kColumns.begin(), kColumns.end(), [&](const ChangeColumn& c) { return c.key == key; });
    if (found == kColumns.end()) return std::nullopt;
    const size_t index = static_cast<size_t>(found - kColumns.begin());
    if (std::find(columns.begin(), columns.end(), index) != columns.end()) return std::nullopt;
    columns.push_back(index);
    if (comma == std::string_view::npos) return columns;
    start = comma + 1;
  }
}

// Only the table uses width and only the HTML page uses heading. The table is not given terminal
// because it escapes control characters in every case.
std::unique_ptr<ChangeLayout> makeChangeLayout(HistoryLayout layout, const PageHeading& heading, size_t width,
                                               ChangeColumns columns, bool terminal) {
  switch (layout) {
    case HistoryLayout::kTable:
      return std::make_unique<TableChanges>(width, std::move(columns));
    case HistoryLayout::kCsv:
      return std::make_unique<CsvChanges>(std::move(columns), terminal);
    case HistoryLayout::kJson:
      return std::make_unique<JsonChanges>(std::move(columns), terminal);
    case HistoryLayout::kJsonLines:
      return std::make_unique<JsonLinesChanges>(std::move(columns), terminal);
    case HistoryLayout::kHtml:
      return std::make_unique<HtmlChanges>(heading, std::move(columns), terminal);
  }
  return nullptr;
}

// Escapes the user and the summary because both carry stored text, and a control character in them
// could break the single heading line.
std::string showChangeHeading(const ChangeRow& row) {
  return "change " + std::to_string(row.number) + " (" + std::string(operationName(row.op)) + ") by " +
         escapeControls(row.user, true) + " at " + isoLocalTime(row.time) + ": " +
         escapeControls(row.summary, true) + "\n";
}

void appendShownItem(std::string& out, const ChangeItem& item) {
  if (item.kind == ItemKind::kAppendedRun) {
    // The last number is inclusive: a run that starts at 5 with a count of 3 reads "records 5 to
    // 7".
    out += "\nrecords " + std::to_string(item.number) + " to " + std::to_string(item.number + item.count - 1) +
           ", added (their images are in data.txt, not in history.txt)\n";
    return;
  }
  const char* what = item.kind == ItemKind::kChanged ? "changed" : item.kind == ItemKind::kRemoved ? "removed" : "added";
  out += "\nrecord " + std::to_string(item.number) + ", " + what + ":\n";
  // This return comes before any use of the images, whose fields have been erased.
  if (item.forgotten) {
    out += "  (forgotten: its fields were erased)\n";
    return;
  }
  // Label, before, after, with "*" before a field that differs.
  size_t beforeWidth = 6;  // "before"
  // The "before" column grows to its widest value, measured after escaping because that is the
  // text printed. Without an old image it keeps the width of its heading.
  for (const Field& f : kFields)
    if (item.hasBefore()) beforeWidth = std::max(beforeWidth, displayWidth(escapeControls(fieldText(item.before, f), true)));
  // Pads by display width instead of byte length, so that multibyte text lines up. Text wider than
  // the column is kept whole.
  auto cell = [&](std::string text, size_t width) {
    const size_t w = displayWidth(text);
    return text + std::string(width > w ? width - w : 0, ' ');
  };
  out += "  " + cell("", 14) + "  " + cell("before", beforeWidth) + "  after\n";
  for (const Field& f : kFields) {
    const std::string before = item.hasBefore() ? escapeControls(fieldText(item.before, f), true) : "-";
    const std::string after = item.hasAfter() ? escapeControls(fieldText(item.after, f), true) : "-";
    // Needs both images: an added or removed record shows "-" on one side, and marking all of its
    // fields as changed would tell nothing.
    const bool changed = item.hasBefore() && item.hasAfter() && before != after;
    std::string line = std::string(changed ? "* " : "  ") + cell(std::string(f.column), 14) + "  " +
                       cell(before, beforeWidth) + "  " + after;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
}

}  // namespace quorvan
