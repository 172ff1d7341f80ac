// The CSV reader: what spreadsheets write is accepted, and what a record
// cannot hold is refused with its line and column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"
#include "exchange/csv_import.h"

namespace quorvan::testing {
namespace {

// What one reading gave, in file order. Faults and records are kept apart, so the place of a
// faulty row among the accepted ones shows only in the line number of its fault.
struct Read {
  std::vector<std::string> faults;  // header faults, then row faults
  std::vector<std::string> records;  // accepted rows, as record bytes
};

// The CSV as it is: a test of its header.
Read readAsIs(const std::string& text, std::optional<char> separator = {}) {
  StringSource source(text);
  // With no separator given, the reader has to tell commas, semicolons and tabs apart from the
  // text itself; a given one settles it.
  CsvRecordReader reader(source, separator);
  Read out;
  // A malformed header still gives an ok status: what is wrong with it goes into the faults, and
  // the status is left for a reading that failed.
  EXPECT_TRUE(reader.readHeader(out.faults).ok());
  // The rows under a refused header are not read, so a header test sees header faults and nothing
  // else.
  if (!out.faults.empty()) return out;
  for (;;) {
    Result<std::optional<CsvRow>> row = reader.next();
    EXPECT_TRUE(row.ok());
    // EXPECT_TRUE does not stop the function, so a failed result must leave the loop here before
    // it is dereferenced. An ok result without a row is the normal end of the text.
    if (!row.ok() || !row->has_value()) break;
    // A row brings either a fault or a record to keep, and a fault does not end the loop: the rows
    // after it are still read.
    if ((*row)->fault)
      out.faults.push_back(*(*row)->fault);
    else
      out.records.push_back(bytesOf((*row)->record));
  }
  return out;
}

// The CSV with the columns it leaves out added (see withAllColumns).
Read readAll(const std::string& text, std::optional<char> separator = {}) {
  // The added columns count in the faults: "A1" under "ID,Full Name" is reported as 7 columns
  // where the header has 8, its own one and six added. The columns a case writes itself keep their
  // numbers.
  return readAsIs(withAllColumns(text), separator);
}

// Ends the first fault about an unknown or missing column and is not repeated in a later one, so a
// case with two such faults adds it to the first only.
const std::string kAccepted =
    "accepted columns: ID, Full Name, Class, Branch, Address, Email Address, Roll No., Phone No.";

struct Accepted {
  const char* label;
  std::string csv;
  // One for each data row, in row order; a case with blank lines or a Record column expects
  // nothing from them.
  std::vector<studentRecord> records;
};

TEST(CsvImport, AcceptsWhatSpreadsheetsWrite) {
  const studentRecord ann = makeRecord("A1", "Ann Lee");
  // Holds the separator and quotes, so it can only come from a quoted field with its inner quotes
  // doubled.
  const studentRecord bo = makeRecord("B2", "Lee, Bo \"B\"");
  // Widths count bytes, not characters: the multi-byte name is 23 characters in 29 bytes, just
  // what Full Name holds. A row with all fields empty is accepted when one of them is written as a
  // quoted empty field; the bare "," is among the refused cases.
  const Accepted cases[] = {
      {"plain LF", "ID,Full Name\nA1,Ann Lee\n", {ann}},
      {"CRLF", "ID,Full Name\r\nA1,Ann Lee\r\n", {ann}},
      {"no line end at the end", "ID,Full Name\r\nA1,Ann Lee", {ann}},
      {"byte-order mark", "\xEF\xBB\xBFID,Full Name\r\nA1,Ann Lee\r\n", {ann}},
      {"blank lines anywhere", "\r\nID,Full Name\r\n\r\nA1,Ann Lee\r\n\r\n  \r\n\n", {ann}},
      {"quoted fields", "\"ID\",\"Full Name\"\r\n\"A1\",\"Ann Lee\"\r\nB2,\"Lee, Bo \"\"B\"\"\"\r\n", {ann, bo}},
      {"semicolons, as a comma locale does not use", "ID;Full Name\r\nA1;Ann Lee\r\nB2;\"Lee, Bo \"\"B\"\"\"\r\n",
       {ann, bo}},
      {"tabs", "ID\tFull Name\nA1\tAnn Lee\n", {ann}},
      {"blank lines before a semicolon header", "\r\n\r\nID;Full Name\r\nA1;Ann Lee\r\n", {ann}},
      {"columns in any order", "Class,Full Name,ID\n10,Ann Lee,A1\n", {makeRecord("A1", "Ann Lee", "10")}},
      {"names in any case, with blanks around them", " full name ,id,\tCLASS\nAnn Lee,A1,10\n",
       {makeRecord("A1", "Ann Lee", "10")}},
      {"a listing's record column in any case", "RECORD,ID,Full Name\r\n7,A1,Ann Lee\r\n", {ann}},
      {"a blank inside a Full Name", "ID,Full Name\nA1,Ann  Lee\n", {makeRecord("A1", "Ann  Lee")}},
      {"a listing's Record column", "Record,ID,Full Name\r\n7,A1,Ann Lee\r\n", {ann}},
      {"an empty record written as an export writes it", "ID,Full Name\r\n\"\",\r\n", {makeRecord("", "")}},
      {"fields at their width, multi-byte text", "ID,Full Name\nA1,Ørsted Ærø Åse Ålund Sæ\n",
       {makeRecord("A1", "Ørsted Ærø Åse Ålund Sæ")}},
      {"tab and comma in a free-text field", "ID,Address\nA1,\"1 Main St,\tFlat 2\"\n",
       {makeRecord("A1", "", "", "", "1 Main St,\tFlat 2")}},
      {"the characters on either side of the C1 controls", "ID,Full Name\nA1,\x7e\xc2\xa0\xc2\xa9\n",
       {makeRecord("A1", "~\xc2\xa0\xc2\xa9")}},
      {"semicolon in a comma file", "ID,Address\nA1,a;b\n", {makeRecord("A1", "", "", "", "a;b")}},
  };
  for (const Accepted& c : cases) {
    const Read r = readAll(c.csv);
    // Compared before the records, so a case refused by mistake prints the reader's own message.
    EXPECT_EQ(r.faults, std::vector<std::string>()) << c.label;
    std::vector<std::string> want;
    // Whole record images are compared, so a field the case leaves out must come out as makeRecord
    // leaves it.
    for (const studentRecord& rec : c.records) want.push_back(bytesOf(rec));
    EXPECT_EQ(r.records, want) << c.label;
  }
}

struct Refused {
  const char* label;
  // A std::string, as one case holds a zero byte: its length of 20 is given (13 for the header
  // line, 7 for the row), since a plain literal would end at the zero.
  std::string csv;
  std::string fault;
};

TEST(CsvImport, RefusesWithTheLineAndColumn) {
  // The CSI case splits its literal after \x9b because the digit 2 would otherwise be read as part
  // of the hex escape. C1 controls are two bytes in UTF-8, c2 80 to c2 9f, and are reported as one
  // character.
  const Refused cases[] = {
      {"a row of only empty fields", "ID,Full Name\r\nA1,Ann\r\n,\r\n", "line 3: a row of only empty fields"},
      {"bytes that are not UTF-8", "ID,Full Name\nA1,Caf\xe9\n", "line 2, column 2: Full Name holds bytes that are not UTF-8"},
      {"a field over its width", "ID,Full Name\nA1,Elisabeth Alexandra Konstantinopoulou\n",
       "line 2, column 2: Full Name is 37 bytes, more than its 29"},
      {"a very long field", "ID\n" + std::string(100000, 'x') + "\n", "line 2, column 1: ID is 100000 bytes, more than its 14"},
      {"a line end in a quoted field", "Full Name,ID\n\"Zoë\r\nØrsted\",B2\n", "line 2, column 1: Full Name holds a line end"},
      {"a bare carriage return", "ID,Full Name\nA1,Ann\rLee\n", "line 2, column 2: Full Name holds a line end"},
      {"an escape byte", "ID,Full Name\nA1,\x1b[31mAnn\n", "line 2, column 2: Full Name holds the control byte \\x1b"},
      {"a zero byte", std::string("ID,Full Name\nA1,A\0n\n", 20), "line 2, column 2: Full Name holds the control byte \\x00"},
      {"a C1 control (CSI)", "ID,Full Name\nA1,A\xc2\x9b" "2Jn\n",
       "line 2, column 2: Full Name holds the control character U+009B"},
      {"the first C1 control", "ID,Address\nA1,\xc2\x80\n", "line 2, column 2: Address holds the control character U+0080"},
      {"a C1 control after other text", "ID,Full Name\nA1,Zo\xc3\xab \xc2\x85x\n",
       "line 2, column 2: Full Name holds the control character U+0085"},
      {"the last C1 control, in a quoted field", "ID,Full Name\nA1,\"\xc2\x9f\"\n",
       "line 2, column 2: Full Name holds the control character U+009F"},
      {"a delete byte", "ID,Full Name\nA1,A\x7fn\n", "line 2, column 2: Full Name holds the control byte \\x7f"},
      {"a blank in a token field", "ID,Full Name\nA 1,Ann\n", "line 2, column 1: ID holds a blank"},
      {"a tab in a token field", "ID,Full Name\nA\t1,Ann\n", "line 2, column 1: ID holds a blank"},
      {"a column short", "ID,Full Name\nA1\n", "line 2: 7 columns where the header has 8"},
      {"a column too many", "ID,Full Name\nA1,Ann,x\n", "line 2: 9 columns where the header has 8"},
      {"text after a closing quote", "ID,Full Name\nA1,\"Ann\"x\n", "line 2, column 2: text after a closing quote"},
      {"a quote inside an unquoted field", "ID,Full Name\nA1,An\"n\n", "line 2, column 2: a quote inside an unquoted field"},
      {"a quote never closed", "ID,Full Name\nA1,\"Ann\n", "line 2, column 2: a quoted field is not closed"},
      {"a Full Name with a leading blank", "ID,Full Name\nA1, Ann\n",
       "line 2, column 2: a Full Name with a leading or trailing blank"},
      {"a Full Name with a trailing blank, quoted", "ID,Full Name\nA1,\"Ann \"\n",
       "line 2, column 2: a Full Name with a leading or trailing blank"},
      {"a Full Name with a trailing tab", "ID,Full Name\nA1,Ann\t\n",
       "line 2, column 2: a Full Name with a leading or trailing blank"},
  };
  for (const Refused& c : cases) {
    const Read r = readAll(c.csv);
    // A list of one: the refused row must give this fault and no second one.
    EXPECT_EQ(r.faults, std::vector<std::string>{c.fault}) << c.label;
  }
}

TEST(CsvImport, LinesAreCountedAcrossQuotedLineEndsAndTheRowsAfterAFaultStillRead) {
  const Read r = readAll("ID,Full Name\n\"A\n1\",Ann\nB2,Bob\nC 3,Cy\nD4,Dee\n");
  EXPECT_EQ(r.faults, (std::vector<std::string>{"line 2, column 1: ID holds a line end",
                                                "line 5, column 1: ID holds a blank"}));
  // B2 follows a faulty row and D4 another, so both show that reading picks up again at the right
  // place.
  EXPECT_EQ(r.records, (std::vector<std::string>{bytesOf(makeRecord("B2", "Bob")), bytesOf(makeRecord("D4", "Dee"))}));
}

TEST(CsvImport, TheSeparatorCanBeForced) {
  // The header alone would say comma: "a,b" is one column name.
  const Read r = readAll("ID;Address\nA1;x,y\n", ';');
  EXPECT_EQ(r.faults, std::vector<std::string>());
  // With the semicolon forced, the comma is plain text and stays in the Address.
  EXPECT_EQ(r.records, std::vector<std::string>{bytesOf(makeRecord("A1", "", "", "", "x,y"))});
  // A forced comma leaves the whole header as one unknown name, so all eight columns are missing
  // too. It is read as it is, because added columns would hide that.
  EXPECT_EQ(readAsIs("ID;Address\nA1;x\n", ',').faults,
            (std::vector<std::string>{"line 1, column 1: unknown column \"ID;Address\"; " + kAccepted,
                                      "line 1: 8 columns missing: \"ID\", \"Full Name\", \"Class\", \"Branch\", "
                                      "\"Address\", \"Email Address\", \"Roll No.\", \"Phone No.\""}));
}

struct HeaderCase {
  const char* label;
  std::string header;
  // Empty for a header that is accepted. Otherwise the faults of single columns come first, then
  // one fault for all the missing ones together.
  std::vector<std::string> faults;
};

TEST(CsvImport, AHeaderNamesEveryColumnOnceOrIsRefusedWithTheAcceptedNames) {
  const std::string all = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.";
  // Eight names, so a column appended to it is reported as column 9.
  const HeaderCase cases[] = {
      {"the export's header", all, {}},
      {"no header", "\r\n", {"line 1: no header row"}},
      {"any order, any case, blanks around", "phone no., ROLL NO. , Email address,address,Branch,class,full name,iD", {}},
      {"a Record column first", "Record," + all, {}},
      {"an unknown column",
       all + ",Name",
       {"line 1, column 9: unknown column \"Name\"; " + kAccepted}},
      {"a Record column not first", "ID,Record,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.",
       {"line 1, column 2: unknown column \"Record\"; " + kAccepted}},
      {"one column missing", "ID,Full Name,Class,Branch,Address,Roll No.,Phone No.",
       {"line 1: 1 column missing: \"Email Address\"; " + kAccepted}},
      {"two columns missing", "ID,Full Name,Class,Branch,Address,Email Address",
       {"line 1: 2 columns missing: \"Roll No.\", \"Phone No.\"; " + kAccepted}},
      {"one missing, one unknown: the names once",
       "ID,Name,Class,Branch,Address,Email Address,Roll No.,Phone No.",
       {"line 1, column 2: unknown column \"Name\"; " + kAccepted, "line 1: 1 column missing: \"Full Name\""}},
      {"a column twice, in another case", all + ",id", {"line 1, column 9: column \"ID\" is given twice"}},
      {"a name inside other words", "The ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.",
       {"line 1, column 1: unknown column \"The ID\"; " + kAccepted, "line 1: 1 column missing: \"ID\""}},
  };
  for (const HeaderCase& c : cases) {
    // Not readAll, which would fill in the very columns some cases leave out. No rows follow the
    // header, so only the faults are compared.
    EXPECT_EQ(readAsIs(c.header + "\r\n").faults, c.faults) << c.label;
  }
}

}  // namespace
}  // namespace quorvan::testing
