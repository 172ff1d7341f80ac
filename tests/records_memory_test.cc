// quorvan-records in bounded memory: import, check and a sorted list run
// under a limit on their data (RLIMIT_DATA, through prlimit) that a program
// holding its input or the register could not keep to, and hostile
// spreadsheets, small files that unpack to huge ones, refused or read
// within it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "register/history_format.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps shadow memory and quarantined blocks of its own, which would break any of
// the limits below. As a constant instead of an #if around the tests, this lets their bodies
// compile in both builds, and a sanitized run reports them as skipped.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// prlimit sets the limit on itself and then becomes the program, so the limit covers the tool from
// its first allocation and the test process stays unlimited. One number sets the soft and the hard
// limit together, so the tool can't raise it. The list is taken by value, which leaves the
// caller's words unchanged.
std::vector<std::string> limited(long bytes, std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/prlimit", "--data=" + std::to_string(bytes), QUORVAN_RECORDS_BINARY});
  return args;
}

// A long, as limited() takes: 16 * kMiB is 16,777,216 bytes.
constexpr long kMiB = 1 << 20;

// Three imports of one file: into an empty folder, then as a replace that finds nothing to do,
// then as a plain import that must be refused row by row. The later steps depend on the register
// the first one leaves.
TEST(BoundedMemory, ImportStaysUnder16MiBWhateverTheFilesSize) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  {
    // 300,000 rows, 32 MB: holding them, or their records, takes far more.
    std::ofstream csv(folder.file("big.csv"), std::ios::binary);
    // The inner block closes the stream before the tool starts; without it the last buffered rows
    // could be missing from the file.
    csv << "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";
    for (int i = 0; i < 300000; ++i)
      csv << 'S' << i << ",Student " << i % 5000 << ',' << i % 12 << ",Branch " << i % 7 << ",\"" << i
          << " Main Street, Flat " << i % 9 << "\",s" << i << "@school.example," << i << ",555" << i << "\r\n";
  }
  ProcessResult r = runPiped(limited(16 * kMiB, {"import", "big.csv"}), folder.path(), "");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "300000 records imported into data.txt\n");
  // A record takes 200 bytes, so 300,000 of them make 60,000,000 bytes, and a lost or doubled row
  // would show here.
  EXPECT_EQ(readFile(folder.file("data.txt")).size(), 300000u * 200);

  // Against a register of those rows: each is matched to its record, and a
  // plain import finds each one's ID already there.
  ProcessResult dry = runPiped(limited(16 * kMiB, {"import", "--dry-run", "--replace", "big.csv"}), folder.path(), "");
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  // The four counts tie the rows to the records: with nothing going, changing or coming, each of
  // the 300,000 rows found a record equal to it.
  EXPECT_EQ(dry.out, "big.csv: data.txt would hold its 300000 records: 0 would go, 0 would change, 300000 would stay, "
                     "0 would come\n");
  // The empty string stands for a run without the option. Both runs must end alike, so a dry run
  // foretells what the real import says.
  for (const char* dryRun : {"--dry-run", ""}) {
    std::vector<std::string> args{"import", "big.csv"};
    // Options follow the command word, hence begin() + 1: import --dry-run big.csv.
    if (*dryRun) args.insert(args.begin() + 1, dryRun);
    ProcessResult again = runPiped(limited(16 * kMiB, args), folder.path(), "");
    EXPECT_EQ(again.exitStatus, 1) << dryRun;
    EXPECT_TRUE(again.err.starts_with("quorvan-records: big.csv: line 2: ID \"S0\" is already in the register (record "
                                      "1): to change records use import --replace; to add it anyway, --allow-duplicates\n"))
        << dryRun << ": " << again.err.substr(0, 200);
    // One fault for each of the 300,000 rows. They are all reported under the limit, so a growing
    // list of messages would fail here.
    EXPECT_TRUE(again.err.ends_with("quorvan-records: nothing imported: 300000 faults in big.csv\n")) << dryRun;
  }
  // Neither the dry runs nor the refused import may have added a row: one more record would make
  // the file 200 bytes longer.
  EXPECT_EQ(readFile(folder.file("data.txt")).size(), 300000u * 200);
}

