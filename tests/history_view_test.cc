// The history's rows in each layout, a change shown in full, and the dates
// the options take.
#include "history_views/history_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/fakes.h"

namespace quorvan::testing {
namespace {

// Local time in the tests is a zone one hour east of UTC, with no summer time.
class HistoryView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer from getenv may stop being valid once setenv runs, so the value is copied into
    // saved_ before TZ is changed.
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    // An unset TZ and an empty one both leave saved_ empty; this flag lets TearDown tell them
    // apart and unset only the first.
    had_ = tz != nullptr;
    // A POSIX TZ offset is what must be added to local time to reach UTC, so the minus sign puts
    // the zone east: 09:15Z is 10:15 here.
    setenv("TZ", "CET-1", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

const studentRecord kAnn = makeRecord("S004", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
// Differs from kAnn in two values, 10 to 11 and 555 to 999, which the tests expect back as Class
// and Phone No.
const studentRecord kAnnMoved = makeRecord("S004", "Ann Lee", "11", "CS", "Main", "ann@x", "7", "999");
constexpr int64_t k1015 = 1798103700;  // 2026-12-24T09:15:00Z

ChangeRow rowOf(Operation op, std::initializer_list<ChangeItem> items, std::string backup = "") {
  ChangeHead head;
  head.number = 3;
  head.time = k1015;
  head.op = op;
  head.user = "alice";
  head.backup = std::move(backup);
  // The replace case passes no items yet expects 2 records, so its count rests on this size.
  head.after.size = 400;
  // Shown as "change 2: " before the summary of an undo; the other operations leave it zero.
  head.undoes = op == Operation::kUndo ? 2 : 0;
  ChangeSummary summary(head);
  for (const ChangeItem& i : items) summary.add(i);
  return summary.row();
}

TEST_F(HistoryView, SummariesSayWhatChanged) {
  // The third member is the record before the change and the fourth the one after; an insert or a
  // removal leaves the missing side empty.
  const ChangeItem added{ItemKind::kInserted, 4, {}, kAnn};
  const ChangeItem modified{ItemKind::kChanged, 4, kAnn, kAnnMoved};
  const ChangeItem removed{ItemKind::kRemoved, 4, kAnn, {}};
  // A single item is described by ID and name, two by their count alone, even when both are the
  // same record as in the delete case.
  struct Case {
    ChangeRow row;
    uint64_t records;
    const char* summary;
  } cases[] = {
      {rowOf(Operation::kAdd, {added}), 1, "S004 \"Ann Lee\""},
      {rowOf(Operation::kModify, {modified}), 1, "S004 \"Ann Lee\": Class, Phone No."},
      {rowOf(Operation::kDelete, {removed, removed}), 2, "2 records"},
      {rowOf(Operation::kReplace, {}, "backups/data-20261224-101500.txt"), 2,
       "2 records, backup backups/data-20261224-101500.txt"},
      {rowOf(Operation::kUndo, {removed}), 1, "change 2: S004 \"Ann Lee\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.row.records, c.records) << c.summary;
    EXPECT_EQ(c.row.summary, c.summary);
  }
}

TEST_F(HistoryView, EachLayoutShowsTheRows) {
  const ChangeRow rows[] = {rowOf(Operation::kAdd, {{ItemKind::kInserted, 4, {}, kAnn}}),
                            rowOf(Operation::kDelete, {{ItemKind::kRemoved, 4, kAnn, {}}})};
  struct Case {
    HistoryLayout layout;
    const char* expected;
  } cases[] = {
      {HistoryLayout::kCsv,
       "Change,Time,User,Operation,Records,Summary\r\n"
       "3,2026-12-24T10:15:00+01:00,alice,add,1,\"S004 \"\"Ann Lee\"\"\"\r\n"
       "3,2026-12-24T10:15:00+01:00,alice,delete,1,\"S004 \"\"Ann Lee\"\"\"\r\n"},
      {HistoryLayout::kJsonLines,
       "{\"change\":3,\"time\":\"2026-12-24T10:15:00+01:00\",\"user\":\"alice\",\"operation\":\"add\","
       "\"records\":1,\"summary\":\"S004 \\\"Ann Lee\\\"\"}\n"
       "{\"change\":3,\"time\":\"2026-12-24T10:15:00+01:00\",\"user\":\"alice\",\"operation\":\"delete\","
       "\"records\":1,\"summary\":\"S004 \\\"Ann Lee\\\"\"}\n"},
      {HistoryLayout::kJson,
       "[\n{\"change\":3,\"time\":\"2026-12-24T10:15:00+01:00\",\"user\":\"alice\",\"operation\":\"add\","
       "\"records\":1,\"summary\":\"S004 \\\"Ann Lee\\\"\"},\n"
       "{\"change\":3,\"time\":\"2026-12-24T10:15:00+01:00\",\"user\":\"alice\",\"operation\":\"delete\","
       "\"records\":1,\"summary\":\"S004 \\\"Ann Lee\\\"\"}\n]\n"},
      {HistoryLayout::kTable,
       "Change  Time                 User   Operation  Records  Summary\n"
       "     3  2026-12-24 10:15:00  alice  add              1  S004 \"Ann Lee\"\n"
       "     3  2026-12-24 10:15:00  alice  delete           1  S004 \"Ann Lee\"\n"},
  };
  for (const Case& c : cases) {
    // Width 0 sets no limit, so the table's 70-column rows come out whole.
    std::unique_ptr<ChangeLayout> layout = makeChangeLayout(c.layout, {"reg", "2026-12-24", "", ""}, 0);
    // A layout that measures must see all rows before begin, because the heading is already padded
    // to the widest value: "alice" makes User five columns wide.
    if (layout->measures())
      for (const ChangeRow& r : rows) layout->measure(r);
    std::string out;
    layout->begin(out);
    for (const ChangeRow& r : rows) layout->row(r, out);
    layout->end(out);
    EXPECT_EQ(out, c.expected);
  }
  // With rows, a newline follows the opening bracket; with none, the array must close on the same
  // line.
  std::unique_ptr<ChangeLayout> empty = makeChangeLayout(HistoryLayout::kJson, {}, 0);
  std::string out;
  empty->begin(out);
  empty->end(out);
  EXPECT_EQ(out, "[]\n");
}

TEST_F(HistoryView, TheTableFitsTheTerminal) {
  const ChangeRow row = rowOf(Operation::kModify, {{ItemKind::kChanged, 4, kAnn, kAnnMoved}});
  // The columns before the summary take 56 of the 70, leaving 14: thirteen characters of text and
  // the ellipsis, which is one column though three bytes in UTF-8.
  std::unique_ptr<ChangeLayout> layout = makeChangeLayout(HistoryLayout::kTable, {}, 70);
  layout->measure(row);
  std::string out;
  layout->row(row, out);
  // Cut like list's columns, with "…" at a character boundary: 70 columns.
  EXPECT_EQ(out, "     3  2026-12-24 10:15:00  alice  modify           1  S004 \"Ann Lee\u2026\n");
}

TEST_F(HistoryView, AChangeIsShownFieldByField) {
  std::string out = showChangeHeading(rowOf(Operation::kModify, {{ItemKind::kChanged, 4, kAnn, kAnnMoved}}));
  // Unchanged fields are listed too; the star marks only those whose two values differ.
  appendShownItem(out, {ItemKind::kChanged, 4, kAnn, kAnnMoved});
  EXPECT_EQ(out,
            "change 3 (modify) by alice at 2026-12-24T10:15:00+01:00: S004 \"Ann Lee\": Class, Phone No.\n"
            "\n"
            "record 4, changed:\n"
            "                  before   after\n"
            "  ID              S004     S004\n"
            "  Full Name       Ann Lee  Ann Lee\n"
            "* Class           10       11\n"
            "  Branch          CS       CS\n"
            "  Address         Main     Main\n"
            "  Email Address   ann@x    ann@x\n"
            "  Roll No.        7        7\n"
            "* Phone No.       555      999\n");
}

TEST_F(HistoryView, DatesAreTakenInLocalTimeOrWithTheirOffset) {
  // A bare date means local midnight, which is 23:00Z the day before, hence the extra 3600 taken
  // off. A written offset overrides the zone: 04:15 at -05:00 is again 09:15Z.
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"2026-12-24", k1015 - 9 * 3600 - 15 * 60 - 3600},
      {"2026-12-24T10:15", k1015},
      {"2026-12-24T10:15:00", k1015},
      {"2026-12-24 10:15:00", k1015},
      {"2026-12-24T09:15:00Z", k1015},
      {"2026-12-24T10:15:00+01:00", k1015},
      {"2026-12-24T04:15:00-05:00", k1015},
      {"2026-13-01", std::nullopt},
      {"24.12.2026", std::nullopt},
      {"2026-12-24T10", std::nullopt},
      {"2026-12-24T10:15:00+0100", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing optionals keeps a refused text distinct from a valid time of zero seconds.
  for (const Case& c : cases) EXPECT_EQ(parseDateOption(c.text), c.seconds) << c.text;
  EXPECT_EQ(isoLocalTime(k1015), "2026-12-24T10:15:00+01:00");
}

}  // namespace
}  // namespace quorvan::testing
