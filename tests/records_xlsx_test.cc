// quorvan-records and spreadsheets: its workbooks read by openpyxl (Debian's
// python3-openpyxl) and its OpenDocument spreadsheets read as XML as text
// cells equal to the CSV export, workbooks written by openpyxl imported as a
// spreadsheet shows them, a hostile workbook refused before the register is
// locked, neither written on a terminal, and, where LibreOffice is
// installed, each opened and saved again by it in either format imported
// back byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

// Drives the built quorvan-records program as a separate process and judges it by its exit status,
// its output and the bytes of data.txt. Tests of the exports write kRegister into their own
// folder, export it, and hand the result to a Python script that compares it with the CSV of the
// same command, or import it in a second, empty folder and compare data.txt with registerBytes().
// Tests of foreign workbooks first have Python or LibreOffice write the file. Python is called by
// its full path, so that the system's interpreter, the one Debian's openpyxl is installed for,
// runs whatever PATH says.
constexpr const char* kPython = "/usr/bin/python3";

// GoogleTest builds a new fixture object for each test, so each starts with an empty folder and no
// register. Tests that expect data.txt to be absent after a refused import rely on this.
class Spreadsheets : public ::testing::Test {
 protected:
  // Runs the tool with the test's folder as its working directory, so data.txt, book.xlsx and the
  // like can be given as bare names. The input reaches its standard input, and the output is a
  // pipe, not a terminal; on a terminal a workbook would be refused.
  ProcessResult records(std::vector<std::string> args, const std::string& input = "") {
    // The arguments are taken by value, so putting the program's path in front changes this copy
    // and not the caller's list, which later messages still read.
    args.insert(args.begin(), QUORVAN_RECORDS_BINARY);
    return runPiped(args, folder.path(), input);
  }
  // Runs a Python script in the folder, with the arguments after it.
  ProcessResult python(const std::string& script, std::vector<std::string> args = {}) {
    // With -c, Python puts "-c" in sys.argv[0], so the first of the arguments given here is
    // sys.argv[1] in the scripts.
    args.insert(args.begin(), {kPython, "-c", script});
    return runPiped(args, folder.path(), "");
  }
  TempFolder folder;
};

// The fields follow the columns of the export: ID, Full Name, Class, Branch, Address, Email
// Address, Roll No., Phone No. Most values are ones a spreadsheet would alter if it took them for
// anything but text: 00017 would become 17, 1E5 would become 100000, =1+1 would become 2, and
// TRUE, 2024-05-01 and 1.50 would become a truth value, a date and 1.5. The comma, the quotes and
// the tab try the quoting and the XML, and S4 has six empty fields at its end.
const std::vector<studentRecord> kRegister = {
    makeRecord("00017", "Siobhán Ó Sé", "10", "CS", "1 Main St, Flat 2", "=1+1", "051", "0871234567"),
    makeRecord("1E5", "Ann \"Annie\" Lee", "", "a\tb", "=HYPERLINK(\"x\")", "@x", "1.50", "123456789012"),
    makeRecord("TRUE", "Zoë Σίσυφος 漢字", "0", "-1", "_x0041_", "2024-05-01", "#N/A", "+353"),
    makeRecord("S4", "Bo", "", "", "", "", "", ""),
};

// The register file is its records one after another with nothing between them. The same bytes
// serve as the data.txt a test starts from and as the one an import must produce, so a lost field
// or a changed order shows.
std::string registerBytes() {
  std::string bytes;
  for (const studentRecord& r : kRegister) bytes += bytesOf(r);
  return bytes;
}