// Rows looked up against a register of 1,500,000 records, too many for the
// review's tables at once: the dry runs and the import keep to 16 MiB.
TEST(BoundedMemory, RowsAreLookedUpAgainstARegisterOfMillionsUnder16MiB) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  constexpr int kRecords = 1500000;
  {
    // The register is written record by record here, not imported, so the limited runs below are
    // its first readers. It comes to 300 MB, far beyond the 16 MiB they get.
    std::ofstream data(folder.file("data.txt"), std::ios::binary);
    for (int i = 0; i < kRecords; ++i)
      data << bytesOf(makeRecord("S" + std::to_string(i), "Student " + std::to_string(i), "7A", "", "", "",
                                 "0" + std::to_string(i % 100)));
    // 1,000 rows of IDs the register holds (every 1,499th record, the last
    // one damaged) and 1,000 new ones.
    std::ofstream csv(folder.file("rows.csv"), std::ios::binary);
    csv << "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";
    for (int i = 0; i < 1000; ++i) {
      // The highest n is 999 * 1499 = 1,497,501, still below 1,500,000, so each of these IDs
      // exists. That last row has Roll No. "1" where its record has "01"; the other 999 match
      // their records exactly.
      const int n = i * 1499;
      csv << 'S' << n << ",Student " << n << ",7A,,,," << (i == 999 ? "" : "0") << n % 100 << ",\r\n";
    }
    for (int i = 0; i < 1000; ++i) csv << 'N' << i << ",New " << i << ",7B,,,,,\r\n";
  }
  const uint64_t size = uint64_t{kRecords} * 200;
  const std::string advice = ": to change records use import --replace; to add it anyway, --allow-duplicates\n";
  ProcessResult dry = runPiped(limited(16 * kMiB, {"import", "--dry-run", "rows.csv"}), folder.path(), "");
  // A dry run fails as the import would: IDs already held are faults even when nothing is to be
  // written.
  EXPECT_EQ(dry.exitStatus, 1) << dry.err.substr(0, 300);
  // The lines of a register in slices come a slice at a time.
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 2000);
  // Searched for anywhere in the output, not at its start, because the slices decide the order of
  // these lines.
  EXPECT_NE(dry.out.find("line 2: ID \"S0\" is already in the register\n"), std::string::npos);
  EXPECT_NE(dry.out.find("\nline 2001: ID \"N999\" is new\n"), std::string::npos);
  EXPECT_TRUE(dry.err.starts_with("quorvan-records: rows.csv: line 2: ID \"S0\" is already in the register (record 1)" +
                                  advice + "quorvan-records: rows.csv: line 3: ID \"S1499\" is already in the register "
                                  "(record 1500)" + advice))
      << dry.err.substr(0, 300);
  // One more than the 1,000 rows whose ID is held.
  EXPECT_TRUE(dry.err.ends_with("quorvan-records: nothing imported: 1001 faults in rows.csv\n")) << dry.err;

  // Each row matched to its record, the records without a row named.
  ProcessResult replace = runPiped(limited(16 * kMiB, {"import", "--dry-run", "--replace", "--accept-changes", "rows.csv"}),
                                   folder.path(), "");
  EXPECT_EQ(replace.exitStatus, 0) << replace.err.substr(0, 300);
  // 1,500,000 records less the 1,000 that have a row leave 1,499,000 to go; 999 + 1 + 1,000 make
  // the 2,000 that would remain. In the failure message, std::min keeps the start of substr from
  // wrapping below zero when the output is shorter than 300 bytes.
  EXPECT_TRUE(replace.out.ends_with("rows.csv: data.txt would hold its 2000 records: 1499000 would go, 1 would change, "
                                    "999 would stay, 1000 would come\n"))
      << replace.out.substr(replace.out.size() - std::min<size_t>(replace.out.size(), 300));
  EXPECT_NE(replace.out.find("line 1001: record 1497502, ID \"S1497501\", \"Student 1497501\" would change: Roll No. "
                             "\"01\" -> \"1\"\n"), std::string::npos);
  // The last record has no row, since 1,499,999 isn't a multiple of 1,499. Finding it shows that
  // the listing reaches the end of the register.
  EXPECT_NE(replace.out.find("\nrecord 1500000, ID \"S1499999\", \"Student 1499999\" would go\n"), std::string::npos);
  // One line for each record that would go, change or come, and the summary. The 999 that would
  // stay get no line.
  EXPECT_EQ(std::count(replace.out.begin(), replace.out.end(), '\n'), 1499000 + 1 + 1000 + 1);
  EXPECT_EQ(readFile(folder.file("data.txt")).size(), size);

  // The new rows alone are imported.
  {
    // rows.csv can't serve here: its rows with held IDs would make the import refuse the whole
    // file.
    std::ofstream csv(folder.file("new.csv"), std::ios::binary);
    csv << "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";
    for (int i = 0; i < 1000; ++i) csv << 'N' << i << ",New " << i << ",7B,,,,,\r\n";
  }
  ProcessResult imported = runPiped(limited(16 * kMiB, {"import", "new.csv"}), folder.path(), "");
  EXPECT_EQ(imported.exitStatus, 0) << imported.err.substr(0, 300);
  EXPECT_EQ(imported.out, "1000 records imported into data.txt\n");
  // The size is asked of the file system, which spares the test a read of 300 MB. The 1,000 new
  // records add 200,000 bytes.
  EXPECT_EQ(std::filesystem::file_size(folder.file("data.txt")), size + 1000 * 200);
}

