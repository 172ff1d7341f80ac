// The workbench of quorvan-records in process: layouts, matching, the check
// of repeats, the byte-exact round trip through CSV, and import, backup and
// restore under failing calls and power cuts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <set>

#include "support/fakes.h"
#include "support/register_access.h"
#include "support/record_layouts.h"
#include "support/memory_file_system.h"
#include "exchange/csv_import.h"
#include "exchange/record_format.h"
#include "text/record_match.h"
#include "changes/register_backup.h"
#include "reading/register_check.h"
#include "changes/register_delete.h"
#include "changes/register_import.h"
#include "reading/register_stats.h"

namespace quorvan::testing {
namespace {

const PageHeading kHeading{"school <office>", "2026-12-22", "", ""};

std::string laidOut(Layout kind, bool numbered, const NumberedRecords& rows) {
  return layOutRecords(*makeRecordLayout(kind, numbered, kHeading), rows);
}

const studentRecord kAnnToo = makeRecord("C3", "Ann Lee", "12", "ME", "Dock", "", "9", "557");

TEST(Layouts, ATableLinesUpByDisplayWidthAndEscapesControlBytes) {
  const studentRecord odd = makeRecord("D4", "Eve\x1b[2J", "", "a\tb");
  // A C1 control (here U+009B, a CSI to an 8-bit terminal) is escaped byte by
  // byte; other text beyond ASCII ("é") is not.
  const studentRecord c1 = makeRecord("E5", "Ed\xc2\x9b" "2J", "", "é\xc2\x85");
  EXPECT_EQ(laidOut(Layout::kTable, true, {{1, kAnn}, {2, kZoe}, {12, odd}, {13, c1}}),
            "Record  ID  Full Name     Class  Branch      Address            Email Address  Roll No.  Phone No.\n"
            "1       A1  Ann Lee       10     CS          1 Main St, Flat 2  ann@x          7         555\n"
            "2       B2  Zoë Σίσυφος   11     Électrique  Gade 3             zoe@x          8         556\n"
            "12      D4  Eve\\x1b[2J           a\\x09b\n"
            "13      E5  Ed\\xc2\\x9b2J         é\\xc2\\x85\n");
}

// What could steer a terminal, beside what could not: ESC, tab, a line end,
// a C1 control in UTF-8 (U+009B), a lone byte 0x9B, a lone byte 0xE9 (not
// UTF-8, but no control) and "é".
const studentRecord kSteering = makeRecord("\x1b[2J", "a\tb\nc", "\xc2\x9b" "1", "\x9b" "2", "\xe9\xc3\xa9");

struct TerminalCase {
  Layout layout;
  std::string asStored;  // to a file or a pipe
  std::string onTerminal;
};

TEST(Layouts, OnATerminalEveryTextFormatShowsWhatCouldSteerItAsEscapesAndElsewhereKeepsTheBytes) {
  const TerminalCase cases[] = {
      {Layout::kCsv, "1,\x1b[2J,\"a\tb\nc\",\xc2\x9b" "1,\x9b" "2,\xe9\xc3\xa9,,,\r\n",
       "1,\\x1b[2J,a\\x09b\\x0ac,\\xc2\\x9b1,\\x9b2,\xe9\xc3\xa9,,,\r\n"},
      {Layout::kJsonLines,
       "{\"record\":1,\"id\":\"\\u001b[2J\",\"fullName\":\"a\\tb\\nc\",\"className\":\"\xc2\x9b" "1\","
       "\"branch\":\"\\u009b2\",\"address\":\"\\u00e9\xc3\xa9\",",
       "{\"record\":1,\"id\":\"\\x1b[2J\",\"fullName\":\"a\\x09b\\x0ac\",\"className\":\"\\xc2\\x9b1\","
       "\"branch\":\"\\x9b2\",\"address\":\"\\u00e9\xc3\xa9\","},
      {Layout::kHtml, "<td>\\x1b[2J</td><td>a\tb\\x0ac</td><td>\xc2\x9b" "1</td><td>\xEF\xBF\xBD" "2</td>",
       "<td>\\x1b[2J</td><td>a\\x09b\\x0ac</td><td>\\xc2\\x9b1</td><td>\\x9b2</td><td>\xEF\xBF\xBD\xc3\xa9</td>"},
  };
  for (const TerminalCase& c : cases) {
    for (bool terminal : {false, true}) {
      LayoutRequest request;
      request.numbered = true;
      request.heading = kHeading;
      request.terminal = terminal;
      const std::string out = layOutRecords(*makeRecordLayout(c.layout, request), {{1, kSteering}});
      const std::string& part = terminal ? c.onTerminal : c.asStored;
      EXPECT_NE(out.find(part), std::string::npos) << static_cast<int>(c.layout) << " " << terminal << "\n" << out;
      if (!terminal) continue;
      for (const char raw : {'\x1b', '\t', '\x9b'}) EXPECT_EQ(out.find(raw), std::string::npos) << out;
    }
  }
  // A table, on a terminal or not, escapes the lone byte as the rest.
  EXPECT_NE(laidOut(Layout::kTable, true, {{1, kSteering}}).find("\\x9b2"), std::string::npos);
}

TEST(Layouts, CsvAndJsonCarryTheRecordNumberFirstWhenAsked) {
  EXPECT_EQ(laidOut(Layout::kCsv, true, {{3, kAnn}}),
            "Record,ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n"
            "3,A1,Ann Lee,10,CS,\"1 Main St, Flat 2\",ann@x,7,555\r\n");
  EXPECT_EQ(laidOut(Layout::kCsv, false, {{3, makeRecord("", "")}}),
            "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n\"\",,,,,,,\r\n");
  const std::string ann =
      "{\"record\":3,\"id\":\"A1\",\"fullName\":\"Ann Lee\",\"className\":\"10\",\"branch\":\"CS\","
      "\"address\":\"1 Main St, Flat 2\",\"email\":\"ann@x\",\"rollNo\":\"7\",\"phoneNo\":\"555\"}";
  const std::string zoe =
      "{\"record\":4,\"id\":\"B2\",\"fullName\":\"Zoë Σίσυφος\",\"className\":\"11\",\"branch\":\"Électrique\","
      "\"address\":\"Gade 3\",\"email\":\"zoe@x\",\"rollNo\":\"8\",\"phoneNo\":\"556\"}";
  // JSON: one array, whatever the number of records; JSON lines: an object a line.
  EXPECT_EQ(laidOut(Layout::kJson, true, {}), "[]\n");
  EXPECT_EQ(laidOut(Layout::kJson, true, {{3, kAnn}}), "[" + ann + "]\n");
  EXPECT_EQ(laidOut(Layout::kJson, true, {{3, kAnn}, {4, kZoe}}), "[" + ann + ",\n" + zoe + "]\n");
  EXPECT_EQ(laidOut(Layout::kJsonLines, true, {}), "");
  EXPECT_EQ(laidOut(Layout::kJsonLines, true, {{3, kAnn}, {4, kZoe}}), ann + "\n" + zoe + "\n");
}

TEST(Layouts, APageIsSelfContainedEscapedAndPrintsItsHeaderOnEveryPage) {
  const studentRecord hostile = makeRecord("<b>", "A & B \"x\" 'y'", "\x1b", "Caf\xe9");
  const std::string page = laidOut(Layout::kHtml, true, {{1, kAnn}, {2, hostile}});
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  for (const char* part : {"<title>Register school &lt;office&gt;</title>", "<h1>Register school &lt;office&gt;</h1>",
                           "2026-12-22 &middot; 2 records", "@page { size: A4 landscape;",
                           "thead { display: table-header-group; }", "<th>Record</th><th>ID</th><th>Full Name</th>",
                           "<td>&lt;b&gt;</td><td>A &amp; B &quot;x&quot; &#39;y&#39;</td><td>\\x1b</td>"
                           "<td>Caf\xEF\xBF\xBD</td>"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  for (const char* outside : {"<script", "http:", "https:", "src=", "<link", "@import", "url("})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

TEST(Stats, CountsPerClassAndBranchInEveryLayoutWithTheirTextsEscaped) {
  RegisterStats stats;
  for (const studentRecord& r : {makeRecord("A1", "Ann", "10", "CS"), makeRecord("B2", "Bo", "10", "R&D, \"lab\""),
                                 makeRecord("C3", "Cy", "", "CS")})
    stats.add(reinterpret_cast<const char*>(&r));
  EXPECT_EQ(formatStats(stats, Layout::kCsv, kHeading),
            "Group,Value,Records\r\nAll,,3\r\nClass,,1\r\nClass,10,2\r\n"
            "Branch,CS,2\r\nBranch,\"R&D, \"\"lab\"\"\",1\r\n");
  EXPECT_EQ(formatStats(stats, Layout::kJson, kHeading),
            "{\"records\":3,\"classes\":{\"\":1,\"10\":2},\"branches\":{\"CS\":2,\"R&D, \\\"lab\\\"\":1}}\n");
  // The counts are one object on one line: JSON and JSON lines alike.
  EXPECT_EQ(formatStats(stats, Layout::kJsonLines, kHeading), formatStats(stats, Layout::kJson, kHeading));
  EXPECT_EQ(formatStats(stats, Layout::kTable, kHeading),
            "Records: 3\n\nClass  Records\n       1\n10     2\n\nBranch      Records\nCS          2\n"
            "R&D, \"lab\"  1\n");
  const std::string page = formatStats(stats, Layout::kHtml, kHeading);
  EXPECT_NE(page.find("2026-12-22 &middot; 3 records"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>R&amp;D, &quot;lab&quot;</td><td>1</td></tr>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);

  // For a terminal, what could steer it is escaped in every layout.
  RegisterStats steering;
  const studentRecord odd = makeRecord("A1", "Ann", "\x1b[2J", "\x9b" "1");
  steering.add(reinterpret_cast<const char*>(&odd));
  EXPECT_EQ(formatStats(steering, Layout::kCsv, kHeading, true),
            "Group,Value,Records\r\nAll,,1\r\nClass,\\x1b[2J,1\r\nBranch,\\x9b1,1\r\n");
  EXPECT_EQ(formatStats(steering, Layout::kCsv, kHeading),
            "Group,Value,Records\r\nAll,,1\r\nClass,\x1b[2J,1\r\nBranch,\x9b" "1,1\r\n");
  EXPECT_EQ(formatStats(steering, Layout::kJson, kHeading, true),
            "{\"records\":1,\"classes\":{\"\\x1b[2J\":1},\"branches\":{\"\\x9b1\":1}}\n");
}

struct FindCase {
  const char* text;
  std::optional<size_t> field;
  bool exact;
  bool caseSensitive;
  std::vector<const studentRecord*> found;
};

const studentRecord kSiobhan = makeRecord("D4", "Siobh\xc3\xa1n M\xc3\xbcller", "7A", "Stra\xc3\x9f" "e");
// The same name with its accents as combining marks (NFD), and a name in
// Latin-1 bytes, not UTF-8.
const studentRecord kDecomposed = makeRecord("E5", "Siobha\xcc\x81n Mu\xcc\x88ller");
const studentRecord kLatin1 = makeRecord("F6", "M\xfcller Ann");

TEST(Matching, PartsOfFieldsIgnoringCaseAndAccentsBeyondAscii) {
  const std::vector<const studentRecord*> all = {&kAnn, &kZoe, &kAnnToo, &kSiobhan, &kDecomposed, &kLatin1};
  const FindCase cases[] = {
      {"siobhan", {}, false, false, {&kSiobhan, &kDecomposed}},
      {"MULLER", {1}, false, false, {&kSiobhan, &kDecomposed}},
      {"SIOBH\xc3\x81N", {}, false, false, {&kSiobhan, &kDecomposed}},
      {"siobhan muller", {1}, true, false, {&kSiobhan, &kDecomposed}},
      {"Ann L\xc3\xa9" "e", {1}, true, false, {&kAnn, &kAnnToo}},  // accents in what is typed fold away too
      {"zoe sisyphos", {}, false, false, {}},
      {"zoe \xcf\x83\xce\xb9\xcf\x83", {}, false, false, {&kZoe}},  // "zoe σισ"
      {"STRASSE", {3}, false, false, {&kSiobhan}},                  // ß folds to ss
      {"electrique", {3}, true, false, {&kZoe}},
      {"Muller", {}, false, true, {}},                              // as typed: the accent counts
      {"M\xc3\xbcller", {}, false, true, {&kSiobhan}},
      {"m\xfc", {}, false, false, {&kLatin1}},                       // bytes that are not UTF-8 match as bytes
      {"muller", {}, false, false, {&kSiobhan, &kDecomposed}},
      {"", {1}, true, false, {}},
      {"ann", {}, false, false, {&kAnn, &kAnnToo, &kLatin1}},
      {"ZOË", {}, false, false, {&kZoe}},
      {"σίσυφοσ", {}, false, false, {&kZoe}},   // final sigma and capital sigma fold alike
      {"ΣΊΣΥΦΟΣ", {1}, true, false, {}},        // the whole field is more than that
      {"zoë σίσυφος", {1}, true, false, {&kZoe}},
      {"ÉLECTRIQUE", {3}, false, false, {&kZoe}},
      {"électrique", {3}, false, true, {}},
      {"Électrique", {3}, false, true, {&kZoe}},
      {"ann lee", {1}, true, true, {}},
      {"Ann Lee", {1}, true, true, {&kAnn, &kAnnToo}},
      {"55", {7}, false, false, {&kAnn, &kZoe, &kAnnToo}},
      {"55", {6}, false, false, {}},
      {"", {}, false, false, {&kAnn, &kZoe, &kAnnToo, &kSiobhan, &kDecomposed, &kLatin1}},
  };
  // The records end to end, as a block of data.txt holds them.
  std::string block;
  for (const studentRecord* r : all) block += bytesOf(*r);
  for (const FindCase& c : cases) {
    RecordMatcher m(MatchRule{c.text, c.field, c.exact, c.caseSensitive});
    std::vector<const studentRecord*> found;
    for (const studentRecord* r : all)
      if (m.matches(reinterpret_cast<const char*>(r))) found.push_back(r);
    EXPECT_EQ(found, c.found) << c.text;
    std::vector<unsigned char> chosen;
    m.matchEach(block.data(), all.size(), chosen);
    std::vector<const studentRecord*> foundInBlock;
    for (size_t i = 0; i < all.size(); ++i)
      if (chosen[i]) foundInBlock.push_back(all[i]);
    EXPECT_EQ(foundInBlock, c.found) << c.text;
  }
}

// check's report lines and its result, on a register in memory.
std::pair<std::vector<std::string>, RegisterReport> checked(MemoryFileSystem& fs, size_t sortBytes = kCheckSortBytes) {
  std::vector<std::string> lines;
  Result<RegisterReport> r = checkRecordFile(fs, RecordSource::theRegister(), [&](std::string_view l) {
    lines.emplace_back(l);
    return Status::Ok();
  }, sortBytes);
  EXPECT_TRUE(r.ok());
  return {lines, r.ok() ? *r : RegisterReport{}};
}

TEST(Check, RepeatsAreFoundAlikeInMemoryAndThroughRunsOnDisk) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) {
    // IDs repeat in pairs, names in runs of 25; a handful of unique names.
    const std::string name = i % 100 == 7 ? "Solo " + std::to_string(i) : "Name " + std::to_string(i % 120);
    bytes += bytesOf(makeRecord("ID" + std::to_string(i / 2), name));
  }
  MemoryFileSystem fs;
  fs.put("data.txt", bytes);
  const auto [one, report] = checked(fs);
  // The least memory a sort takes: the texts go to the scratch file in runs.
  const auto [many, spilled] = checked(fs, 0);
  EXPECT_EQ(one, many);
  EXPECT_EQ(spilled.repeats, report.repeats);
  EXPECT_EQ(report.repeats, 1500u + 120u - 0u);
  EXPECT_EQ(one.front(), "data.txt: 3000 records");
  EXPECT_EQ(one[1], "duplicate ID \"ID0\" in 2 records: 1 \"Name 0\", 2 \"Name 1\"");
  // The names' runs come after the IDs', in the order of their first record.
  const auto name0 = std::find(one.begin(), one.end(),
                               "duplicate Full Name \"Name 0\" in 25 records: 1 121 241 361 481 601 721 841 961 1081 ...");
  EXPECT_NE(name0, one.end());
}

TEST(Check, DamageIsListedUpToAHundredFieldsWithControlBytesEscaped) {
  std::string bytes;
  for (int i = 0; i < 150; ++i) {
    std::string r = bytesOf(makeRecord("\x1b[31m" + std::to_string(i), "x"));
    r.replace(15, 30, std::string(30, 'N'));  // no terminating zero
    bytes += r;
  }
  MemoryFileSystem fs;
  fs.put("data.txt", bytes + "tail");
  const auto [lines, report] = checked(fs);
  EXPECT_FALSE(report.sound());
  EXPECT_EQ(report.damaged, 150u);
  // And, not damage, what an import would refuse: the escape in each ID.
  EXPECT_EQ(report.notices, 150u);
  ASSERT_EQ(lines.size(), 1u + 1u + 100u + 1u + 100u + 1u + 1u);
  EXPECT_EQ(lines[1], "partial tail: 4 bytes after record 150");
  EXPECT_EQ(lines[2], "record 1 (offset 0, ID \"\\x1b[31m0\"): Full Name has no terminating zero");
  EXPECT_EQ(lines[102], "... and 50 more damaged fields");
  EXPECT_EQ(lines[103], "record 1: ID has the control byte \\x1b");
  EXPECT_EQ(lines[202], "record 100: ID has the control byte \\x1b");
  EXPECT_EQ(lines[203], "... and 50 more notices");
  EXPECT_EQ(lines[204], "duplicate Full Name \"" + std::string(30, 'N') + "\" in 150 records: 1 2 3 4 5 6 7 8 9 10 ...");
  for (const std::string& l : lines) EXPECT_EQ(l.find('\x1b'), std::string::npos) << l;
}

// A random register of what an operator can type: no control bytes but tab,
// no blanks in the token fields, and every special character of CSV.
std::string randomRegister(std::mt19937& rng, int records) {
  static const std::vector<std::string> pieces = {"a", "Z", "0", " ", ",", "\"", ";", "\t", "'", "é", "Ø", "Σ", "ς",
                                                  "日", "🙂", "\\", "=", "-", "+", "\"\"", ", "};
  std::string bytes;
  for (int i = 0; i < records; ++i) {
    studentRecord r{};
    char* rec = reinterpret_cast<char*>(&r);
    for (size_t f = 0; f < kFields.size(); ++f) {
      const bool token = f == 0 || f == 6 || f == 7;
      std::string text;
      const size_t want = rng() % kFields[f].width;
      while (text.size() < want) {
        const std::string& p = pieces[rng() % pieces.size()];
        if (token && p.find_first_of(" \t") != std::string::npos) continue;
        if (text.size() + p.size() > kFields[f].width - 1) break;
        text += p;
      }
      if (rng() % 5 == 0) text.clear();
      // A name the screens can type back: no blank at either end.
      if (&kFields[f] == &kFullNameField) {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.erase(0, 1);
      }
      storeField(rec + kFields[f].offset, kFields[f].width, text);
    }
    if (i % 17 == 3) r = studentRecord{};  // a record with nothing in it
    bytes += bytesOf(r);
  }
  return bytes;
}

// Imports the CSV with the columns it leaves out added (see withAllColumns).
ImportOutcome importText(FileSystem& fs, const std::string& csv, bool replace) {
  StringSource source(withAllColumns(csv));
  ImportRequest request;
  request.replace = replace;
  request.backup = {"backups", "20261222-101500"};
  return importCsv(fs, source, request);
}

std::string exported(const std::string& bytes) {
  auto layout = makeRecordLayout(Layout::kCsv, false, kHeading);
  std::string out;
  layout->begin(out);
  for (size_t at = 0; at < bytes.size(); at += kRecordSize) layout->row(at / kRecordSize + 1, bytes.data() + at, out);
  return out;
}

TEST(RoundTrip, AnExportImportedWithReplaceIsTheSameRegisterByteForByte) {
  std::mt19937 rng(20261222);
  for (int round = 0; round < 40; ++round) {
    const std::string bytes = randomRegister(rng, 1 + static_cast<int>(rng() % 60));
    MemoryFileSystem fs;
    fs.put("data.txt", bytesOf(makeRecord("OLD", "Old Record")));
    const ImportOutcome out = importText(fs, exported(bytes), true);
    ASSERT_TRUE(out.outcome.durable()) << out.outcome.status().reason();
    ASSERT_EQ(out.faults, std::vector<std::string>()) << round;
    ASSERT_NE(fs.get("data.txt"), nullptr);
    EXPECT_EQ(*fs.get("data.txt"), bytes) << round;
  }
}

// One replacing operation, and the registers it may leave.
struct Replacing {
  const char* label;
  std::function<Outcome(FileSystem&)> run;
  std::string before, after;
};

const std::string kOld = bytesOf(kAnn) + bytesOf(kZoe);
const std::string kNew = bytesOf(kAnnToo);

std::vector<Replacing> replacings() {
  return {
      {"import --replace",
       [](FileSystem& fs) {
         const ImportOutcome o = importText(fs, "ID,Full Name,Class,Branch,Address,Roll No.,Phone No.\r\n"
                                                "C3,Ann Lee,12,ME,Dock,9,557\r\n", true);
         return o.outcome;
       },
       kOld, kNew},
      {"import",
       [](FileSystem& fs) {
         const ImportOutcome o = importText(fs, "ID,Full Name,Class,Branch,Address,Roll No.,Phone No.\r\n"
                                                "C3,Ann Lee,12,ME,Dock,9,557\r\n", false);
         return o.outcome;
       },
       kOld, kOld + kNew},
      {"restore", [](FileSystem& fs) { return restoreRegister(fs, "saved.txt", {"backups", "20261222-101500"}).outcome; },
       kOld, kNew},
      {"delete",
       [](FileSystem& fs) {
         RecordSelector first;
         first.number = 1;
         Result<Selection> picked = selectRecords(fs, {first});
         if (!picked.ok()) return Outcome::NotDone(picked.status());
         return deleteSelected(fs, picked->records, {"backups", "20261222-101500"}).outcome;
       },
       kOld, bytesOf(kZoe)},
  };
}

// Every disk a power cut may leave holds, once the next change has settled
// it, the old register or the new one, and a backup under its name is whole.
// Returns how many disks there were.
int expectOldOrNew(const MemoryFileSystem& fs, const Replacing& op, const std::string& when) {
  int disks = 0;
  fs.forEachPowerCut([&](const Disk& disk) {
    ++disks;
    ASSERT_EQ(disk.count("data.txt"), 1u) << op.label << " " << when;
    MemoryFileSystem next(disk);
    ASSERT_TRUE(settleAsTheNextChange(next).ok()) << op.label << " " << when;
    const std::string data = *next.get("data.txt");
    EXPECT_TRUE(data == op.before || data == op.after) << op.label << " " << when;
    for (const auto& [name, bytes] : disk)
      if (name.starts_with("backups/")) {
        EXPECT_EQ(bytes, op.before) << op.label << " " << when << " " << name;
      }
  });
  return disks;
}

TEST(PowerCutWorkbench, AfterAnyStepEveryTornDiskHoldsTheOldOrTheNewRegisterAndWholeBackups) {
  for (const Replacing& op : replacings()) {
    MemoryFileSystem fs;
    fs.put("data.txt", op.before);
    fs.put("saved.txt", kNew);
    int steps = 0, disks = 0;
    fs.afterEachCall([&] { disks += expectOldOrNew(fs, op, "step " + std::to_string(++steps)); });
    ASSERT_TRUE(op.run(fs).durable()) << op.label;
    EXPECT_GE(disks, steps) << op.label;
    EXPECT_GT(steps, 5) << op.label;
    const Disk disk = fs.powerCut();
    EXPECT_EQ(disk.at("data.txt"), op.after) << op.label;
    EXPECT_EQ(disk.count("temp.txt"), 0u) << op.label;
    // An import appends, and a delete's entry holds what it deleted: neither
    // makes a backup.
    if (std::string(op.label) != "import" && std::string(op.label) != "delete") {
      EXPECT_EQ(disk.at("backups/data-20261222-101500.txt"), op.before) << op.label;
    } else {
      EXPECT_EQ(disk.count("backups/data-20261222-101500.txt"), 0u) << op.label;
    }
  }
}

TEST(PowerCutWorkbench, AFailedCallThenAPowerCutLeavesWhatTheOutcomeSaid) {
  for (const Replacing& op : replacings()) {
    for (int n = 1;; ++n) {
      MemoryFileSystem memory;
      memory.put("data.txt", op.before);
      memory.put("saved.txt", kNew);
      FaultyFileSystem fs(memory);
      fs.failCall(n);
      const Outcome outcome = op.run(fs);
      const std::string when = "call " + std::to_string(n);
      expectOldOrNew(memory, op, when);
      // What is called done survives the cut.
      if (outcome.durable()) {
        EXPECT_EQ(memory.powerCut().at("data.txt"), op.after) << op.label << " " << when;
      }
      if (!outcome.made()) {
        EXPECT_EQ(*memory.get("data.txt"), op.before) << op.label << " " << when;
      }
      if (!fs.failed()) break;
      ASSERT_LT(n, 100) << op.label;
    }
  }
}

TEST(FailingCallWorkbench, AFailureAtAnyCallIsToldForWhatItLeft) {
  for (const Replacing& op : replacings()) {
    bool sawNotDurable = false;
    for (int n = 1;; ++n) {
      TempFolder folder;
      writeFile(folder.file("data.txt"), op.before);
      writeFile(folder.file("saved.txt"), kNew);
      ASSERT_EQ(::mkdir(folder.file("backups").c_str(), 0700), 0);
      FaultyFileSystem fs(folder.path());
      fs.failCall(n);
      const Outcome outcome = op.run(fs);
      const std::string now = readFile(folder.file("data.txt"));
      // Not done leaves the old register; made (durable or not yet) the new.
      EXPECT_EQ(now, outcome.made() ? op.after : op.before) << op.label << " call " << n;
      sawNotDurable = sawNotDurable || (outcome.made() && !outcome.durable());
      EXPECT_FALSE(exists(folder.file("temp.txt"))) << op.label << " call " << n;
      const std::string backup = folder.file("backups/data-20261222-101500.txt");
      if (exists(backup)) {
        EXPECT_EQ(readFile(backup), op.before) << op.label << " call " << n;
      }
      if (!fs.failed()) {
        EXPECT_TRUE(outcome.durable()) << op.label << " completed at call " << n;
        break;
      }
      ASSERT_LT(n, 100) << op.label;
    }
    // The folder sync after the rename failed once, and was told as such (an
    // import appends: it renames nothing).
    EXPECT_EQ(sawNotDurable, std::string(op.label) != "import") << op.label;
  }
}

TEST(RestoreWorkbench, ADamagedFileIsRefusedAndNothingChanges) {
  for (const std::string& damaged : {kNew + "tail", std::string(15, 'x') + kNew.substr(15)}) {
    MemoryFileSystem fs;
    fs.put("data.txt", kOld);
    fs.put("saved.txt", damaged);
    const RestoreOutcome out = restoreRegister(fs, "saved.txt", {"backups", "20261222-101500"});
    EXPECT_FALSE(out.outcome.made());
    EXPECT_EQ(out.outcome.status().reason(), "saved.txt is damaged (see quorvan-records check)");
    EXPECT_EQ(*fs.get("data.txt"), kOld);
    EXPECT_EQ(fs.get("backups/data-20261222-101500.txt"), nullptr);
  }
}

TEST(ImportWorkbench, ARefusedRowLeavesTheRegisterAndRemovesTheScratchFile) {
  MemoryFileSystem fs;
  fs.put("data.txt", kOld);
  const ImportOutcome out = importText(fs, "ID,Full Name\r\nC3,Cy\r\nD4,\x1b]0;owned\x07\r\n", true);
  EXPECT_EQ(out.faults, std::vector<std::string>{"line 3, column 2: Full Name holds the control byte \\x1b"});
  EXPECT_EQ(*fs.get("data.txt"), kOld);
  EXPECT_EQ(fs.get("temp.txt"), nullptr);
  EXPECT_EQ(fs.get("backups/data-20261222-101500.txt"), nullptr);

  // Into a folder without a register: none is left behind.
  MemoryFileSystem empty;
  EXPECT_FALSE(importText(empty, "ID,Full Name\r\nC3,Cy\r\n,\r\n", false).outcome.made());
  EXPECT_EQ(empty.get("data.txt"), nullptr);
  EXPECT_EQ(empty.get("temp.txt"), nullptr);
}

// What would go, stay and come is the review's to tell; the import's own dry
// run only reads and counts the rows, and reads no record.
TEST(ImportWorkbench, ADryRunCountsTheRowsAndChangesNothing) {
  MemoryFileSystem fs;
  fs.put("data.txt", kOld);
  StringSource source(
      "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n"
      "A1,Ann Lee,10,CS,\"1 Main St, Flat 2\",ann@x,7,555\r\n"
      "B2,Zoë Σίσυφος,11,Électrique,Gade 3,zoe@x,8,000\r\n"
      "C3,Cy,,,,,,\r\n");
  ImportRequest request;
  request.replace = true;
  request.dryRun = true;
  const ImportOutcome out = importCsv(fs, source, request);
  EXPECT_TRUE(out.outcome.durable());
  EXPECT_EQ(out.rows, 3u);
  EXPECT_EQ(*fs.get("data.txt"), kOld);
  EXPECT_EQ(fs.get("temp.txt"), nullptr);
}

}  // namespace
}  // namespace quorvan::testing
