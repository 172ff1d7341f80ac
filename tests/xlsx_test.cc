// Workbooks in process: every kind of cell a spreadsheet writes read as the
// text it shows, one CSV line for each row of the sheet; parts that are not
// a workbook refused with the reason; and the workbook of an export read
// back as the same records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "register/fields.h"
#include "support/fakes.h"
#include "exchange/csv_import.h"
#include "exchange/scratch_file.h"
#include "exchange/workbook_reader.h"
#include "exchange/workbook_writer.h"

namespace quorvan::testing {
namespace {

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A zip file of the given members, made with libzip.
void writeZip(const std::string& path, const std::map<std::string, std::string>& members) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr) << error;
  for (const auto& [name, bytes] : members) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0) << zip_strerror(zip);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

struct Book {
  Book(std::string data, std::string strings = "", bool in1904 = false)  // NOLINT: brace-made in the tables
      : sheetData(std::move(data)), sharedStrings(std::move(strings)), date1904(in1904) {}
  std::string sheetData;       // the rows, inside <sheetData>
  std::string sharedStrings;   // the <si> items
  bool date1904 = false;
};

// The styles of the workbooks below: s="1" a built-in date, s="2" a date of
// the workbook's own, s="3" a number with two decimals, s="4" a time of day.
const std::string kStyles =
    "<styleSheet xmlns=\"" + kMain + "\"><numFmts count=\"3\">"
    "<numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/><numFmt numFmtId=\"165\" formatCode=\"0.00\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"h:mm&quot;d&quot;\"/></numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"166\"/></cellXfs></styleSheet>";

std::map<std::string, std::string> partsOf(const Book& book) {
  return {
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"rId1\" Type=\"" + kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                      "</Relationships>"},
      {"xl/workbook.xml", "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\">" +
                              (book.date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>") +
                              "<sheets><sheet name=\"First\" sheetId=\"2\" r:id=\"rId7\"/>"
                              "<sheet name=\"Second\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId7\" Type=\"" + kRel + "/worksheet\" Target=\"/xl/worksheets/first.xml\"/>"
       "<Relationship Id=\"rId3\" Type=\"" + kRel + "/styles\" Target=\"styles.xml\"/>"
       "<Relationship Id=\"rId4\" Type=\"" + kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
       "</Relationships>"},
      {"xl/styles.xml", kStyles},
      {"xl/sharedStrings.xml", "<sst xmlns=\"" + kMain + "\">" + book.sharedStrings + "</sst>"},
      // The second sheet must never be read.
      {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + kMain + "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\">"
                                   "<is><t>the second sheet</t></is></c></row></sheetData></worksheet>"},
      {"xl/worksheets/first.xml",
       "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + book.sheetData + "</sheetData></worksheet>"},
  };
}

// The CSV text of the workbook's first sheet, or "error: <reason>".
std::string csvOfFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(looksLikeWorkbook(fd.get())) << path;
  Result<std::unique_ptr<ByteSource>> sheet = openWorkbookSheet(fd.get());
  if (!sheet.ok()) return "error: " + sheet.status().reason();
  std::string out;
  char buf[7];  // small, to cross every boundary
  for (;;) {
    Result<size_t> got = (*sheet)->read(buf, sizeof buf);
    if (!got.ok()) return "error: " + got.status().reason();
    if (*got == 0) return out;
    out.append(buf, *got);
  }
}

std::string csvOf(const Book& book) {
  TempFolder folder;
  writeZip(folder.file("book.xlsx"), partsOf(book));
  return csvOfFile(folder.file("book.xlsx"));
}