// Compares the workbook with the CSV: the same rows, every field a text
// cell in the Text format, the header bold and frozen, columns as wide as
// their text.
const char* const kCompareWithCsv = R"(
import csv, re, sys, openpyxl
# Text that could read as an escape _xHHHH_ is itself escaped; spreadsheets
# read the escapes, openpyxl leaves them as they are.
def shown(text):
    return re.sub('_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), text) if isinstance(text, str) else text
book = openpyxl.load_workbook(sys.argv[1])
rows = list(csv.reader(open(sys.argv[2], newline='', encoding='utf-8')))
assert len(book.worksheets) == 1, book.sheetnames
sheet = book.active
assert sheet.freeze_panes == 'A2', sheet.freeze_panes
cells = list(sheet.iter_rows())
assert len(cells) == len(rows), (len(cells), len(rows))
numbered = rows[0][0] == 'Record'
for r, (row, want) in enumerate(zip(cells, rows)):
    got = ['' if c.value is None else shown(c.value) for c in row]
    got += [''] * (len(want) - len(got))
    if numbered and r > 0:
        assert row[0].data_type == 'n', row[0].data_type
        got[0] = str(got[0])
    assert got == want, (got, want)
    for c in row[1 if numbered else 0:]:
        assert c.value is None or c.data_type == 's', (c.coordinate, c.data_type)
        assert c.number_format == '@', (c.coordinate, c.number_format)
        assert c.font.b == (r == 0), c.coordinate
for i, col in enumerate(zip(*rows)):
    letter = openpyxl.utils.get_column_letter(i + 1)
    assert sheet.column_dimensions[letter].width >= max(len(t) for t in col), letter
print('same')
)";

// The CSV export is the measure: each workbook must hold the rows that the same command gives as
// CSV.
TEST_F(Spreadsheets, OpenpyxlReadsTheWorkbooksAsTextCellsEqualToTheCsv) {
  writeFile(folder.file("data.txt"), registerBytes());
  struct Case {
    std::vector<std::string> csv, xlsx;
  };
  // Each pair is one command with and without the format, which is given both as --format=xlsx and
  // as two words. The listings put a Record column in front, whose cells are numbers below the
  // header; the script tells them by that heading.
  const Case cases[] = {
      {{"export"}, {"export", "--format=xlsx"}},
      {{"list"}, {"list", "--format=xlsx"}},
      {{"list", "--sort=name"}, {"list", "--sort=name", "--format", "xlsx"}},
      {{"find", "--field=id", "1"}, {"find", "--field=id", "--format=xlsx", "1"}},
  };
  for (const Case& c : cases) {
    ProcessResult csv = records(c.csv);
    ProcessResult xlsx = records(c.xlsx);
    ASSERT_EQ(xlsx.exitStatus, 0) << xlsx.err;
    EXPECT_EQ(xlsx.err, "");
    // These four bytes open the first member of a zip file, so the output has nothing in front of
    // the workbook, such as a message.
    EXPECT_TRUE(xlsx.out.starts_with("PK\x03\x04")) << c.xlsx[0];
    // Both files are written anew in each round, so the script compares the pair of this case.
    writeFile(folder.file("rows.csv"), csv.out);
    writeFile(folder.file("book.xlsx"), xlsx.out);
    // A field such as _x0041_ has to be stored as _x005F_x0041_. The script turns the first
    // escape, _x005F_, into an underscore, goes on after it with x0041_, and so gets _x0041_ back.
    // Stored unescaped, the field would come out as A and the rows would differ.
    ProcessResult same = python(kCompareWithCsv, {"book.xlsx", "rows.csv"});
    // The script prints same as its last step, so a failed assertion leaves standard output empty
    // and its traceback in same.err, which is shown with the failure.
    EXPECT_EQ(same.out, "same\n") << same.err << c.xlsx[0];
  }
}

// Compares an OpenDocument spreadsheet with the CSV: the mimetype first and
// stored, then the first table's rows equal to the CSV's, every field a
// string cell in a Text formatted column, the header's cells bold and its
// row frozen. The text of a paragraph is read as the format says: text:s
// for its spaces, text:tab for a tab.
const char* const kCompareOdsWithCsv = R"(
import csv, sys, zipfile
import xml.etree.ElementTree as ET
O = '{urn:oasis:names:tc:opendocument:xmlns:office:1.0}'
T = '{urn:oasis:names:tc:opendocument:xmlns:table:1.0}'
X = '{urn:oasis:names:tc:opendocument:xmlns:text:1.0}'
S = '{urn:oasis:names:tc:opendocument:xmlns:style:1.0}'
N = '{urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0}'
book = zipfile.ZipFile(sys.argv[1])
first = book.infolist()[0]
assert first.filename == 'mimetype' and first.compress_type == zipfile.ZIP_STORED, first
assert book.read('mimetype') == b'application/vnd.oasis.opendocument.spreadsheet'
assert b'VerticalSplitPosition" config:type="int">1<' in book.read('settings.xml')
content = ET.fromstring(book.read('content.xml'))
styles = {s.get(S + 'name'): s for s in content.iter(S + 'style')}
text_styles = {s.get(S + 'name') for s in content.iter(N + 'text-style')}
def paragraph(p):
    out = p.text or ''
    for child in p:
        if child.tag == X + 's':
            out += ' ' * int(child.get(X + 'c', '1'))
        elif child.tag == X + 'tab':
            out += '\t'
        else:
            raise AssertionError(child.tag)
        out += child.tail or ''
    return out
