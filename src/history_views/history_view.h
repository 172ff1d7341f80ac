// The history as people and other programs read it: one row a change
// (Change, Time, User, Operation, Records, Summary) as a table, CSV, JSON, JSON
// lines or a printable page, and one change in full with every field before
// and after. Rows are fed one at a time, so memory does not grow with the
// history.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "register/history_format.h"
#include "exchange/record_format.h"

namespace quorvan {

// One change as a listing shows it.
struct ChangeRow {
  uint64_t number = 0;
  int64_t time = 0;
  std::string user;
  Operation op = Operation::kAdd;
  uint64_t records = 0;
  std::string summary;
};

// Builds a change's row from its head and its items, fed one at a time.
class ChangeSummary final {
 public:
  explicit ChangeSummary(const ChangeHead& head);
  void add(const ChangeItem& item);
  // An item a listing by ID or name selected the change by: a whole
  // register replaced then names it, and what became of it.
  void matched(const ChangeItem& item);
  // data.txt after the change, read from the entry's end after its items.
  void setAfter(const DataState& after) { head_.after = after; }
  ChangeRow row() const;

 private:
  ChangeHead head_;
  uint64_t count_ = 0;
  std::optional<ChangeItem> first_;
  std::optional<ChangeItem> firstMatched_;
  uint64_t matched_ = 0;
};

// The names of the fields two images differ in, as "Class, Phone No.".
std::string changedFields(const studentRecord& before, const studentRecord& after);

// The time as ISO 8601 in local time with its offset: 2026-12-24T10:15:00+01:00.
std::string isoLocalTime(int64_t utcSeconds);

// A date or time as the options take it: YYYY-MM-DD (local midnight),
// YYYY-MM-DDTHH:MM[:SS] in local time, or either followed by Z or +HH:MM.
// Returns seconds since 1970 UTC, or nothing for any other text.
std::optional<int64_t> parseDateOption(std::string_view text);

enum class HistoryLayout { kTable, kCsv, kJson, kJsonLines, kHtml };
std::optional<HistoryLayout> historyLayoutByName(std::string_view name);

class ChangeLayout {
 public:
  virtual ~ChangeLayout() = default;
  // A table needs every row's widths, and a page the number of rows, before
  // the first line: such a layout is fed each row through measure() first.
  virtual bool measures() const { return false; }
  virtual void measure(const ChangeRow& /*row*/) {}
  virtual void begin(std::string& out) = 0;
  virtual void row(const ChangeRow& row, std::string& out) = 0;
  virtual void end(std::string& out) = 0;
};

// The columns a listing shows, in their order: indices into Change, Time,
// User, Operation, Records, Summary.
inline constexpr size_t kChangeColumns = 6;
using ChangeColumns = std::vector<size_t>;
ChangeColumns allChangeColumns();
// "summary,change" as --fields takes it (the keys change, time, user,
// operation, records, summary; each once); nothing for any other text.
std::optional<ChangeColumns> parseChangeColumns(std::string_view list);

// `width`: the terminal's columns for a table (0: no limit), whose last
// column is cut to fit. For a `terminal`, CSV, JSON and HTML show every byte
// that could steer it as \xHH, as the table does.
std::unique_ptr<ChangeLayout> makeChangeLayout(HistoryLayout layout, const PageHeading& heading, size_t width,
                                               ChangeColumns columns = allChangeColumns(), bool terminal = false);

// The text of `--show`: the change's heading line, then for each record its
// fields before and after, a changed one marked with "*".
std::string showChangeHeading(const ChangeRow& row);
void appendShownItem(std::string& out, const ChangeItem& item);

}  // namespace quorvan
