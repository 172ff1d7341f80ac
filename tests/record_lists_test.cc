// Lists people read, in process: the columns asked for in every layout, a
// table fitted to a width, the order of the collation keys, and the sort
// that spills to a scratch file.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/record_layouts.h"
#include "text/collation.h"
#include "reading/external_sort.h"
#include "exchange/record_format.h"
#include "exchange/table_layout.h"
#include "text/text_fold.h"

namespace quorvan::testing {
namespace {

std::string laidOut(Layout kind, const LayoutRequest& request, const NumberedRecords& rows) {
  return layOutRecords(*makeRecordLayout(kind, request), rows);
}

LayoutRequest picked(std::vector<size_t> fields, bool numbered = true) {
  LayoutRequest request;
  request.numbered = numbered;
  request.fields = std::move(fields);
  request.heading = {"school", "2026-12-22", "with \xE2\x80\x9C" "a\xE2\x80\x9D in any field", "sorted by Class"};
  return request;
}

// Email Address, Class, Full Name: in the order given, the record number first.
const std::vector<size_t> kEmailClassName = {5, 2, 1};

TEST(PickedColumns, EveryLayoutShowsTheFieldsAskedForInTheirOrderAfterTheRecordNumber) {
  const std::vector<std::pair<uint64_t, studentRecord>> rows = {{4, kAnn}, {9, kZoe}};
  EXPECT_EQ(laidOut(Layout::kCsv, picked(kEmailClassName), rows),
            "Record,Email Address,Class,Full Name\r\n4,ann@x,10,Ann Lee\r\n9,zoe@x,11,Zoë Σίσυφος\r\n");
  EXPECT_EQ(laidOut(Layout::kCsv, picked({4}, false), rows),
            "Address\r\n\"1 Main St, Flat 2\"\r\nGade 3\r\n");
  EXPECT_EQ(laidOut(Layout::kJsonLines, picked(kEmailClassName), {{4, kAnn}}),
            "{\"record\":4,\"email\":\"ann@x\",\"className\":\"10\",\"fullName\":\"Ann Lee\"}\n");
  EXPECT_EQ(laidOut(Layout::kJsonLines, picked({0}, false), {{4, kAnn}}), "{\"id\":\"A1\"}\n");
  EXPECT_EQ(laidOut(Layout::kJson, picked({0, 6}, false), rows),
            "[{\"id\":\"A1\",\"rollNo\":\"7\"},\n{\"id\":\"B2\",\"rollNo\":\"8\"}]\n");
  EXPECT_EQ(laidOut(Layout::kTable, picked(kEmailClassName), rows),
            "Record  Email Address  Class  Full Name\n"
            "4       ann@x          10     Ann Lee\n"
            "9       zoe@x          11     Zoë Σίσυφος\n");
  const std::string page = laidOut(Layout::kHtml, picked(kEmailClassName), rows);
  for (const char* part : {"<th>Record</th><th>Email Address</th><th>Class</th><th>Full Name</th></tr>",
                           "<td>4</td><td>ann@x</td><td>10</td><td>Ann Lee</td></tr>",
                           "2026-12-22 &middot; 2 records with \xE2\x80\x9C" "a\xE2\x80\x9D in any field \xC2\xB7 sorted by Class</p>"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("<th>ID</th>"), std::string::npos);
}

TEST(PickedColumns, ARowOfEmptyFieldsStillReadsBackAsARow) {
  const studentRecord blank = makeRecord("A1", "");
  EXPECT_EQ(laidOut(Layout::kCsv, picked({1, 2}, false), {{1, blank}}), "Full Name,Class\r\n\"\",\r\n");
  EXPECT_EQ(laidOut(Layout::kCsv, picked({1, 2}), {{1, blank}}), "Record,Full Name,Class\r\n1,\"\",\r\n");
}

struct CutCase {
  std::string text;
  size_t columns;
  std::string fitted;
};

TEST(FittedTable, ATextIsCutAtACharacterWithAnEllipsisInItsDisplayColumns) {
  const CutCase cases[] = {
      {"Ann Lee", 7, "Ann Lee"},
      {"Ann Lee", 6, "Ann L…"},
      {"Ann Lee", 1, "…"},
      {"Ann Lee", 0, ""},
      {"Zoë Σίσυφος", 6, "Zoë Σ…"},
      {"漢字漢字", 5, "漢字…"},   // two columns a character: the third does not fit beside "…"
      {"漢字漢字", 4, "漢…"},
      {"Zoe\xCC\x88 Ray", 4, "Zoe\xCC\x88…"},  // the combining mark stays with its letter
      {"Caf\xE9 au lait", 4, "Caf…"},          // not UTF-8: a byte a column
  };
  for (const CutCase& c : cases) {
    const std::string fitted = fitToWidth(c.text, c.columns);
    EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.columns;
    EXPECT_LE(displayWidth(fitted), c.columns) << c.text;
  }
}

struct FitCase {
  std::vector<ColumnNeed> columns;
  std::optional<size_t> limit;
  std::vector<size_t> widths;
};

TEST(FittedTable, TheWideColumnsGiveWayFirstAndNoneMoreThanItMust) {
  const FitCase cases[] = {
      // No limit, or room enough: every column as wide as its widest cell.
      {{{6, true}, {30, false}, {10, false}}, std::nullopt, {6, 30, 10}},
      {{{6, true}, {30, false}, {10, false}}, 50, {6, 30, 10}},
      // 38 for the wide ones after the narrow 6 and two gaps of 2: the
      // narrower takes its whole 10, the other the 28 left.
      {{{6, true}, {30, false}, {10, false}}, 48, {6, 28, 10}},
      // Too little for both: they share evenly.
      {{{6, true}, {30, false}, {20, false}}, 26, {6, 8, 8}},
      // Even the wide ones at their least of 4 leave too little: the narrow cut too.
      {{{6, true}, {8, true}, {30, false}}, 16, {4, 4, 4}},
      // The narrow ones down to one column, then all share, at least one each.
      {{{6, true}, {8, true}, {30, false}}, 10, {1, 1, 4}},
      {{{6, true}, {8, true}, {30, false}}, 8, {2, 1, 1}},
      {{{6, true}, {8, true}, {30, false}}, 4, {1, 1, 1}},
      {{{1, false}}, 0, {1}},
  };
  for (const FitCase& c : cases) {
    const std::vector<size_t> widths = fitColumns(c.columns, c.limit);
    EXPECT_EQ(widths, c.widths) << (c.limit ? *c.limit : 0);
  }
}

TEST(FittedTable, EveryLineOfAWholeRecordTableFitsEightyColumnsAndTheNarrowColumnsStayWhole) {
  const studentRecord wide = makeRecord("S1234567", "Elisabeth Alexandra Konstantino", "12A", "Mechanical Engineering",
                                        "Flat 22, 1140 Long Street Name, Springfield", "elisabeth.k@school.example",
                                        "120045", "+44 20 7946 0000");
  LayoutRequest request;
  request.numbered = true;
  request.width = 80;
  const std::string table = laidOut(Layout::kTable, request, {{1, kAnn}, {1234567, wide}, {3, kZoe}});
  size_t lines = 0;
  for (size_t start = 0; start < table.size(); ++lines) {
    const size_t end = table.find('\n', start);
    EXPECT_LE(displayWidth(table.substr(start, end - start)), 80u) << table.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_EQ(lines, 4u);
  for (const char* whole : {"1234567  S1234567  ", "  12A  ", "  120045  "})
    EXPECT_NE(table.find(whole), std::string::npos) << whole << "\n" << table;
  EXPECT_NE(table.find("Elisab…  "), std::string::npos) << table;
}

// The keys of `texts`, sorted: the texts in the order of their keys.
std::vector<std::string> collated(std::vector<std::string> texts) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const std::string& t : texts) {
    std::string key;
    appendCollationKey(key, t);
    EXPECT_EQ(key.find('\0'), std::string::npos) << t;
    keyed.emplace_back(key, t);
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> order;
  for (const auto& [key, t] : keyed) order.push_back(t);
  return order;
}

TEST(Collation, InTheCLocaleNumbersCompareAsNumbersAndTheRestByCodePoint) {
  EXPECT_EQ(collated({"12A", "7B", "10A", "9C", "7A"}), (std::vector<std::string>{"7A", "7B", "9C", "10A", "12A"}));
  EXPECT_EQ(collated({"Room 100", "Room 20", "Room 3", "Room", "Room 020b"}),
            (std::vector<std::string>{"Room", "Room 3", "Room 20", "Room 020b", "Room 100"}));
  EXPECT_EQ(collated({"Zoë", "Zoe", "Zoz", "ann", "Ann", "Ørsted"}),
            (std::vector<std::string>{"Ann", "Zoe", "Zoz", "Zoë", "ann", "Ørsted"}));
  EXPECT_EQ(collated({"S2", "S10", "S1", "S0", "S"}), (std::vector<std::string>{"S", "S0", "S1", "S2", "S10"}));
}

// Sorts `items` through `sort` and returns them in the order it gave.
std::vector<std::string> drained(ExternalSort& sort) {
  std::vector<std::string> out;
  Status s = sort.drain([&](std::string_view item) {
    out.emplace_back(item);
    return Status::Ok();
  });
  EXPECT_TRUE(s.ok()) << s.reason();
  return out;
}

TEST(ExternalSorting, ManyRunsMergedInSeveralPassesGiveTheOrderOfASortInMemory) {
  std::mt19937_64 random(21);
  std::vector<std::string> items;
  // Items of 0 to 3000 bytes, some equal, some prefixes of others, with zero bytes.
  for (int i = 0; i < 20000; ++i) {
    std::string item(random() % 3000, '\0');
    for (char& ch : item) ch = static_cast<char>("ab\0\xff"[random() % 4]);
    items.push_back(item);
    if (i % 97 == 0) items.push_back(item);
    if (i % 89 == 0) items.push_back(item.substr(0, item.size() / 2));
  }
  items.push_back(std::string(kLargestSortItem, 'z'));
  ExternalSort sort(ExternalSort::kSmallestSortMemory);
  for (const std::string& item : items) ASSERT_TRUE(sort.add(item).ok());
  // More runs than one merge takes: the runs are merged into runs first.
  EXPECT_GT(sort.runsWritten(), 8u);
  std::vector<std::string> sorted = drained(sort);
  std::sort(items.begin(), items.end());
  EXPECT_TRUE(sorted == items);
}

TEST(ExternalSorting, AFewItemsAreSortedInMemoryAndNothingIsNothing) {
  ExternalSort none;
  EXPECT_TRUE(drained(none).empty());
  ExternalSort few;
  for (const char* item : {"b", "", "a", "ab"}) ASSERT_TRUE(few.add(item).ok());
  EXPECT_EQ(drained(few), (std::vector<std::string>{"", "a", "ab", "b"}));
  EXPECT_EQ(few.runsWritten(), 0u);
}

TEST(ExternalSorting, AnItemTooLongAndAFailedVisitAreTold) {
  ExternalSort sort(ExternalSort::kSmallestSortMemory);
  Status tooLong = sort.add(std::string(kLargestSortItem + 1, 'x'));
  EXPECT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.reason(), "an item of 16385 bytes, more than a sort takes");
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(sort.add(std::string(500, static_cast<char>('a' + i % 26))).ok());
  EXPECT_GT(sort.runsWritten(), 0u);
  int seen = 0;
  Status s = sort.drain([&](std::string_view) {
    return ++seen == 3 ? Status::Failure("write", "No space left on device") : Status::Ok();
  });
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(s.reason(), "No space left on device");
}

}  // namespace
}  // namespace quorvan::testing