TEST(BoundedMemory, UndoReadsALargeLaterChangeAsAStreamUnder32MiB) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  const std::string header = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";
  writeFile(folder.file("one.csv"), header + "A1,Ann Lee,10,CS,Main,a@x,1,555\r\n");
  {
    // 150,000 records after the change undone: their entry is 31 MB, and
    // holding its items takes twice that.
    std::ofstream csv(folder.file("big.csv"), std::ios::binary);
    csv << header;
    for (int i = 0; i < 150000; ++i) csv << 'S' << i << ",Student " << i << ",10,CS,Main,s@x," << i << ",555\r\n";
  }
  // The order gives the changes their numbers: one.csv becomes change 1 and big.csv change 2.
  // These runs have no limit, as the undo alone is measured.
  for (const char* file : {"one.csv", "big.csv"}) {
    ProcessResult r = runPiped({QUORVAN_RECORDS_BINARY, "import", file}, folder.path(), "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  // Change 1 isn't the latest, so the undo has to take the later change into account, and that one
  // has 150,000 items.
  ProcessResult undo = runPiped(limited(32 * kMiB, {"undo", "1"}), folder.path(), "");
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  EXPECT_EQ(undo.out, "undid change 1 (import): record 1 A1 \"Ann Lee\" is gone\n");
  const std::string data = readFile(folder.file("data.txt"));
  // An ASSERT, since substr on the next line would throw if the data were missing.
  ASSERT_EQ(data.size(), 150000u * 200);
  // With Ann's record gone the later ones move up by one: S0, once record 2, is now record 1.
  EXPECT_EQ(data.substr(0, 200), bytesOf(makeRecord("S0", "Student 0", "10", "CS", "Main", "s@x", "0", "555")));
}

TEST(BoundedMemory, AReplaceNamesWhatItChangedAndIsUndoneUnder32MiBWhateverTheRegistersSize) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  const std::string header = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";
  {
    // 300,000 records, and the same rows without the first and one edited:
    // every record stands one place off its row, 60 MB to pair by ID.
    std::ofstream all(folder.file("all.csv"), std::ios::binary), edited(folder.file("edited.csv"), std::ios::binary);
    all << header;
    edited << header;
    // Row 0 is left out of the edited file, so S0 is to be removed, and S200000 moves from class
    // 10 to 11. Compared place by place, every row would seem to differ.
    for (int i = 0; i < 300000; ++i) {
      all << 'S' << i << ",Student " << i << ",10,CS,Main,s@x," << i << ",555\r\n";
      if (i > 0) edited << 'S' << i << ",Student " << i << "," << (i == 200000 ? 11 : 10) << ",CS,Main,s@x," << i << ",555\r\n";
    }
  }
  ProcessResult imported = runPiped({QUORVAN_RECORDS_BINARY, "import", "all.csv"}, folder.path(), "");
  ASSERT_EQ(imported.exitStatus, 0) << imported.err;
  const std::string before = readFile(folder.file("data.txt"));
  // Taken after the import, so that the difference below is what the replace alone adds to the
  // history.
  const auto history = std::filesystem::file_size(folder.file("history.txt"));
  ProcessResult replace = runPiped(limited(32 * kMiB, {"import", "--replace", "edited.csv"}), folder.path(), "");
  ASSERT_EQ(replace.exitStatus, 0) << replace.err;
  // Two items, not 300,000.
  EXPECT_LT(std::filesystem::file_size(folder.file("history.txt")) - history, 2000u);
  ProcessResult show = runPiped(limited(32 * kMiB, {"history", "--show", "2"}), folder.path(), "");
  EXPECT_EQ(show.exitStatus, 0) << show.err;
  EXPECT_NE(show.out.find("\nrecord 1, removed:\n                  before     after\n  ID              S0         -\n"),
            std::string::npos)
      << show.out;
  // Numbered as before the replace: S200000 was record 200001 and moved to 200000 once S0 was
  // gone.
  EXPECT_NE(show.out.find("\nrecord 200001, changed:\n"), std::string::npos) << show.out;
  // One line for the change and 11 for each of its two items, 23 in all, so a third item can't go
  // unnoticed.
  EXPECT_EQ(std::count(show.out.begin(), show.out.end(), '\n'), 1 + 2 * 11);
  // Without a number, undo takes the latest change, here the replace.
  ProcessResult undo = runPiped(limited(32 * kMiB, {"undo"}), folder.path(), "");
  EXPECT_EQ(undo.exitStatus, 0) << undo.err;
  // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a mismatch from printing two strings of 60
  // MB.
  EXPECT_TRUE(readFile(folder.file("data.txt")) == before);
}