table = next(content.iter(T + 'table'))
for column in table.iter(T + 'table-column'):
    assert styles[column.get(T + 'default-cell-style-name')].get(S + 'data-style-name') in text_styles
rows = list(csv.reader(open(sys.argv[2], newline='', encoding='utf-8')))
cells = list(table.iter(T + 'table-row'))
assert len(cells) == len(rows), (len(cells), len(rows))
numbered = rows[0][0] == 'Record'
for r, (row, want) in enumerate(zip(cells, rows)):
    got = []
    for i, c in enumerate(row.iter(T + 'table-cell')):
        paragraphs = c.findall(X + 'p')
        got.append('\n'.join(paragraph(p) for p in paragraphs))
        kind = c.get(O + 'value-type')
        if numbered and r > 0 and i == 0:
            assert kind == 'float', kind
        elif paragraphs:
            assert kind == 'string', (r, i, kind)
        bold = styles.get(c.get(T + 'style-name'))
        bold = bold is not None and any(t.get('{urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0}font-weight') == 'bold' for t in bold)
        assert bold == (r == 0), (r, i)
    assert got == want, (got, want)
print('same')
)";

// Checks the XML of three exports against their CSV, then imports the full export into empty
// folders.
TEST_F(Spreadsheets, OpenDocumentSpreadsheetsAreStringCellsEqualToTheCsvAndImportBack) {
  writeFile(folder.file("data.txt"), registerBytes());
  struct Case {
    std::vector<std::string> csv, ods;
  };
  const Case cases[] = {
      {{"export"}, {"export", "--format=ods"}},
      {{"list"}, {"list", "--format=ods"}},
      {{"find", "--field=id", "1"}, {"find", "--field=id", "--format=ods", "1"}},
  };
  for (const Case& c : cases) {
    ProcessResult csv = records(c.csv);
    ProcessResult ods = records(c.ods);
    ASSERT_EQ(ods.exitStatus, 0) << ods.err;
    EXPECT_EQ(ods.err, "");
    writeFile(folder.file("rows.csv"), csv.out);
    writeFile(folder.file("book.ods"), ods.out);
    // The script puts each paragraph together again from its pieces: the field with a tab is the
    // text a, a text:tab element and the text b after it, which must give the CSV's field again.
    // An element it does not know fails the test instead of being passed over.
    ProcessResult same = python(kCompareOdsWithCsv, {"book.ods", "rows.csv"});
    EXPECT_EQ(same.out, "same\n") << same.err << c.ods[0];
  }
  // Exported again because book.ods holds the result of the last case by now, a find that need not
  // give every record.
  ProcessResult ods = records({"export", "--format=ods"});
  writeFile(folder.file("book.ods"), ods.out);
  // Told by its content, whatever its name.
  writeFile(folder.file("book.csv"), ods.out);
  for (const char* name : {"book.ods", "book.csv"}) {
    // A new folder for each name, so that the second import does not meet the records of the
    // first.
    TempFolder other;
    // The import runs in the other folder, where it makes its data.txt, so the workbook is named
    // by its path in this one.
    ProcessResult in = runPiped({QUORVAN_RECORDS_BINARY, "import", folder.file(name)}, other.path(), "");
    EXPECT_EQ(in.exitStatus, 0) << in.err;
    EXPECT_EQ(in.out, "4 records imported into data.txt\n");
    EXPECT_EQ(readFile(other.file("data.txt")), registerBytes()) << name;
  }
}

