// list, find and export: records in file order (or sorted), each block read
// under the lock and written out after it is released.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "tool.h"
#include "where.h"
#include "text/collation.h"
#include "reading/external_sort.h"
#include "exchange/record_format.h"
#include "text/record_match.h"
#include "text/record_text.h"
#include "reading/register_reader.h"
#include "exchange/workbook_writer.h"

namespace quorvan::records {

namespace {

struct Selection {
  std::optional<RecordMatcher> matcher;  // every record when absent
  std::optional<size_t> sortField;
};

// Feeds every selected record of the register to `visit`, with its number;
// a failure of `visit` stops the read and is told as `visitFailed`. Returns
// kSuccess, or kFailure (told) when the register cannot be read or is
// missing, or the output fails. What a missing register left in the buffer
// (a CSV header) is never written: the buffer is flushed only once it is
// full.
template <typename Visit>
int forEachSelected(Tool& tool, const Selection& selection, Visit visit, const char* visitFailed = "") {
  Result<RecordSource> source = tool.registerSource();
  if (!source.ok()) return tool.fail(source.status().reason());
  RecordBlocks blocks(tool.fs, *source);
  std::vector<unsigned char> chosen;  // of a block's records
  for (;;) {
    Result<bool> more = blocks.next();
    if (!more.ok()) return tool.fail("cannot read " + std::string(kDataFile), more.status());
    if (!*more) break;
    if (selection.matcher) selection.matcher->matchEach(blocks.record(0), blocks.records(), chosen);
    for (size_t i = 0; i < blocks.records(); ++i) {
      if (selection.matcher && !chosen[i]) continue;
      Status s = visit(blocks.firstIndex() + i + 1, blocks.record(i));
      if (!s.ok()) return tool.fail(visitFailed, s);
    }
    // Written out only now, with the lock released.
    Status s = tool.out.flushIfFull();
    if (!s.ok()) return tool.outputFailed(s);
  }
  if (blocks.missing()) return tool.noRegister();
  tool.tellTorn(blocks.settlement());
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

constexpr size_t kNumberBytes = 8;

// A sort item: the field's collation key, a zero, the record number (big
// endian, so equal keys keep file order) and the record's bytes. The key
// and number decide every comparison; the record rides along, so what is
// shown is what was read under the lock, and the output needs no second
// read of the register.
void makeSortItem(std::string& item, const Field& field, uint64_t number, const char* record) {
  item.clear();
  appendCollationKey(item, fieldText(record, field));
  item += '\0';
  for (size_t i = kNumberBytes; i-- > 0;) item += static_cast<char>(number >> (8 * i) & 0xFF);
  item.append(record, kRecordSize);
}

uint64_t numberOfItem(std::string_view item) {
  uint64_t n = 0;
  for (size_t i = item.size() - kRecordSize - kNumberBytes; i < item.size() - kRecordSize; ++i)
    n = n << 8 | static_cast<unsigned char>(item[i]);
  return n;
}

// The records sorted by one field, in the locale's collation and then in
// file order, in bounded memory: what does not fit is sorted in runs on a
// scratch file and merged from it.
int showSorted(Tool& tool, const Selection& selection, RecordLayout& layout) {
  ExternalSort sort;
  const Field& field = kFields[*selection.sortField];
  std::string item;
  int rc = forEachSelected(
      tool, selection,
      [&](uint64_t number, const char* record) {
        if (layout.measures()) layout.measure(number, record);
        makeSortItem(item, field, number, record);
        return sort.add(item);
      },
      "cannot sort the records");
  if (rc != kSuccess) return rc;
  layout.begin(tool.out.buffer());
  bool outputFailed = false;
  Status s = sort.drain([&](std::string_view sorted) {
    layout.row(numberOfItem(sorted), sorted.data() + sorted.size() - kRecordSize, tool.out.buffer());
    Status st = tool.out.flushIfFull();
    outputFailed = !st.ok();
    return st;
  });
  if (!s.ok()) return outputFailed ? tool.outputFailed(s) : tool.fail("cannot sort the records", s);
  layout.end(tool.out.buffer());
  return finish(tool, layout);
}

int show(Tool& tool, const Selection& selection, Layout layoutKind, LayoutRequest request) {
  if ((layoutKind == Layout::kXlsx || layoutKind == Layout::kOds) && tool.terminal)
    return tool.fail("will not write a workbook to a terminal; redirect it to a file");
  request.width = tool.tableWidth;
  request.heading = tool.heading;
  request.terminal = tool.terminal;
  if (selection.sortField) request.heading.order = "sorted by " + std::string(kFields[*selection.sortField].column);
  std::unique_ptr<RecordLayout> layout = makeRecordLayout(layoutKind, request);
  if (selection.sortField) return showSorted(tool, selection, *layout);
  if (layout->measures()) {
    // A pass of its own: widths, or the count for a page's heading.
    int rc = forEachSelected(tool, selection, [&](uint64_t n, const char* r) {
      layout->measure(n, r);
      return Status::Ok();
    });
    if (rc != kSuccess) return rc;
  }
  layout->begin(tool.out.buffer());
  int rc = forEachSelected(tool, selection, [&](uint64_t n, const char* r) {
    layout->row(n, r, tool.out.buffer());
    return Status::Ok();
  });
  if (rc != kSuccess) return rc;
  layout->end(tool.out.buffer());
  return finish(tool, *layout);
}

constexpr int kFormat = 1000, kSort = 1001, kField = 1002, kExact = 1003, kFields = 1005;

// What --where and --case-sensitive say, for every command that shows
// records; false when the option is neither.
bool takeQueryOption(int code, const char* value, RecordQuery& query, std::string& error) {
  if (code == kWhereOption) {
    error = addWhere(value, query.where);
    return true;
  }
  if (code == kCaseSensitiveOption) {
    query.caseSensitive = true;
    return true;
  }
  return false;
}

const option kWhere = {"where", required_argument, nullptr, kWhereOption};
const option kCaseSensitive = {"case-sensitive", no_argument, nullptr, kCaseSensitiveOption};

// The records the query chooses, with the page's heading saying so.
void choose(Tool& tool, const RecordQuery& query, Selection& selection) {
  if (query.choosesAll()) return;
  tool.heading.found = query.describe();
  selection.matcher.emplace(query.matcher());
}

const char* const kFieldNames = "FIELD is one of id, name, class, branch, address, email, roll, phone";

std::string parseField(const char* value, std::optional<size_t>& field) {
  field = fieldByOption(value);
  if (field) return {};
  return std::string("no field '") + value + "': " + kFieldNames;
}

// A comma-separated list of fields, each named once.
std::string parseFields(const char* value, std::vector<size_t>& fields) {
  fields.clear();
  const std::string_view list = value;
  for (size_t start = 0;;) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string name(list.substr(start, comma - start));
    if (name.empty()) return "--fields takes FIELD names separated by commas, not '" + std::string(list) + "'";
    const std::optional<size_t> f = fieldByOption(name);
    if (!f) return "no field '" + name + "': " + kFieldNames;
    for (size_t g : fields)
      if (g == *f) return "--fields names '" + name + "' twice";
    fields.push_back(*f);
    if (comma == list.size()) return {};
    start = comma + 1;
  }
}

Layout defaultLayout(const Tool& tool) { return tool.terminal ? Layout::kTable : Layout::kCsv; }

constexpr std::initializer_list<Layout> kAllLayouts = {Layout::kTable, Layout::kCsv,   Layout::kJson,
                                                       Layout::kJsonLines, Layout::kHtml, Layout::kXlsx,
                                                       Layout::kOds};
constexpr std::initializer_list<Layout> kExportLayouts = {Layout::kCsv, Layout::kJson, Layout::kJsonLines,
                                                          Layout::kHtml, Layout::kXlsx, Layout::kOds};

}  // namespace

int runList(Tool& tool, Args args) {
  std::optional<Layout> layout;
  Selection selection;
  RecordQuery query;
  LayoutRequest request;
  request.numbered = true;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args,
                                        {{"format", required_argument, nullptr, kFormat},
                                         {"sort", required_argument, nullptr, kSort},
                                         {"fields", required_argument, nullptr, kFields},
                                         kWhere, kCaseSensitive},
                                        [&](int code, const char* value) {
                                          std::string error;
                                          if (takeQueryOption(code, value, query, error)) return error;
                                          if (code == kFormat) return parseLayout(value, kAllLayouts, layout);
                                          if (code == kFields) return parseFields(value, request.fields);
                                          return parseField(value, selection.sortField);
                                        },
                                        operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("list: unexpected argument '" + operands[0] + "'");
  choose(tool, query, selection);
  return show(tool, selection, layout.value_or(defaultLayout(tool)), request);
}

int runFind(Tool& tool, Args args) {
  std::optional<Layout> layout;
  MatchRule rule;
  bool fieldOrExact = false;
  RecordQuery query;
  Selection selection;
  LayoutRequest request;
  request.numbered = true;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args,
                                        {{"format", required_argument, nullptr, kFormat},
                                         {"field", required_argument, nullptr, kField},
                                         {"exact", no_argument, nullptr, kExact},
                                         {"sort", required_argument, nullptr, kSort},
                                         {"fields", required_argument, nullptr, kFields},
                                         kWhere, kCaseSensitive},
                                        [&](int code, const char* value) -> std::string {
                                          std::string error;
                                          if (takeQueryOption(code, value, query, error)) return error;
                                          if (code == kFormat) return parseLayout(value, kAllLayouts, layout);
                                          if (code == kSort) return parseField(value, selection.sortField);
                                          if (code == kFields) return parseFields(value, request.fields);
                                          fieldOrExact = true;
                                          if (code == kField) return parseField(value, rule.field);
                                          if (code == kExact) rule.exact = true;
                                          return {};
                                        },
                                        operands);
  if (end) return *end;
  // TEXT, or conditions alone: "find --where class=7A".
  if (operands.size() > 1 || (operands.empty() && query.where.empty()))
    return tool.usage("find takes one TEXT to look for");
  if (operands.empty() && fieldOrExact) return tool.usage("find: --field and --exact go with a TEXT to look for");
  if (!operands.empty()) {
    rule.text = operands[0];
    rule.caseSensitive = query.caseSensitive;
    query.text = std::move(rule);
  }
  choose(tool, query, selection);
  return show(tool, selection, layout.value_or(defaultLayout(tool)), request);
}

int runExport(Tool& tool, Args args) {
  std::optional<Layout> layout;
  LayoutRequest request;
  RecordQuery query;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(
      tool, args,
      {{"format", required_argument, nullptr, kFormat}, {"fields", required_argument, nullptr, kFields}, kWhere,
       kCaseSensitive},
      [&](int code, const char* value) {
        std::string error;
        if (takeQueryOption(code, value, query, error)) return error;
        if (code == kFields) return parseFields(value, request.fields);
        return parseLayout(value, kExportLayouts, layout);
      },
      operands);
  if (end) return *end;
  if (!operands.empty()) return tool.usage("export: unexpected argument '" + operands[0] + "'");
  Selection selection;
  choose(tool, query, selection);
  return show(tool, selection, layout.value_or(Layout::kCsv), request);
}

}  // namespace quorvan::records