TEST(BoundedMemory, CheckFindsRepeatsAmongAMillionRecordsUnder64MiB) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  {
    std::ofstream data(folder.file("data.txt"), std::ios::binary);
    for (int i = 0; i < 1000000; ++i)
      data << bytesOf(makeRecord("S" + std::to_string(i % 999983), "Student " + std::to_string(i % 400000)));
  }
  ProcessResult r = runPiped(limited(64 * kMiB, {"check"}), folder.path(), "");
  // Repeated IDs and names are reported but aren't damage, so the exit status stays 0.
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The IDs wrap after 999,983, so the last 17 records repeat S0 to S16. Index 999,983 has ID S0
  // again and name 999,983 % 400,000 = 199,983, and its number is one higher.
  EXPECT_TRUE(r.out.starts_with("data.txt: 1000000 records\n"
                                "duplicate ID \"S0\" in 2 records: 1 \"Student 0\", 999984 \"Student 199983\"\n")) << r.out.substr(0, 200);
  // Indexes 7, 400,007 and 800,007 share this name. The repeats lie far apart, so comparing
  // neighbours wouldn't find them.
  EXPECT_NE(r.out.find("\nduplicate Full Name \"Student 7\" in 3 records: 8 400008 800008\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("data.txt is sound\n"));
}

TEST(BoundedMemory, CheckReadsAHistoryOfHundredsOfThousandsOfChangesUnder16MiB) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  writeFile(folder.file("data.txt"), "");
  {
    // Changes that each name a backup, so a reader holding their heads
    // would hold a few hundred bytes for each.
    std::ofstream history(folder.file("history.txt"), std::ios::binary);
    constexpr uint64_t kChanges = 300000;
    history << encodeHistoryHeader(1);
    // This state has to agree with the empty data.txt written above. Every change has it before
    // and after, so each one starts where the last ended.
    DataState empty;
    empty.exists = true;
    for (uint64_t n = 1; n <= kChanges; ++n) {
      ChangeHead head;
      head.number = n;
      head.op = Operation::kRestore;
      head.applied = Applied::kReplaced;
      head.before = head.after = empty;
      head.user = "office-" + std::string(40, 'u');
      // User and backup name take at least 185 bytes together; over 300,000 changes that is more
      // than 55 MB, well above the limit.
      head.backup = "backups/data-" + std::to_string(n) + std::string(120, 'b') + ".txt";
      // A restore has no items here, hence nullptr and 0. The mark after it carries the same
      // number and the state the change leaves.
      history << encodeChange(head, nullptr, 0) << encodeMark(n, empty);
    }
  }
  ProcessResult r = runPiped(limited(16 * kMiB, {"check"}), folder.path(), "");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("data.txt is sound\n")) << r.out.substr(0, 400) << r.err;
}

