#include "exchange/table_layout.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>

#include "register/fields.h"
#include "text/record_text.h"
#include "text/text_fold.h"

namespace quorvan {

namespace {

constexpr size_t kGap = 2;       // blanks between two columns
constexpr size_t kFewestCut = 4;  // a cut column keeps at least three characters and "…"

// Shares `room` among `columns` (indices into `widths`), each at most its
// `widest` and at least `least`: the narrowest are given their whole width
// first, and the rest split what is left evenly.
void share(std::vector<size_t>& widths, const std::vector<ColumnNeed>& needs, std::vector<size_t> columns,
           size_t room, size_t least) {
  std::sort(columns.begin(), columns.end(), [&](size_t a, size_t b) { return needs[a].widest < needs[b].widest; });
  for (size_t i = 0; i < columns.size(); ++i) {
    const size_t left = columns.size() - i;
    const size_t even = room / left + (room % left != 0 ? 1 : 0);
    const size_t floor = std::min(least, needs[columns[i]].widest);
    const size_t w = std::max(floor, std::min(needs[columns[i]].widest, even));
    widths[columns[i]] = w;
    room = room > w ? room - w : 0;
  }
}

// The short fields, whose cut would lose what tells records apart.
bool isNarrow(size_t field) {
  const size_t at = kFields[field].offset;
  return at == offsetof(studentRecord, id) || at == offsetof(studentRecord, className) ||
         at == offsetof(studentRecord, rollNo);
}

// Columns two spaces apart; control bytes and tabs escaped so nothing
// reaches the terminal raw.
class TableLayout final : public RecordLayout {
 public:
  explicit TableLayout(const LayoutRequest& request) : request_(request) {
    if (request.numbered) {
      headers_.push_back("Record");
      needs_.push_back({0, true});
    }
    for (size_t f : request.fields) {
      headers_.emplace_back(kFields[f].column);
      needs_.push_back({0, isNarrow(f)});
    }
    for (size_t i = 0; i < needs_.size(); ++i) needs_[i].widest = displayWidth(headers_[i]);
  }
  bool measures() const override { return true; }
  void measure(uint64_t number, const char* record) override {
    size_t i = 0;
    if (request_.numbered) {
      needs_[0].widest = std::max(needs_[0].widest, std::to_string(number).size());
      ++i;
    }
    for (size_t f : request_.fields) {
      needs_[i].widest = std::max(needs_[i].widest, displayWidth(escapeControls(fieldText(record, kFields[f]), true)));
      ++i;
    }
  }
  void begin(std::string& out) override {
    widths_ = fitColumns(needs_, request_.width);
    line(headers_, out);
  }
  void row(uint64_t number, const char* record, std::string& out) override {
    cells_.clear();
    if (request_.numbered) cells_.push_back(std::to_string(number));
    for (size_t f : request_.fields) cells_.push_back(escapeControls(fieldText(record, kFields[f]), true));
    line(cells_, out);
  }
  void end(std::string&) override {}

 private:
  void line(const std::vector<std::string>& cells, std::string& out) const {
    // Trailing blanks are left off: the last non-empty cell ends the line.
    size_t last = cells.size();
    while (last > 0 && cells[last - 1].empty()) --last;
    for (size_t i = 0; i < last; ++i) {
      if (i > 0) out.append(kGap, ' ');
      const std::string cell = fitToWidth(cells[i], widths_[i]);
      out += cell;
      if (i + 1 < last) {
        const size_t w = displayWidth(cell);
        if (w < widths_[i]) out.append(widths_[i] - w, ' ');
      }
    }
    out += '\n';
  }

  LayoutRequest request_;
  std::vector<std::string> headers_;
  std::vector<ColumnNeed> needs_;
  std::vector<size_t> widths_;
  std::vector<std::string> cells_;
};

}  // namespace

std::vector<size_t> fitColumns(const std::vector<ColumnNeed>& columns, std::optional<size_t> limit) {
  std::vector<size_t> widths(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) widths[i] = columns[i].widest;
  if (!limit || columns.empty()) return widths;
  const size_t gaps = kGap * (columns.size() - 1);
  const size_t whole = std::accumulate(widths.begin(), widths.end(), size_t{0}) + gaps;
  if (whole <= *limit) return widths;
  const size_t room = *limit > gaps ? *limit - gaps : 0;

  std::vector<size_t> narrow, wide;
  size_t narrowWidth = 0, wideLeast = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].narrow) {
      narrow.push_back(i);
      narrowWidth += columns[i].widest;
    } else {
      wide.push_back(i);
      wideLeast += std::min(kFewestCut, columns[i].widest);
    }
  }
  if (narrowWidth + wideLeast <= room) {
    share(widths, columns, wide, room - narrowWidth, kFewestCut);
  } else if (narrow.size() + wideLeast <= room) {
    // Not even that: the wide columns at their least, the narrow ones share the rest.
    share(widths, columns, wide, 0, kFewestCut);
    share(widths, columns, narrow, room - wideLeast, 1);
  } else {
    // A terminal too narrow for the columns' least: all share what there is.
    std::vector<size_t> all(columns.size());
    std::iota(all.begin(), all.end(), size_t{0});
    share(widths, columns, all, room, 1);
  }
  return widths;
}

std::unique_ptr<RecordLayout> makeTableLayout(const LayoutRequest& request) {
  return std::make_unique<TableLayout>(request);
}

}  // namespace quorvan
