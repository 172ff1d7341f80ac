// quorvan-records list, find and export as people use them, through the real
// binary: the order of a sort in the locale's collation, the columns picked
// with --fields, and a table that fits the terminal or COLUMNS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/fakes.h"
#include "support/process.h"
#include "text/text_fold.h"

namespace quorvan::testing {
namespace {

class Lists : public ::testing::Test {
 protected:
  // Run in the C locale with no COLUMNS, unless `environment` says otherwise.
  ProcessResult records(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), QUORVAN_RECORDS_BINARY);
    environment.insert(environment.begin(), {"LC_ALL=C", "COLUMNS="});
    return runPiped(args, folder.path(), "", RunOptions{.environment = environment});
  }
  void write(const std::vector<studentRecord>& records) {
    std::string bytes;
    for (const studentRecord& r : records) bytes += bytesOf(r);
    writeFile(folder.file("data.txt"), bytes);
  }
  TempFolder folder;
};

// The record numbers of a CSV listing, in its order.
std::string numbersOf(const std::string& csv) {
  std::string numbers;
  for (size_t line = csv.find("\r\n") + 2; line < csv.size(); line = csv.find("\r\n", line) + 2)
    numbers += (numbers.empty() ? "" : " ") + csv.substr(line, csv.find(',', line) - line);
  return numbers;
}

TEST_F(Lists, ClassesSortAsNumbersAndFindSortsWhatItFound) {
  write({makeRecord("A1", "Ann", "12A"), makeRecord("B2", "Bo", "7B"), makeRecord("C3", "Cy", "10A"),
         makeRecord("D4", "Di", "9C"), makeRecord("E5", "Ed", "7A"), makeRecord("F6", "Flo", "7A")});
  EXPECT_EQ(numbersOf(records({"list", "--sort=class"}).out), "5 6 2 4 3 1");
  EXPECT_EQ(numbersOf(records({"find", "--sort=class", "--field=name", "o"}).out), "6 2");
  ProcessResult page = records({"find", "--sort", "class", "--format=html", "--field=name", "o"});
  EXPECT_NE(page.out.find("&middot; 2 records with \xE2\x80\x9Co\xE2\x80\x9D in Full Name \xC2\xB7 sorted by Class</p>"),
            std::string::npos)
      << page.out;
  ProcessResult list = records({"list", "--format=html"});
  EXPECT_NE(list.out.find("&middot; 6 records \xC2\xB7 in the order of data.txt</p>"), std::string::npos);
  // The counts per class come in the order of the sorted list.
  EXPECT_EQ(records({"stats"}).out, "Group,Value,Records\r\nAll,,6\r\nClass,7A,2\r\nClass,7B,1\r\nClass,9C,1\r\n"
                                    "Class,10A,1\r\nClass,12A,1\r\nBranch,,6\r\n");
}

TEST_F(Lists, FieldsPickTheColumnsOfListFindAndExportInTheirOrder) {
  write({makeRecord("A1", "Ann Lee", "10", "CS", "1 Main St, Flat 2", "ann@x", "7", "555")});
  EXPECT_EQ(records({"list", "--fields=phone,name"}).out, "Record,Phone No.,Full Name\r\n1,555,Ann Lee\r\n");
  EXPECT_EQ(records({"find", "--fields", "id", "--format=jsonl", "ann"}).out, "{\"record\":1,\"id\":\"A1\"}\n");
  EXPECT_EQ(records({"find", "--fields", "id,phone", "--format=json", "ann"}).out,
            "[{\"record\":1,\"id\":\"A1\",\"phoneNo\":\"555\"}]\n");
  EXPECT_EQ(records({"export", "--fields=address,roll"}).out, "Address,Roll No.\r\n\"1 Main St, Flat 2\",7\r\n");
  EXPECT_EQ(records({"list", "--format=table", "--fields=class,id"}).out, "Record  Class  ID\n1       10     A1\n");
  // A workbook of two columns: those columns, in that order, and import
  // refuses it for the columns it lacks.
  ProcessResult book = runPiped({"/bin/sh", "-c", "exec \"$0\" export --fields=name,id --format=xlsx > book.xlsx",
                                 QUORVAN_RECORDS_BINARY}, folder.path(), "");
  ASSERT_EQ(book.exitStatus, 0) << book.err;
  TempFolder other;
  ProcessResult imported = runPiped({QUORVAN_RECORDS_BINARY, "import", folder.file("book.xlsx")}, other.path(), "");
  EXPECT_EQ(imported.exitStatus, 1);
  EXPECT_NE(imported.err.find(": line 1: 6 columns missing: \"Class\", \"Branch\", \"Address\", \"Email Address\", "
                              "\"Roll No.\", \"Phone No.\"; accepted columns: "),
            std::string::npos)
      << imported.err;
  EXPECT_FALSE(std::filesystem::exists(other.file("data.txt")));

  const std::string more = "\nTry 'quorvan-records --help' for more information.\n";
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"list", "--fields=name,colour"},
       "quorvan-records: list: no field 'colour': FIELD is one of id, name, class, branch, address, email, roll, phone"},
      {{"export", "--fields="}, "quorvan-records: export: --fields takes FIELD names separated by commas, not ''"},
      {{"find", "--fields=id,,name", "x"},
       "quorvan-records: find: --fields takes FIELD names separated by commas, not 'id,,name'"},
      {{"list", "--fields=name,id,name"}, "quorvan-records: list: --fields names 'name' twice"},
  };
  for (const auto& [args, err] : refused) {
    ProcessResult r = records(args);
    EXPECT_EQ(r.exitStatus, 2) << err;
    EXPECT_EQ(r.err, err + more);
    EXPECT_EQ(r.out, "");
  }
}