// Holds the register's lock while the import runs, so the message tells which came first: an
// import that took the lock before reading would be stopped by the lock and not by the workbook.
TEST_F(Spreadsheets, AWorkbookIsReadAndCheckedBeforeTheRegisterIsLocked) {
  // Elements nested a million deep in the sheet, and the register locked by
  // another program meanwhile: the workbook is refused for what it is.
  writeFile(folder.file("data.txt"), registerBytes());
  // The workbook part leads by rId1 and the relationships to xl/worksheets/sheet1.xml, the member
  // the error must name. Its million opening and million closing tags are 7,000,000 bytes
  // unpacked, but being all alike they deflate to a small file.
  ProcessResult made = python(R"(
import zipfile
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
with zipfile.ZipFile('deep.xlsx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('xl/workbook.xml', '<workbook xmlns:r="%s"><sheets><sheet r:id="rId1"/></sheets></workbook>' % rel)
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships><Relationship Id="rId1" Type="%s/worksheet" '
               'Target="worksheets/sheet1.xml"/></Relationships>' % rel)
    z.writestr('xl/worksheets/sheet1.xml', '<worksheet><sheetData>' + '<x>' * 1000000 + '</x>' * 1000000 +
               '</sheetData></worksheet>')
)");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  // A lock of flock belongs to the open file, and reading rights are enough to take an exclusive
  // one. O_CLOEXEC keeps the descriptor out of the tool started below, so the lock stays with this
  // process alone.
  const int held = ::open(folder.file("data.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // LOCK_NB makes the test fail at once instead of hanging if the lock cannot be had.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The empty string stands for an import without the option; it is left out of the arguments, as
  // an empty argument would be passed on as one.
  for (const char* replace : {"", "--replace"}) {
    std::vector<std::string> args{"import", "deep.xlsx"};
    // Put after the command's name, which gives import --replace deep.xlsx.
    if (*replace) args.insert(args.begin() + 1, replace);
    ProcessResult in = records(args);
    EXPECT_EQ(in.exitStatus, 1) << replace;
    EXPECT_EQ(in.err, "quorvan-records: cannot read deep.xlsx: over a limit of the import: xl/worksheets/sheet1.xml "
                      "nests elements deeper than 256\n") << replace;
  }
  ::close(held);
  // Neither of the two refused imports may have touched the register, with --replace or without.
  EXPECT_EQ(readFile(folder.file("data.txt")), registerBytes());
}

TEST_F(Spreadsheets, AZipFileOfTwoMembersOfOneNameIsRefused) {
  // Readers differ on which of the two they take.
  writeFile(folder.file("data.txt"), registerBytes());
  ProcessResult xlsx = records({"export", "--format=xlsx"});
  writeFile(folder.file("book.xlsx"), xlsx.out);
  // Opened for appending, the export keeps its own sheet1.xml and gets a second one with an empty
  // sheet. One reader would find four records in the file and another none. Python warns of the
  // repeated name but writes it; the warning is silenced.
  ProcessResult made = python(R"(
import warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile('book.xlsx', 'a') as z:
    z.writestr('xl/worksheets/sheet1.xml', '<worksheet><sheetData/></worksheet>')
)");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  TempFolder other;
  ProcessResult in = runPiped({QUORVAN_RECORDS_BINARY, "import", folder.file("book.xlsx")}, other.path(), "");
  EXPECT_EQ(in.exitStatus, 1);
  EXPECT_EQ(in.err, "quorvan-records: cannot read " + folder.file("book.xlsx") +
                        ": not a workbook: two members named xl/worksheets/sheet1.xml\n");
  // The refusal comes before a register is made in the folder that had none.
  EXPECT_FALSE(exists(other.file("data.txt")));
}

// Imports the export's workbook into an empty folder, then the listing's workbook over the
// register this made.
TEST_F(Spreadsheets, TheExportsWorkbookImportsBackAsTheSameRegister) {
  writeFile(folder.file("data.txt"), registerBytes());
  ProcessResult xlsx = records({"export", "--format=xlsx"});
  ASSERT_EQ(xlsx.exitStatus, 0) << xlsx.err;
  writeFile(folder.file("book.xlsx"), xlsx.out);
  // Without --sort, so the records stand in the register's order and the import from it can be
  // compared byte for byte.
  ProcessResult list = records({"list", "--format=xlsx"});
  writeFile(folder.file("list.xlsx"), list.out);

  TempFolder other;
  ProcessResult in = runPiped({QUORVAN_RECORDS_BINARY, "import", folder.file("book.xlsx")}, other.path(), "");
  EXPECT_EQ(in.exitStatus, 0) << in.err;
  EXPECT_EQ(in.out, "4 records imported into data.txt\n");
  EXPECT_EQ(readFile(other.file("data.txt")), registerBytes());
  // A listing's workbook too, through a pipe, its Record column left out.
  ProcessResult dry = runPiped({QUORVAN_RECORDS_BINARY, "import", "--dry-run", "--replace", "-"}, other.path(), list.out);
  // The dry run compares the four records with those already there: all four stay, so the listing
  // brought every field back unchanged, with its Record column taken neither for a field nor for
  // an unknown column.
  EXPECT_EQ(dry.out, "standard input: data.txt would hold its 4 records: 0 would go, 0 would change, 4 would stay, "
                     "0 would come\n");
  // Needs --replace because the four IDs are in the register already; a plain import refuses
  // those.
  ProcessResult replaced = runPiped({QUORVAN_RECORDS_BINARY, "import", "--replace", "-"}, other.path(), list.out);
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(readFile(other.file("data.txt")), registerBytes());
}

// Writes book.xlsx with openpyxl: the rows given as Python literals, and the
// cached value of each formula as a spreadsheet would have saved it
// (openpyxl computes none).
const char* const kWriteBook = R"(
import datetime, sys, zipfile, openpyxl
rows = eval(sys.argv[1])
cached = eval(sys.argv[2])
book = openpyxl.Workbook()
sheet = book.active
for row in rows:
    sheet.append(row)
book.save('plain.xlsx')
with zipfile.ZipFile('plain.xlsx') as src, zipfile.ZipFile('book.xlsx', 'w', zipfile.ZIP_DEFLATED) as dst:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == 'xl/worksheets/sheet1.xml':
            for formula, value in cached.items():
                data = data.replace(('<f>%s</f><v></v>' % formula).encode(), ('<f>%s</f><v>%s</v>' % (formula, value)).encode())
        dst.writestr(item, data)
)";

// Types are mixed on purpose: numbers, truth values, dates, formulas and empty cells, each of
// which must arrive as the text expected below.
TEST_F(Spreadsheets, AWorkbookWrittenByOpenpyxlImportsAsTheSpreadsheetShowsIt) {
  const std::string header = "['ID', 'Full Name', 'Class', 'Branch', 'Address', 'Email Address', 'Roll No.', 'Phone No.']";
  // The formulas' values are put into the sheet's raw XML, so the key is written as it stands
  // there, with &amp; for the ampersand. Cell A3 is the ID of the third row, the header being the
  // first, so =A3&"x" gets the cached value S2x.
  ProcessResult made = python(kWriteBook,
                              {"[" + header + ","
                               "[17, 'Ann', 7.5, datetime.date(2024, 5, 1), '=1+1', None, 51, 871234567],"
                               "['S2', 'Bo', 10, True, '=A3&\"x\"', 'bo@x', 0.25, None],"
                               "[None, None, None, None, None, None, None, None],"
                               "['S4', 'Cy', False, datetime.datetime(2024, 12, 24, 8, 30), 1E20, '', -3, 1234567890123]]",
                               "{'1+1': 2, 'A3&amp;\"x\"': 'S2x'}"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  ProcessResult in = records({"import", "book.xlsx"});
  EXPECT_EQ(in.exitStatus, 0) << in.err;
  // Four rows follow the header, but the one of empty cells is no record.
  EXPECT_EQ(in.out, "3 records imported into data.txt\n");
  // The formulas come in as their cached values 2 and S2x, True as TRUE, 1E20 as 1E+20, and the
  // thirteen digits of the last phone number in full. Both dates come in as year, month and day,
  // without the 08:30 of the second.
  EXPECT_EQ(records({"export"}).out,
            "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n"
            "17,Ann,7.5,2024-05-01,2,,51,871234567\r\n"
            "S2,Bo,10,TRUE,S2x,bo@x,0.25,\r\n"
            "S4,Cy,FALSE,2024-12-24,1E+20,,-3,1234567890123\r\n");
}

// Each case has a single fault, so the expected output is that fault's line and then the line that
// counts it.
TEST_F(Spreadsheets, ASheetsRowsAreCheckedAsACsvsAreWithTheirRowNumbers) {
  const std::string header = "['ID', 'Full Name', 'Class', 'Branch', 'Address', 'Email Address', 'Roll No.', 'Phone No.']";
  struct Case {
    const char* label;
    std::string rows;
    std::string err;
  };
  const std::string nothing = "quorvan-records: nothing imported: 1 fault in book.xlsx\n";
  const Case cases[] = {
      {"a blank in an ID", "[" + header + ", ['S 1', 'Ann']]",
       "quorvan-records: book.xlsx: line 2, column 1: ID holds a blank\n" + nothing},
      {"a name too long, after an empty row", "[" + header + ", [], ['S1', 'A' * 60]]",
       "quorvan-records: book.xlsx: line 3, column 2: Full Name is 60 bytes, more than its 29\n" + nothing},
      {"a line end in a cell", "[" + header + ", ['S1', 'Ann\\nLee']]",
       "quorvan-records: book.xlsx: line 2, column 2: Full Name holds a line end\n" + nothing},
      {"a cell past the header's columns", "[" + header + ", ['S1', 'Ann', '', '', '', '', '', '', 'more']]",
       "quorvan-records: book.xlsx: line 2: 9 columns where the header has 8\n" + nothing},
      {"an unknown column", "[['ID', 'Full Name', 'Class', 'Branch', 'Address', 'Email Address', 'Roll No.', "
                            "'Phone No.', 'Colour'], ['S1', 'red']]",
       "quorvan-records: book.xlsx: line 1, column 9: unknown column \"Colour\"; accepted columns: ID, Full Name, "
       "Class, Branch, Address, Email Address, Roll No., Phone No.\n" + nothing},
  };
  for (const Case& c : cases) {
    // No formulas here, so the table of cached values is empty and the sheet is copied as openpyxl
    // wrote it.
    ProcessResult made = python(kWriteBook, {c.rows, "{}"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ProcessResult in = records({"import", "book.xlsx"});
    EXPECT_EQ(in.exitStatus, 1) << c.label;
    EXPECT_EQ(in.err, c.err) << c.label;
    // One fault keeps the whole sheet out, and no register is made. The next case therefore starts
    // without one as well.
    EXPECT_FALSE(exists(folder.file("data.txt"))) << c.label;
  }
  // A zip file that is not a workbook.
  ProcessResult zipped = python("import zipfile; zipfile.ZipFile('notes.zip', 'w').writestr('a.txt', 'hi')");
  ASSERT_EQ(zipped.exitStatus, 0) << zipped.err;
  ProcessResult in = records({"import", "notes.zip"});
  EXPECT_EQ(in.exitStatus, 1);
  // The file is taken for a workbook because it is a zip file, and refused for the first part it
  // lacks.
  EXPECT_EQ(in.err, "quorvan-records: cannot read notes.zip: not a workbook: no xl/workbook.xml\n");
}

// Runs the tool on a pseudoterminal in place of a pipe, for every command that writes a workbook
// and for both formats.
TEST_F(Spreadsheets, AWorkbookIsNeverWrittenToATerminal) {
  writeFile(folder.file("data.txt"), registerBytes());
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"export", "--format=xlsx"}, {"list", "--format=xlsx"}, {"find", "--format=xlsx", "Bo"},
           {"export", "--format=ods"}}) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), QUORVAN_RECORDS_BINARY);
    PtyProcess tool(argv, folder.path());
    ProcessResult r = tool.wait();
    EXPECT_EQ(r.exitStatus, 1) << args[0];
    // The terminal turns the line end into \r\n. Comparing the whole screen shows that no byte of
    // the workbook came before or after the message.
    EXPECT_EQ(tool.screen(), "quorvan-records: will not write a workbook to a terminal; redirect it to a file\r\n")
        << args[0];
  }
}