TEST(BoundedMemory, ListSortsTwoMillionRecordsUnder64MiB) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  constexpr int kRecords = 2000000;
  constexpr int kNames = 300007;  // each name in six or seven records, far apart
  {
    // 400 MB; the sort's items (key, number, record) are more again.
    std::ofstream data(folder.file("data.txt"), std::ios::binary);
    // int64_t is needed: 1,999,999 * 7919 is about 15.8 thousand million, too much for an int. The
    // product scatters the names, and a name returns every 300,007 records.
    for (int i = 0; i < kRecords; ++i)
      data << bytesOf(makeRecord("S" + std::to_string(i), "Student " + std::to_string(int64_t{i} * 7919 % kNames),
                                 std::to_string(1 + i % 12) + "A", "Branch", "1 Main Street", "s@school.example"));
  }
  std::vector<std::string> command = limited(64 * kMiB, {"list", "--sort=name"});
  std::string line = "LC_ALL=C exec";
  for (const std::string& word : command) line += " '" + word + "'";
  // The shell sends the listing to a file, so the test needn't hold it, and exec makes the tool's
  // exit status the shell's.
  ProcessResult r = runPiped({"/bin/sh", "-c", line + " > sorted.csv"}, folder.path(), "");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Names by their number, each name's records in file order.
  std::ifstream sorted(folder.file("sorted.csv"), std::ios::binary);
  std::getline(sorted, line);
  EXPECT_EQ(line, "Record,ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r");
  // lastName starts at -1, below any name's number, so the first row can't count as out of order.
  int64_t rows = 0, lastName = -1, lastNumber = 0, outOfOrder = 0;
  while (std::getline(sorted, line)) {
    ++rows;
    // stoll stops at the first comma, so it reads the record number that opens the row. The 9
    // below is the length of ",Student ".
    const int64_t number = std::stoll(line);
    const size_t name = line.find(",Student ") + 9;
    const int64_t n = std::stoll(line.substr(name));
    // Names compare as numbers, so Student 9 comes before Student 10, and equal names must keep
    // their records in rising order.
    if (n < lastName || (n == lastName && number <= lastNumber)) ++outOfOrder;
    // Works the name out again from the record number, which catches a row whose parts come from
    // different records. Record 300008 has index 300,007 and so name 0, like record 1.
    if ((number - 1) * 7919 % kNames != n) ++outOfOrder;
    lastName = n;
    lastNumber = number;
  }
  // Without this count an empty or shortened listing would pass, as the loop would find nothing
  // out of order.
  EXPECT_EQ(rows, kRecords);
  EXPECT_EQ(outOfOrder, 0);
}