std::string inlineCell(const std::string& ref, const std::string& text) {
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

struct SheetCase {
  const char* label;
  Book book;
  std::string csv;
};

TEST(WorkbookReading, EveryKindOfCellIsTheTextTheSpreadsheetShows) {
  const std::string header = "<row r=\"1\">" + inlineCell("A1", "ID") + inlineCell("B1", "Full Name") + "</row>";
  const SheetCase cases[] = {
      {"numbers as General shows them",
       {header + "<row r=\"2\"><c r=\"A2\"><v>7</v></c><c r=\"B2\"><v>7.5</v></c><c r=\"C2\"><v>0.30000000000000004</v></c>"
                 "<c r=\"D2\"><v>123456789012</v></c><c r=\"E2\"><v>1E+20</v></c><c r=\"F2\" t=\"n\"><v>-0.25</v></c>"
                 "<c r=\"G2\"><v>-0</v></c><c r=\"H2\" s=\"3\"><v>7.5</v></c></row>"},
       "\"ID\",\"Full Name\"\n\"7\",\"7.5\",\"0.3\",\"123456789012\",\"1E+20\",\"-0.25\",\"0\",\"7.5\"\n"},
      {"dates as their day, in either date system",
       {header + "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45413</v></c><c r=\"B2\" s=\"2\"><v>45413.75</v></c>"
                 "<c r=\"C2\" s=\"1\"><v>59</v></c><c r=\"D2\" s=\"1\"><v>61</v></c><c r=\"E2\" s=\"1\"><v>1</v></c>"
                 "<c r=\"F2\" s=\"4\"><v>0.5</v></c><c r=\"G2\" t=\"d\"><v>2024-05-01T08:00:00</v></c></row>"},
       "\"ID\",\"Full Name\"\n\"2024-05-01\",\"2024-05-01\",\"1900-02-28\",\"1900-03-01\",\"1900-01-01\",\"0.5\","
       "\"2024-05-01\"\n"},
      {"the 1904 date system", {header + "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>0</v></c></row>", "", true},
       "\"ID\",\"Full Name\"\n\"1904-01-01\",\n"},
      {"formulas by their values",
       {header + "<row r=\"2\"><c r=\"A2\"><f>1+1</f><v>2</v></c><c r=\"B2\" t=\"str\"><f>A1&amp;\"x\"</f><v>IDx</v></c>"
                 "<c r=\"C2\" t=\"b\"><f>TRUE()</f><v>1</v></c><c r=\"D2\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
                 "<c r=\"E2\" t=\"b\"><v>0</v></c><c r=\"F2\"><f>NOW()</f></c></row>"},
       "\"ID\",\"Full Name\"\n\"2\",\"IDx\",\"TRUE\",\"#DIV/0!\",\"FALSE\"\n"},
      {"shared strings: runs, readings, escapes, quotes and line ends",
       {header + "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c><c r=\"C2\" t=\"s\"><v>2</v></c>"
                 "<c r=\"D2\" t=\"s\"><v>3</v></c><c r=\"E2\" t=\"s\"><v>4</v></c><c r=\"F2\" t=\"s\"><v>5</v></c>"
                 "<c r=\"G2\" t=\"s\"><v>6</v></c></row>",
        "<si><r><t xml:space=\"preserve\">Ann </t></r><r><rPr><b/></rPr><t>Lee</t></r></si>"
        "<si><t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh></si><si><t>a_x0009_b_x000D_</t></si>"
        "<si><t>_x005F_x0041_ and _x0041_ and _x41_ and _x00e9_</t></si><si><t>say \"hi\"</t></si>"
        "<si><t>one\ntwo</t></si><si><t/></si>"},
       "\"ID\",\"Full Name\"\n\"Ann Lee\",\"漢字\",\"a\tb\r\",\"_x0041_ and A and _x41_ and é\",\"say \"\"hi\"\"\","
       "\"one\rtwo\"\n"},
      {"inline strings, kept blanks and rich runs",
       {header + "<row r=\"2\">" + inlineCell("A2", "S1") +
        "<c r=\"B2\" t=\"inlineStr\"><is><r><t xml:space=\"preserve\"> Bo </t></r><r><t>Li</t></r></is></c></row>"},
       "\"ID\",\"Full Name\"\n\"S1\",\" Bo Li\"\n"},
      {"empty cells and gaps are empty fields, padded to the header",
       {"<row r=\"1\">" + inlineCell("A1", "ID") + inlineCell("B1", "b") + inlineCell("C1", "c") + inlineCell("D1", "d") +
        "</row><row r=\"2\"><c r=\"A2\"/><c r=\"C2\"><v>3</v></c><c r=\"D2\" s=\"1\"/></row>"
        "<row r=\"3\"><c><v>1</v></c><c><v>2</v></c></row><row r=\"4\"><c r=\"B4\"><v>5</v></c><c><v>6</v></c></row>"},
       "\"ID\",\"b\",\"c\",\"d\"\n,,\"3\",\n\"1\",\"2\",,\n,\"5\",\"6\",\n"},
      {"rows left out and rows of empty cells are blank lines, so line N is row N",
       {"<row r=\"2\">" + inlineCell("A2", "ID") + "</row><row r=\"5\"><c r=\"A5\" s=\"1\"/></row><row r=\"7\">" +
        inlineCell("A7", "x") + inlineCell("C7", "z") + "</row>"},
       "\n\"ID\"\n\n\n\n\n\"x\",,\"z\"\n"},
  };
  for (const SheetCase& c : cases) EXPECT_EQ(csvOf(c.book), c.csv) << c.label;
}

TEST(WorkbookReading, WhatIsNotAWorkbookIsRefusedWithItsReason) {
  const std::string header = "<row r=\"1\">" + inlineCell("A1", "ID") + "</row>";
  const SheetCase cases[] = {
      {"a shared string that is not there", {header + "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c></row>", "<si><t>x</t></si>"},
       "error: not a workbook: row 2: no shared string 1"},
      {"a row number past a sheet's last", {"<row r=\"1048577\"><c><v>1</v></c></row>"},
       "error: not a workbook: row number \"1048577\""},
      {"a row number that is no number", {"<row r=\"x\"/>"}, "error: not a workbook: row number \"x\""},
      {"rows out of order", {header + "<row r=\"3\">" + inlineCell("A3", "S3") + "</row><row r=\"2\">" +
                             inlineCell("A2", "S2") + "</row>"},
       "error: not a workbook: row number \"2\" after row 3"},
      {"a row twice", {header + "<row r=\"1\">" + inlineCell("A1", "S1") + "</row>"},
       "error: not a workbook: row number \"1\" after row 1"},
      {"cells out of order", {header + "<row r=\"2\">" + inlineCell("B2", "Ann") + inlineCell("A2", "S2") + "</row>"},
       "error: not a workbook: row 2: cell \"A2\" out of order"},
      {"a cell twice", {header + "<row r=\"2\">" + inlineCell("A2", "S2") + inlineCell("A2", "S3") + "</row>"},
       "error: not a workbook: row 2: cell \"A2\" out of order"},
      {"broken XML", {header + "<row>"}, "error: not a workbook: xl/worksheets/first.xml line 1: mismatched tag"},
      {"a number too long for a cell", {header + "<row r=\"2\"><c r=\"A2\"><v>" + std::string(100, '1') + "</v></c></row>"},
       "error: not a workbook: row 2: a cell's value is too long"},
  };
  for (const SheetCase& c : cases) EXPECT_EQ(csvOf(c.book), c.csv) << c.label;

  TempFolder folder;
  // A document type, whose entities could expand without end.
  std::map<std::string, std::string> parts = partsOf({header});
  parts["xl/sharedStrings.xml"] = "<!DOCTYPE sst [<!ENTITY a \"aaaa\">]><sst xmlns=\"" + kMain + "\"/>";
  writeZip(folder.file("doctype.xlsx"), parts);
  EXPECT_EQ(csvOfFile(folder.file("doctype.xlsx")), "error: not a workbook: xl/sharedStrings.xml declares a document type");
  // A zip file of other things.
  writeZip(folder.file("other.zip"), {{"notes.txt", "hello"}});
  EXPECT_EQ(csvOfFile(folder.file("other.zip")), "error: not a workbook: no xl/workbook.xml");
  // A workbook without sheets.
  parts = partsOf({header});
  parts["xl/workbook.xml"] = "<workbook xmlns=\"" + kMain + "\"><sheets/></workbook>";
  writeZip(folder.file("nosheet.xlsx"), parts);
  EXPECT_EQ(csvOfFile(folder.file("nosheet.xlsx")), "error: not a workbook: no sheet");
  // The first bytes of a zip file, and nothing after them.
  writeFile(folder.file("cut.xlsx"), "PK\x03\x04 and then nothing");
  EXPECT_EQ(csvOfFile(folder.file("cut.xlsx")).substr(0, 27), "error: not a workbook: Not ");
  // A CSV is not taken for a workbook.
  writeFile(folder.file("rows.csv"), "ID\r\nPK\r\n");
  UniqueFd csv(::open(folder.file("rows.csv").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(looksLikeWorkbook(csv.get()));
}

// A file that would take the reader's memory or disk without end is refused
// at a bound, which the failure names.
TEST(WorkbookReading, HostileWorkbooksAreRefusedAtABoundTheFailureNames) {
  const std::string header = "<row r=\"1\">" + inlineCell("A1", "ID") + "</row>";
  std::string deep, cells, rels, formats;
  for (int i = 0; i < 300; ++i) deep += "<x>";
  for (int i = 0; i < 300; ++i) deep += "</x>";
  for (int i = 0; i < 16385; ++i) cells += "<c/>";
  for (int i = 0; i < 10001; ++i)
    rels += "<Relationship Id=\"x" + std::to_string(i) + "\" Type=\"" + kRel + "/other\" Target=\"x.xml\"/>";
  for (int i = 0; i < 10001; ++i)
    formats += "<numFmt numFmtId=\"" + std::to_string(200 + i) + "\" formatCode=\"0.0\"/>";
  std::string strings;
  for (int i = 0; i < 2048; ++i) strings += "<si><t>" + std::string(1024, 'a') + "</t></si>";
  struct Hostile {
    const char* label;
    std::string member, bytes, reason;
  };
  const std::map<std::string, std::string> plain = partsOf({header});
  const std::string sheet = "xl/worksheets/first.xml", sheetStart = "<worksheet xmlns=\"" + kMain + "\"><sheetData>";
  const Hostile cases[] = {
      {"elements nested too deep", sheet, sheetStart + header + deep + "</sheetData></worksheet>",
       "over a limit of the import: xl/worksheets/first.xml nests elements deeper than 256"},
      {"a tag too long to hold", sheet,
       sheetStart + header + "<row r=\"2\" x=\"" + std::string(400 * 1024, 'a') + "\"/></sheetData></worksheet>",
       "over a limit of the import: xl/worksheets/first.xml holds a tag, comment or name longer than 256 KiB"},
      {"a comment too long to hold", sheet,
       sheetStart + header + "<!--" + std::string(400 * 1024, 'a') + "--></sheetData></worksheet>",
       "over a limit of the import: xl/worksheets/first.xml holds a tag, comment or name longer than 256 KiB"},
      {"too many cells in a row", sheet, sheetStart + "<row>" + cells + "</row></sheetData></worksheet>",
       "over a limit of the import: row 1 holds more than 16384 cells"},
      {"too many relationships", "xl/_rels/workbook.xml.rels",
       plain.at("xl/_rels/workbook.xml.rels").substr(0, plain.at("xl/_rels/workbook.xml.rels").size() - 16) + rels +
           "</Relationships>",
       "over a limit of the import: xl/_rels/workbook.xml.rels holds more than 10000 relationships"},
      {"too many number formats", "xl/styles.xml",
       "<styleSheet xmlns=\"" + kMain + "\"><numFmts>" + formats + "</numFmts></styleSheet>",
       "over a limit of the import: xl/styles.xml holds more than 10000 number formats"},
      {"shared strings that unpack to far more than the file", "xl/sharedStrings.xml",
       "<sst xmlns=\"" + kMain + "\">" + strings + "</sst>",
       "over a limit of the import: the shared strings take more than 1 MiB in scratch files, the most read from "
       "a workbook of this size"},
  };
  TempFolder folder;
  for (const Hostile& c : cases) {
    std::map<std::string, std::string> parts = plain;
    parts[c.member] = c.bytes;
    writeZip(folder.file("book.xlsx"), parts);
    UniqueFd fd(::open(folder.file("book.xlsx").c_str(), O_RDONLY | O_CLOEXEC));
    Result<ScratchFile> csv = readSheetAsCsv(fd.get());
    ASSERT_FALSE(csv.ok()) << c.label;
    EXPECT_EQ(csv.status().reason(), c.reason) << c.label;
    EXPECT_TRUE(csv.status().is(ErrorKind::kLimit)) << c.label;
  }
}

TEST(WorkbookReading, RowsWithoutANumberGoAfterTheLastAndStopAtTheSheetsLastRow) {
  const std::string header = "<row r=\"1\">" + inlineCell("A1", "ID") + "</row>";
  EXPECT_EQ(csvOf({header + "<row r=\"3\">" + inlineCell("A3", "a") + "</row><row>" + inlineCell("", "b") +
                   "</row><row/><row>" + inlineCell("", "c") + "</row>"}),
            "\"ID\"\n\n\"a\"\n\"b\"\n\n\"c\"\n");
  // Empty rows past the last cost nothing; one with text there is refused.
  const std::string last = "<row r=\"1048576\">" + inlineCell("A1048576", "z") + "</row>";
  EXPECT_EQ(csvOf({header + last + "<row/><row/>"}), "\"ID\"\n" + std::string(1048574, '\n') + "\"z\"\n");
  EXPECT_EQ(csvOf({header + last + "<row/><row>" + inlineCell("", "y") + "</row>"}),
            "error: not a workbook: a row with text past the sheet's last row, 1048576");
}

// Every field, with the record number first when `numbered`.
LayoutRequest everyField(bool numbered) {
  LayoutRequest request;
  request.numbered = numbered;
  return request;
}

using MakeLayout = std::unique_ptr<WorkbookLayout> (*)(const LayoutRequest&);
// Both files a spreadsheet opens, by their names.
const std::pair<const char*, MakeLayout> kFormats[] = {{"xlsx", &makeWorkbookLayout}, {"ods", &makeOpenDocumentLayout}};

// The records laid out as a workbook (or as `make` lays them out), its bytes
// written to `path`.
void writeWorkbook(const std::string& path, const std::vector<studentRecord>& records, bool numbered,
                   MakeLayout make = &makeWorkbookLayout) {
  std::unique_ptr<WorkbookLayout> book = make(everyField(numbered));
  std::string unused;
  uint64_t n = 0;
  for (const studentRecord& r : records) book->measure(++n, reinterpret_cast<const char*>(&r));
  book->begin(unused);
  n = 0;
  for (const studentRecord& r : records) book->row(++n, reinterpret_cast<const char*>(&r), unused);
  book->end(unused);
  EXPECT_EQ(unused, "");
  std::string bytes;
  Status s = book->writeTo([&](std::string_view b) {
    bytes += b;
    return Status::Ok();
  });
  ASSERT_TRUE(s.ok()) << s.reason();
  writeFile(path, bytes);
}

std::vector<std::string> recordsOf(const std::string& path, std::vector<std::string>& faults) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  Result<std::unique_ptr<ByteSource>> sheet = openWorkbookSheet(fd.get());
  EXPECT_TRUE(sheet.ok()) << sheet.status().reason();
  if (!sheet.ok()) return {};
  CsvRecordReader reader(**sheet, ',');
  EXPECT_TRUE(reader.readHeader(faults).ok());
  std::vector<std::string> out;
  for (;;) {
    Result<std::optional<CsvRow>> row = reader.next();
    EXPECT_TRUE(row.ok()) << row.status().reason();
    if (!row.ok() || !row->has_value()) return out;
    if ((*row)->fault)
      faults.push_back(*(*row)->fault);
    else
      out.push_back(bytesOf((*row)->record));
  }
}

TEST(WorkbookWriting, AnExportReadsBackAsTheSameRecordsWhateverTheyHold) {
  const std::vector<studentRecord> records = {
      makeRecord("00017", "Siobhán Ó Sé", "10", "CS", "1 Main St, Flat 2", "=1+1", "051", "0871234567"),
      makeRecord("1E5", "Ann \"Annie\"  Lee", "", "a\tb", "_x0041_ and _X00e9_", "@SUM(A1)", "1.50", "+353"),
      makeRecord("TRUE", "Zoë Σίσυφος 漢字", "0", "-1", "<b>&amp;</b>", "2024-05-01", "#N/A", "'007"),
      makeRecord("", "", "", "", "", "", "", "x"),
  };
  TempFolder folder;
  for (const auto& [format, make] : kFormats) {
    for (bool numbered : {false, true}) {
      writeWorkbook(folder.file("book"), records, numbered, make);
      std::vector<std::string> faults;
      const std::vector<std::string> read = recordsOf(folder.file("book"), faults);
      EXPECT_EQ(faults, std::vector<std::string>()) << format << numbered;
      std::vector<std::string> expected;
      for (const studentRecord& r : records) expected.push_back(bytesOf(r));
      EXPECT_EQ(read, expected) << format << numbered;
    }
  }
  // The sheet as text: the "Record" column of a listing, a number cell, is
  // left out by the import as it is from a CSV.
  for (const auto& [format, make] : kFormats) {
    writeWorkbook(folder.file("list"), {records[0]}, true, make);
    EXPECT_EQ(csvOfFile(folder.file("list")),
              "\"Record\",\"ID\",\"Full Name\",\"Class\",\"Branch\",\"Address\",\"Email Address\",\"Roll No.\","
              "\"Phone No.\"\n\"1\",\"00017\",\"Siobhán Ó Sé\",\"10\",\"CS\",\"1 Main St, Flat 2\",\"=1+1\",\"051\","
              "\"0871234567\"\n")
        << format;
  }
}

TEST(WorkbookWriting, BytesNoWorkbookCanHoldAreReplacedAndControlBytesEscaped) {
  TempFolder folder;
  const std::string header =
      "\"ID\",\"Full Name\",\"Class\",\"Branch\",\"Address\",\"Email Address\",\"Roll No.\",\"Phone No.\"\n";
  const std::vector<studentRecord> records = {makeRecord("X\xff", "Caf\xe9", "a\x01z", "\x7f", " two  blanks ", "\r")};
  writeWorkbook(folder.file("book.xlsx"), records, false);
  EXPECT_EQ(csvOfFile(folder.file("book.xlsx")),
            header + "\"X\xEF\xBF\xBD\",\"Caf\xEF\xBF\xBD\",\"a\x01z\",\"\x7f\",\" two  blanks \",\"\r\",,\n");
  // OpenDocument text holds no control byte but tab and line end.
  writeWorkbook(folder.file("book.ods"), records, false, &makeOpenDocumentLayout);
  EXPECT_EQ(csvOfFile(folder.file("book.ods")), header + "\"X\xEF\xBF\xBD\",\"Caf\xEF\xBF\xBD\",\"a\xEF\xBF\xBDz\","
                                                         "\"\x7f\",\" two  blanks \",\"\xEF\xBF\xBD\",,\n");
}

TEST(WorkbookWriting, ASheetTooSmallForTheRegisterIsToldBeforeAnythingIsWritten) {
  for (const auto& [format, make] : kFormats) {
    std::unique_ptr<WorkbookLayout> book = make(everyField(false));
    const studentRecord r = makeRecord("A1", "Ann");
    for (uint64_t n = 1; n <= kMostSheetRecords + 1; ++n) book->measure(n, reinterpret_cast<const char*>(&r));
    std::string unused;
    book->begin(unused);
    EXPECT_EQ(book->status().reason(), "a sheet holds at most 1048575 records, not 1048576") << format;
    bool wrote = false;
    EXPECT_FALSE(book->writeTo([&](std::string_view) {
                        wrote = true;
                        return Status::Ok();
                      }).ok());
    EXPECT_FALSE(wrote) << format;
  }
}

TEST(WorkbookWriting, AWorkbookGivenUpOnMidwayLeavesNothingRunning) {
  // The sheet's thread is told to stop and is waited for, whatever point
  // the layout was left at.
  for (const auto& [format, make] : kFormats) {
    for (int rows : {0, 1, 5000}) {
      std::unique_ptr<WorkbookLayout> book = make(everyField(true));
      const studentRecord r = makeRecord("A1", "Ann", "10", "CS", std::string(60, 'x'));
      for (int n = 1; n <= rows; ++n) book->measure(n, reinterpret_cast<const char*>(&r));
      std::string unused;
      book->begin(unused);
      for (int n = 1; n <= rows; ++n) book->row(n, reinterpret_cast<const char*>(&r), unused);
      EXPECT_TRUE(book->status().ok()) << format << rows;
    }
  }
}

}  // namespace
}  // namespace quorvan::testing