// Reads the libraries that each binary names itself in its dynamic section; those that its
// libraries need in turn are not listed.
TEST_F(Spreadsheets, OnlyTheWorkbenchLinksTheWorkbookLibraries) {
  const auto needed = [&](const char* binary) {
    // The word sh after the script becomes $0 and the path $1, so the path needs no quoting of its
    // own.
    ProcessResult r = runPiped({"/bin/sh", "-c", "readelf -d \"$1\" | grep NEEDED", "sh", binary}, folder.path(), "");
    // The status of the pipeline is that of grep, which fails when no line matches. Without this
    // check an empty list would pass the tests below that a library is absent.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
  };
  const std::string records = needed(QUORVAN_RECORDS_BINARY), program = needed(QUORVAN_BINARY);
  // The names stop before the version number, so a newer library of the same name still matches.
  for (const char* library : {"libzip.so", "libexpat.so"}) {
    EXPECT_NE(records.find(library), std::string::npos) << library;
    EXPECT_EQ(program.find(library), std::string::npos) << library;
  }
  // The workbooks' XML is written by the workbench itself.
  EXPECT_EQ(records.find("libxlsxwriter"), std::string::npos);
}

// Takes all four ways, from each of the two formats to each of the two, and imports every result
// into an empty folder.
TEST_F(Spreadsheets, EachFileSavedAgainByLibreOfficeInEitherFormatImportsBackByteForByte) {
  // The shell's command -v prints the path of the program and fails if there is none; the line end
  // is cut off below.
  ProcessResult found = runPiped({"/bin/sh", "-c", "command -v soffice"}, folder.path(), "");
  std::string soffice = found.out.substr(0, found.out.find('\n'));
  if (found.exitStatus != 0 || soffice.empty())
    GTEST_SKIP() << "LibreOffice is not installed (Debian: libreoffice-calc-nogui), so the round trip through it "
                    "is not tried";
  writeFile(folder.file("data.txt"), registerBytes());
  const std::string csv = records({"export"}).out;
  writeFile(folder.file("rows.csv"), csv);
  RunOptions options;
  // HOME is the test's folder, so LibreOffice leaves the settings of whoever runs the tests alone.
  options.environment = {"HOME=" + folder.path()};
  // LibreOffice loads the file and saves it again, as a file of its own.
  const auto saved = [&](const std::string& from, const std::string& as, const std::string& filter) {
    // Each way has its own folder, such as saved-xlsx-ods, because the results are all called book
    // with the new ending. Saving xlsx as xlsx beside the source would overwrite the export
    // itself.
    const std::string outdir = folder.file("saved-" + from + "-" + as);
    // A profile of its own keeps this run apart from a LibreOffice already open, which would
    // otherwise take over the request or hold the profile locked.
    ProcessResult r = runPiped({soffice, "--headless", "-env:UserInstallation=file://" + folder.path() + "/profile",
                                "--convert-to", filter, "--outdir", outdir, "book." + from},
                               folder.path(), "", options);
    // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function
    // that returns a string. The caller finds a missing file by itself.
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    return outdir + "/book." + as;
  };
  for (const char* from : {"xlsx", "ods"}) {
    ProcessResult made = records({"export", std::string("--format=") + from});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    writeFile(folder.file(std::string("book.") + from), made.out);
    // As Calc shows it: every field the text it was, none a number or a date.
    const std::string shown = saved(from, "csv", "csv:Text - txt - csv (StarCalc):44,34,76,1");
    // The parsed rows are compared and not the bytes, because LibreOffice may quote fields and end
    // lines in its own way.
    ProcessResult same = python("import csv, sys\n"
                                "a = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                                "b = list(csv.reader(open(sys.argv[2], newline='', encoding='utf-8')))\n"
                                "print('same' if a == b else repr((a, b)))\n",
                                {shown, "rows.csv"});
    EXPECT_EQ(same.out, "same\n") << from << ": " << same.err;
    for (const char* as : {"xlsx", "ods"}) {
      const std::string path = saved(from, as, as);
      ASSERT_TRUE(exists(path)) << from << " to " << as;
      // The file must differ from the export, or the import below would only read the tool's own
      // bytes again and say nothing of LibreOffice's.
      EXPECT_NE(readFile(path), made.out) << from << " to " << as;
      TempFolder other;
      ProcessResult in = runPiped({QUORVAN_RECORDS_BINARY, "import", "--replace", path}, other.path(), "");
      EXPECT_EQ(in.exitStatus, 0) << from << " to " << as << ": " << in.err;
      EXPECT_EQ(readFile(other.file("data.txt")), registerBytes()) << from << " to " << as;
    }
  }
}

