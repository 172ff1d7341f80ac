// list, find and export: records in file order (or sorted), each block read
// under the lock and written out after it is released.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "options.h"
#include "workbench/record_format.h"
#include "workbench/record_match.h"
#include "workbench/record_text.h"
#include "workbench/register_reader.h"
#include "workbench/text_fold.h"
#include "workbench/xlsx_writer.h"
#include "tool.h"

namespace quorvan::records {

namespace {

struct Selection {
  std::optional<RecordMatcher> matcher;  // every record when absent
  std::optional<size_t> sortField;
};

// Feeds every selected record of the register to `visit`, with its number.
// Returns kSuccess, or kFailure (told) when the register cannot be read or
// is missing, or the output fails. What a missing register left in the
// buffer (a CSV header) is never written: the buffer is flushed only once it
// is full.
template <typename Visit>
int forEachSelected(Tool& tool, const Selection& selection, Visit visit) {
  RecordBlocks blocks(tool.fs, RecordSource::theRegister());
  for (;;) {
    Result<bool> more = blocks.next();
    if (!more.ok()) return tool.fail("cannot read " + std::string(kDataFile), more.status());
    if (!*more) break;
    for (size_t i = 0; i < blocks.records(); ++i) {
      if (selection.matcher && !selection.matcher->matches(blocks.record(i))) continue;
      visit(blocks.firstIndex() + i + 1, blocks.record(i));
    }
    // Written out only now, with the lock released.
    Status s = tool.out.flushIfFull();
    if (!s.ok()) return tool.outputFailed(s);
  }
  if (blocks.missing()) return tool.noRegister();
  return kSuccess;
}

// Writes out what the layout has left: the rest of its text, or the whole
// of a workbook, which is made only once every record is in it.
int finish(Tool& tool, RecordLayout& layout) {
  Status s = tool.out.flush();
  if (!s.ok()) return tool.outputFailed(s);
  auto* book = dynamic_cast<WorkbookLayout*>(&layout);
  if (book == nullptr) return kSuccess;
  if (!book->status().ok()) return tool.fail("cannot make the workbook: " + book->status().reason());
  bool outputFailed = false;
  s = book->writeTo([&](std::string_view bytes) {
    Status w = tool.out.add(bytes);
    outputFailed = !w.ok();
    return w;
  });
  if (outputFailed) return tool.outputFailed(s);
  if (!s.ok()) return tool.fail("cannot make the workbook: " + s.reason());
  s = tool.out.flush();
  return s.ok() ? kSuccess : tool.outputFailed(s);
}

// The records sorted by one field (ignoring case, then in file order): they
// are held in memory for it.
int showSorted(Tool& tool, const Selection& selection, RecordLayout& layout) {
  struct Sorted {
    std::string key;
    uint64_t number;
    std::unique_ptr<char[]> bytes;
  };
  std::vector<Sorted> all;
  const Field& f = kFields[*selection.sortField];
  int rc = forEachSelected(tool, selection, [&](uint64_t number, const char* record) {
    auto bytes = std::make_unique_for_overwrite<char[]>(kRecordSize);
    std::copy(record, record + kRecordSize, bytes.get());
    all.push_back({foldCase(fieldText(record + f.offset, f.width)), number, std::move(bytes)});
  });
  if (rc != kSuccess) return rc;
  std::stable_sort(all.begin(), all.end(), [](const Sorted& a, const Sorted& b) { return a.key < b.key; });
  if (layout.measures())
    for (const Sorted& s : all) layout.measure(s.number, s.bytes.get());
  layout.begin(tool.out.buffer());
  for (const Sorted& s : all) {
    layout.row(s.number, s.bytes.get(), tool.out.buffer());
    Status st = tool.out.flushIfFull();
    if (!st.ok()) return tool.outputFailed(st);
  }
  layout.end(tool.out.buffer());
  return finish(tool, layout);
}

int show(Tool& tool, const Selection& selection, Layout layoutKind, bool numbered) {
  if (layoutKind == Layout::kXlsx && tool.terminal)
    return tool.fail("will not write a workbook to a terminal; redirect it to a file");
  std::unique_ptr<RecordLayout> layout = makeRecordLayout(layoutKind, numbered, tool.heading);
  if (selection.sortField) return showSorted(tool, selection, *layout);
  if (layout->measures()) {
    // A pass of its own: widths, or the count for a page's heading.
    int rc = forEachSelected(tool, selection, [&](uint64_t n, const char* r) { layout->measure(n, r); });
    if (rc != kSuccess) return rc;
  }
  layout->begin(tool.out.buffer());
  int rc = forEachSelected(tool, selection, [&](uint64_t n, const char* r) { layout->row(n, r, tool.out.buffer()); });
  if (rc != kSuccess) return rc;
  layout->end(tool.out.buffer());
  return finish(tool, *layout);
}

constexpr int kFormat = 1000, kSort = 1001, kField = 1002, kExact = 1003, kCaseSensitive = 1004;

std::string parseField(const char* value, std::optional<size_t>& field) {
  field = fieldByOption(value);
  if (field) return {};
  return std::string("no field '") + value + "': FIELD is one of id, name, class, branch, address, email, roll, phone";
}

Layout defaultLayout(const Tool& tool) { return tool.terminal ? Layout::kTable : Layout::kCsv; }

constexpr std::initializer_list<Layout> kAllLayouts = {Layout::kTable, Layout::kCsv,   Layout::kJson,
                                                       Layout::kJsonLines, Layout::kHtml, Layout::kXlsx};

}  // namespace

int runList(Tool& tool, Args args) {
  std::optional<Layout> layout;
  Selection selection;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(
      tool, args, {{"format", required_argument, nullptr, kFormat}, {"sort", required_argument, nullptr, kSort}},
      [&](int code, const char* value) {
        return code == kFormat ? parseLayout(value, kAllLayouts, layout) : parseField(value, selection.sortField);
      },
      operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("list: unexpected argument '" + operands[0] + "'");
  return show(tool, selection, layout.value_or(defaultLayout(tool)), true);
}

int runFind(Tool& tool, Args args) {
  std::optional<Layout> layout;
  MatchRule rule;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args,
                                        {{"format", required_argument, nullptr, kFormat},
                                         {"field", required_argument, nullptr, kField},
                                         {"exact", no_argument, nullptr, kExact},
                                         {"case-sensitive", no_argument, nullptr, kCaseSensitive}},
                                        [&](int code, const char* value) -> std::string {
                                          if (code == kFormat) return parseLayout(value, kAllLayouts, layout);
                                          if (code == kField) return parseField(value, rule.field);
                                          if (code == kExact) rule.exact = true;
                                          if (code == kCaseSensitive) rule.caseSensitive = true;
                                          return {};
                                        },
                                        operands);
  if (end) return *end;
  if (operands.size() != 1) return tool.usage("find takes one TEXT to look for");
  rule.text = operands[0];
  Selection selection;
  selection.matcher.emplace(std::move(rule));
  return show(tool, selection, layout.value_or(defaultLayout(tool)), true);
}

int runExport(Tool& tool, Args args) {
  std::optional<Layout> layout;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(
      tool, args, {{"format", required_argument, nullptr, kFormat}},
      [&](int, const char* value) { return parseLayout(value, {Layout::kCsv, Layout::kJson, Layout::kJsonLines, Layout::kHtml, Layout::kXlsx}, layout); },
      operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("export: unexpected argument '" + operands[0] + "'");
  return show(tool, {}, layout.value_or(Layout::kCsv), false);
}

}  // namespace quorvan::records