TEST(BoundedMemory, AWorkbookOrOpenDocumentSpreadsheetOfThreeHundredThousandRecordsIsWrittenAndReadUnder16MiB) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  {
    std::ofstream data(folder.file("data.txt"), std::ios::binary);
    for (int i = 0; i < 300000; ++i)
      data << bytesOf(makeRecord("S" + std::to_string(i), "Student " + std::to_string(i % 5000), "10", "CS",
                                 std::to_string(i) + " Main Street", "s" + std::to_string(i) + "@school.example",
                                 std::to_string(i), "555" + std::to_string(i)));
  }
  for (const char* format : {"xlsx", "ods"}) {
    // Standard output is a file, as for "> register.xlsx".
    const std::string book = std::string("book.") + format;
    // In the shell's words "sh" becomes $0 and the rest "$@", so the arguments reach prlimit
    // without being split again.
    ProcessResult r = runPiped({"/bin/sh", "-c", "exec \"$@\" > " + book, "sh", "/usr/bin/prlimit",
                                "--data=" + std::to_string(16 * kMiB), QUORVAN_RECORDS_BINARY, "export",
                                std::string("--format=") + format},
                               folder.path(), "");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFile(folder.file(book)).starts_with("PK\x03\x04")) << format;

    // A second, empty folder: in the first one the import would meet the same IDs and be refused.
    TempFolder other;
    ProcessResult in = runPiped(limited(16 * kMiB, {"import", folder.file(book)}), other.path(), "");
    EXPECT_EQ(in.exitStatus, 0) << in.err;
    EXPECT_EQ(in.out, "300000 records imported into data.txt\n") << format;
    // The round trip must give back the same bytes, so digits such as roll and phone numbers have
    // to survive as text.
    EXPECT_EQ(readFile(other.file("data.txt")), readFile(folder.file("data.txt"))) << format;
  }
}