// The widest line of `text` in display columns; lines end in "\n" or "\r\n".
size_t widestLine(const std::string& text) {
  size_t widest = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    widest = std::max(widest, displayWidth(line));
    start = end + 1;
  }
  return widest;
}

const studentRecord kLong = makeRecord("S1234567", "Elisabeth Alexandra Konstanti", "12A", "Mechanical Engineering",
                                       "Flat 22, 1140 Long Street Name, Springfield", "elisabeth.k@school.example",
                                       "120045", "+44 20 7946 00");

TEST_F(Lists, ATableToAPipeFitsColumnsWhenSetAndIsWholeOtherwise) {
  write({kLong, makeRecord("B2", "Zoë Ørsted", "7A")});
  ProcessResult whole = records({"list", "--format=table"});
  EXPECT_EQ(whole.exitStatus, 0);
  EXPECT_NE(whole.out.find("Elisabeth Alexandra Konstanti  12A"), std::string::npos) << whole.out;
  EXPECT_EQ(whole.out.find("…"), std::string::npos);
  for (size_t columns : {100, 80, 60, 30}) {
    ProcessResult fitted = records({"list", "--format=table"}, {"COLUMNS=" + std::to_string(columns)});
    EXPECT_LE(widestLine(fitted.out), columns) << fitted.out;
    EXPECT_NE(fitted.out.find("…"), std::string::npos) << fitted.out;
    if (columns < 80) continue;
    // The narrow columns whole while the wide ones can give way.
    EXPECT_NE(fitted.out.find("1       S1234567  "), std::string::npos) << fitted.out;
    EXPECT_NE(fitted.out.find("  12A    "), std::string::npos) << fitted.out;
    EXPECT_NE(fitted.out.find("  120045  "), std::string::npos) << fitted.out;
  }
  // COLUMNS is for a table only: CSV lines stay whole.
  EXPECT_EQ(records({"list"}, {"COLUMNS=60"}).out, records({"list"}).out);
}

TEST_F(Lists, OnAnEightyColumnTerminalEveryLineFits) {
  write({kLong, makeRecord("B2", "Zoë Ørsted", "7A")});
  for (int run = 0; run < 20; ++run) {
    PtyProcess p({QUORVAN_RECORDS_BINARY, "list"}, folder.path(), PtyOptions{.columns = 80});
    ProcessResult r = p.wait();
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_LE(widestLine(p.screen()), 80u) << p.screen();
    // The terminal turns each line feed into CR LF.
    EXPECT_EQ(p.screen(),
              "Record  ID        Full N…  Class  Branch    Address  Email …  Roll No.  Phone N…\r\n"
              "1       S1234567  Elisab…  12A    Mechani…  Flat 2…  elisab…  120045    +44 20 …\r\n"
              "2       B2        Zoë Ør…  7A\r\n");
  }
}

TEST_F(Lists, OnATerminalEveryFormatButAWorkbookShowsControlBytesAsEscapesAndAPipeGetsThemAsStored) {
  // A screen clear, a C1 CSI in UTF-8 and a lone byte 0x9B (a CSI to an 8-bit
  // terminal).
  const studentRecord steering = makeRecord("A1", "Eve\x1b[2J", "\xc2\x9b" "1m", "\x9b" "2J");
  write({steering});
  const std::vector<std::string> commands[] = {
      {"export"},
      {"export", "--format=json"},
      {"export", "--format=jsonl"},
      {"export", "--format=html"},
      {"list", "--format=csv"},
      {"list", "--format=json"},
      {"find", "--format=jsonl", "eve"},
      {"list"},
      {"stats", "--format=csv"},
  };
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> argv = command;
    argv.insert(argv.begin(), QUORVAN_RECORDS_BINARY);
    PtyProcess p(argv, folder.path());
    ProcessResult r = p.wait();
    EXPECT_EQ(r.exitStatus, 0) << command[0] << " " << command.back();
    for (const char raw : {'\x1b', '\x9b'}) EXPECT_EQ(p.screen().find(raw), std::string::npos) << p.screen();
    EXPECT_NE(p.screen().find("\\x9b2J"), std::string::npos) << p.screen();
    if (command[0] == "stats") continue;
    EXPECT_NE(p.screen().find("Eve\\x1b[2J"), std::string::npos) << p.screen();
    EXPECT_NE(p.screen().find("\\xc2\\x9b1m"), std::string::npos) << p.screen();
  }
  // To a pipe, CSV and JSON keep every byte as stored.
  EXPECT_EQ(records({"export"}).out,
            "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n"
            "A1,Eve\x1b[2J,\xc2\x9b" "1m,\x9b" "2J,,,,\r\n");
  EXPECT_NE(records({"list", "--format=jsonl"}).out.find("\"Eve\\u001b[2J\",\"className\":\"\xc2\x9b" "1m\""),
            std::string::npos);
  // A workbook is never written to a terminal.
  PtyProcess book({QUORVAN_RECORDS_BINARY, "export", "--format=xlsx"}, folder.path());
  EXPECT_EQ(book.wait().exitStatus, 1);
  EXPECT_NE(book.screen().find("will not write a workbook to a terminal"), std::string::npos);
}