// The secretary's way back that doubled a register: the CSV export opened
// and saved by LibreOffice with its defaults, then imported without
// --replace. Every row is refused, naming its record and the damage, the
// row whose ID lost its zeros too.
TEST_F(Spreadsheets, ACsvSavedAgainByLibreOfficeIsRefusedNamingEachRowsRecordAndDamage) {
  ProcessResult found = runPiped({"/bin/sh", "-c", "command -v soffice"}, folder.path(), "");
  std::string soffice = found.out.substr(0, found.out.find('\n'));
  if (found.exitStatus != 0 || soffice.empty())
    GTEST_SKIP() << "LibreOffice is not installed (Debian: libreoffice-calc-nogui), so the round trip through it "
                    "is not tried";
  // The three IDs behave differently: S001 and S002 survive the spreadsheet and are found in the
  // register, while 0003 comes back as 3. Values such as 7A, 52 and 555 are not altered and must
  // give no fault.
  const std::string old = bytesOf(makeRecord("S001", "Ann Lee", "7A", "", "", "", "051", "0871234567")) +
                          bytesOf(makeRecord("S002", "Bob Ray", "1E5", "", "", "", "52", "555")) +
                          bytesOf(makeRecord("0003", "Cy Dee", "7B", "", "", "", "053"));
  writeFile(folder.file("data.txt"), old);
  ProcessResult csv = records({"export"});
  ASSERT_EQ(csv.exitStatus, 0) << csv.err;
  writeFile(folder.file("c.csv"), csv.out);
  RunOptions options;
  options.environment = {"HOME=" + folder.path()};
  // The plain csv filter is given no options, so LibreOffice guesses the type of each field as it
  // loads the file: 051 becomes 51 and 1E5 becomes 100000.
  ProcessResult saved = runPiped({soffice, "--headless", "-env:UserInstallation=file://" + folder.path() + "/profile",
                                  "--convert-to", "csv", "--outdir", folder.file("saved"), "c.csv"},
                                 folder.path(), "", options);
  ASSERT_EQ(saved.exitStatus, 0) << saved.out << saved.err;
  // Checked apart from the exit status, because LibreOffice can end with 0 without having written
  // a file.
  ASSERT_TRUE(exists(folder.file("saved/c.csv"))) << saved.out << saved.err;

  const std::string advice = ": to change records use import --replace; to add it anyway, --allow-duplicates\n";
  // The dry run must report the same faults with the same status as the import itself.
  for (const char* dryRun : {"--dry-run", ""}) {
    std::vector<std::string> args{"import", "saved/c.csv"};
    if (*dryRun) args.insert(args.begin() + 1, dryRun);
    ProcessResult in = records(args);
    EXPECT_EQ(in.exitStatus, 1) << dryRun;
    EXPECT_EQ(in.err,
              "quorvan-records: saved/c.csv: line 2: ID \"S001\" is already in the register (record 1)" + advice +
                  "quorvan-records: saved/c.csv: line 2, column \"Roll No.\": \"51\" was \"051\" (leading zeros lost)\n"
                  "quorvan-records: saved/c.csv: line 2, column \"Phone No.\": \"871234567\" was \"0871234567\" (leading "
                  "zeros lost)\n"
                  "quorvan-records: saved/c.csv: line 3: ID \"S002\" is already in the register (record 2)" + advice +
                  "quorvan-records: saved/c.csv: line 3, column \"Class\": \"100000\" was \"1E5\" (turned into a number)\n"
                  "quorvan-records: saved/c.csv: line 4, column \"ID\": \"3\" was \"0003\" (leading zeros lost)\n"
                  "quorvan-records: saved/c.csv: line 4, column \"Roll No.\": \"53\" was \"053\" (leading zeros lost)\n"
                  "quorvan-records: nothing imported: 7 faults in saved/c.csv\n")
        << dryRun;
    // Checked in both rounds, so the second is known to start from the same three records as the
    // first.
    EXPECT_EQ(readFile(folder.file("data.txt")), old);
  }
}

}  // namespace
}  // namespace quorvan::testing