// Writes the hostile file named by argv[1], each small but unpacking to
// tens or hundreds of megabytes of XML.
const char* const kHostile = R"(
import sys, zipfile
kind = sys.argv[1]
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
def book(path, sheet, rels='', styles=None, strings=None):
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('xl/workbook.xml', '<workbook xmlns:r="%s"><sheets><sheet r:id="rId1"/></sheets></workbook>' % rel)
        with z.open('xl/_rels/workbook.xml.rels', 'w') as f:
            f.write(('<Relationships><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
                     '<Relationship Id="rId2" Type="%s/styles" Target="styles.xml"/>'
                     '<Relationship Id="rId3" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % (rel, rel, rel)).encode())
            for piece in rels:
                f.write(piece)
            f.write(b'</Relationships>')
        z.writestr('xl/worksheets/sheet1.xml', sheet)
        with z.open('xl/styles.xml', 'w') as f:
            f.write(b'<styleSheet><numFmts>')
            for piece in styles or []:
                f.write(piece)
            f.write(b'</numFmts></styleSheet>')
        with z.open('xl/sharedStrings.xml', 'w') as f:
            f.write(b'<sst>')
            for piece in strings or []:
                f.write(piece)
            f.write(b'</sst>')
header = '<row r="1"><c t="inlineStr"><is><t>ID</t></is></c></row>'
plain = '<worksheet><sheetData>' + header + '</sheetData></worksheet>'
if kind == 'deep':
    book('deep.xlsx', '<worksheet><sheetData>' + '<x>' * 10000000 + '</x>' * 10000000 + '</sheetData></worksheet>')
elif kind == 'relationships':
    def chunk(j):
        return b''.join(b'<Relationship Id="x%d" Type="o" Target="%s"/>' % (j * 1000 + i, b'x' * 40) for i in range(1000))
    book('relationships.xlsx', plain, rels=(chunk(j) for j in range(1000)))
elif kind == 'formats':
    def chunk(j):
        return b''.join(b'<numFmt numFmtId="%d" formatCode="0.00%s"/>' % (j * 1000 + i, b'0' * 40) for i in range(1000))
    book('formats.xlsx', plain, styles=(chunk(j) for j in range(200)))
elif kind == 'strings':
    one = b'<si><t>' + b'a' * 1000000 + b'</t></si>'
    book('strings.xlsx', plain, strings=(one for _ in range(400)))
elif kind == 'tag':
    book('tag.xlsx', '<worksheet><sheetData>' + header + '<row r="2" x="' + 'a' * 100000000 + '"/></sheetData></worksheet>')
elif kind == 'cells':
    book('cells.xlsx', '<worksheet><sheetData><row>' + '<c/>' * 1000000 + '</row></sheetData></worksheet>')
elif kind == 'rows':
    T = 'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
    X = 'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
    def row(cells, repeated=''):
        return '<table:table-row%s>%s</table:table-row>' % (
            ' table:number-rows-repeated="%s"' % repeated if repeated else '', cells)
    def cell(t):
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % t
    empty = '<table:table-cell table:number-columns-repeated="16384"/>'
    content = ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" %s %s>'
               '<office:body><office:spreadsheet><table:table>' % (T, X) +
               row(''.join(cell(name) for name in ('ID', 'Full Name', 'Class', 'Branch', 'Address',
                                                   'Email Address', 'Roll No.', 'Phone No.'))) +
               row(cell('S1') + cell('Ann') + empty) +
               row(empty, '1000000') + row(cell('S2') + cell('Bo') + empty) + row(empty, '2000000000') +
               '</table:table></office:spreadsheet></office:body></office:document-content>')
    with zipfile.ZipFile('rows.ods', 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('mimetype', 'application/vnd.oasis.opendocument.spreadsheet', zipfile.ZIP_STORED)
        z.writestr('content.xml', content)
)";

TEST(BoundedMemory, HostileSpreadsheetsAreRefusedAtABoundOrReadUnder32MiB) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory is not the program's";
  TempFolder folder;
  struct Case {
    const char* kind;
    const char* file;
    std::string err;
  };
  const std::string limit = "over a limit of the import: ";
  // Each file goes far past its bound: 10,000,000 nested elements against 256, 1,000,000
  // relationships and 200,000 number formats against 10,000, 400 MB of strings against 7 MiB, a
  // tag of 100 MB against 256 KiB, and 1,000,000 cells against 16,384.
  const Case cases[] = {
      {"deep", "deep.xlsx", limit + "xl/worksheets/sheet1.xml nests elements deeper than 256"},
      {"relationships", "relationships.xlsx", limit + "xl/_rels/workbook.xml.rels holds more than 10000 relationships"},
      {"formats", "formats.xlsx", limit + "xl/styles.xml holds more than 10000 number formats"},
      {"strings", "strings.xlsx",
       limit + "the shared strings take more than 7 MiB in scratch files, the most read from a workbook of this size"},
      {"tag", "tag.xlsx", limit + "xl/worksheets/sheet1.xml holds a tag, comment or name longer than 256 KiB"},
      {"cells", "cells.xlsx", limit + "row 1 holds more than 16384 cells"},
  };
  RunOptions options;
  // Scratch files go to the test's own folder, not to the system's temporary one.
  options.environment = {"TMPDIR=" + folder.path()};
  for (const Case& c : cases) {
    ProcessResult made = runPiped({"/usr/bin/python3", "-c", kHostile, c.kind}, folder.path(), "");
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ProcessResult r = runPiped(limited(32 * kMiB, {"import", c.file}), folder.path(), "", options);
    EXPECT_EQ(r.exitStatus, 1) << c.kind;
    EXPECT_EQ(r.err, "quorvan-records: cannot read " + std::string(c.file) + ": " + c.err + "\n") << c.kind;
    // The folder starts without a register, and a refused file mustn't leave even an empty one.
    EXPECT_FALSE(exists(folder.file("data.txt"))) << c.kind;
  }
  // A million empty rows between two students and two thousand million
  // after them, as repeats, cost nothing.
  ProcessResult made = runPiped({"/usr/bin/python3", "-c", kHostile, "rows"}, folder.path(), "");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  ProcessResult r = runPiped(limited(32 * kMiB, {"import", "rows.ods"}), folder.path(), "", options);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "2 records imported into data.txt\n");
  // The empty rows between the students leave no blank record: S2 comes right after S1.
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(makeRecord("S1", "Ann")) + bytesOf(makeRecord("S2", "Bo")));
}

}  // namespace
}  // namespace quorvan::testing