TEST_F(Lists, AScratchFileThatCannotBeMadeOrWrittenIsToldAndNothingIsListed) {
  // More than a sort holds in memory, for the list and for check's repeats.
  std::string bytes;
  for (int i = 0; i < 400000; ++i) bytes += bytesOf(makeRecord("S" + std::to_string(i), "Student " + std::to_string(i)));
  writeFile(folder.file("data.txt"), bytes);
  const std::string missing = folder.file("no-such-folder");
  ProcessResult list = records({"list", "--sort=name"}, {"TMPDIR=" + missing});
  EXPECT_EQ(list.exitStatus, 1);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "quorvan-records: cannot sort the records: scratch file in " + missing +
                          ": No such file or directory\n");
  ProcessResult check = records({"check"}, {"TMPDIR=" + missing});
  EXPECT_EQ(check.exitStatus, 1);
  EXPECT_EQ(check.err, "quorvan-records: cannot check data.txt: scratch file in " + missing +
                           ": No such file or directory\n");

  // A disk that fills: no file may grow past 1 MiB.
  ProcessResult full = runPiped({QUORVAN_RECORDS_BINARY, "list", "--sort=id"}, folder.path(), "",
                                RunOptions{.fileSizeLimit = 1 << 20, .environment = {"TMPDIR=" + folder.path()}});
  EXPECT_EQ(full.exitStatus, 1);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "quorvan-records: cannot sort the records: scratch file in " + folder.path() +
                          ": File too large\n");
  // Nothing is left behind in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// Builds the locale `name` (as da_DK.UTF-8) from the system's locale sources
// into `folder`, for LOCPATH; false when the sources are not installed.
bool buildLocale(const TempFolder& folder, const std::string& name) {
  const std::string source = name.substr(0, name.find('.'));
  if (!std::filesystem::exists("/usr/share/i18n/locales/" + source) || ::access("/usr/bin/localedef", X_OK) != 0)
    return false;
  return runPiped({"/usr/bin/localedef", "-i", source, "-f", "UTF-8", folder.file(name)}, folder.path(), "")
             .exitStatus == 0;
}

TEST_F(Lists, NamesSortWhereTheLocalePutsThem) {
  TempFolder locales;
  if (!buildLocale(locales, "da_DK.UTF-8") || !buildLocale(locales, "en_US.UTF-8"))
    GTEST_SKIP() << "no locale sources (Debian: locales) to build da_DK.UTF-8 and en_US.UTF-8 from";
  write({makeRecord("A1", "Ørsted"), makeRecord("B2", "Zoe"), makeRecord("C3", "Otto"), makeRecord("D4", "ann"),
         makeRecord("E5", "Ostby 10"), makeRecord("F6", "Ostby 9")});
  const std::string where = "LOCPATH=" + locales.path();
  // Danish puts Ø after Z; English sorts it as an O; the C locale by code point.
  EXPECT_EQ(numbersOf(records({"list", "--sort=name"}, {where, "LC_ALL=da_DK.UTF-8"}).out), "4 6 5 3 2 1");
  EXPECT_EQ(numbersOf(records({"list", "--sort=name"}, {where, "LC_ALL=en_US.UTF-8"}).out), "4 1 6 5 3 2");
  EXPECT_EQ(numbersOf(records({"list", "--sort=name"}, {where, "LC_ALL=", "LC_COLLATE=da_DK.UTF-8"}).out),
            "4 6 5 3 2 1");
  EXPECT_EQ(numbersOf(records({"list", "--sort=name"}, {where}).out), "6 5 3 2 4 1");
  // The counts per branch follow the locale too.
  write({makeRecord("A1", "Ann", "", "Ørsted"), makeRecord("B2", "Bo", "", "Zoe"), makeRecord("C3", "Cy", "", "Otto")});
  EXPECT_EQ(records({"stats"}, {where, "LC_ALL=da_DK.UTF-8"}).out,
            "Group,Value,Records\r\nAll,,3\r\nClass,,3\r\nBranch,Otto,1\r\nBranch,Zoe,1\r\nBranch,Ørsted,1\r\n");
  EXPECT_EQ(records({"stats"}, {where, "LC_ALL=en_US.UTF-8"}).out,
            "Group,Value,Records\r\nAll,,3\r\nClass,,3\r\nBranch,Ørsted,1\r\nBranch,Otto,1\r\nBranch,Zoe,1\r\n");
}

}  // namespace
}  // namespace quorvan::testing
