// OpenDocument spreadsheets in process: each kind of cell Calc writes read
// as the text it shows, repeated rows and cells expanded only as far as the
// text goes, the first table alone, and what is not a spreadsheet refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "exchange/workbook_reader.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A zip file of the members in this order, made with libzip.
void writeZip(const std::string& path, const Members& members) {
  int error = 0;
  // With ZIP_TRUNCATE an archive already at the path starts out empty. Nothing reaches the disk
  // until zip_close, so the members are only registered here.
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr) << error;
  for (const auto& [name, bytes] : members) {
    // The final 0 leaves the bytes owned by `members`: libzip neither copies nor frees them and
    // reads them only in zip_close. The loop therefore binds by reference, as a copy made for each
    // turn would be gone by then.
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    // The result is the index of the new entry, so the first member gives 0 and only a negative
    // number is a failure.
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0) << zip_strerror(zip);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// The three prefixes must be declared here because the helpers below write bare fragments that use
// them. Whatever is put between this and kContentEnd has to close its own elements.
const std::string kContentStart =
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>";
const std::string kContentEnd = "</office:spreadsheet></office:body></office:document-content>";

Members spreadsheet(const std::string& tables, const char* type = "application/vnd.oasis.opendocument.spreadsheet") {
  Members members;
  // The mimetype goes in first, where the OpenDocument format wants it, and writeZip keeps that
  // order. A null `type` leaves content.xml as the only member.
  if (type != nullptr) members.emplace_back("mimetype", type);
  members.emplace_back("content.xml", kContentStart + tables + kContentEnd);
  return members;
}

std::string table(const std::string& rows) { return "<table:table table:name=\"Sheet1\">" + rows + "</table:table>"; }
// `repeated` is pasted in as the attribute's text, and when empty the attribute is left out.
std::string row(const std::string& cells, const std::string& repeated = "") {
  return "<table:table-row" + (repeated.empty() ? "" : " table:number-rows-repeated=\"" + repeated + "\"") + ">" +
         cells + "</table:table-row>";
}
// Both arguments go into the XML unescaped, so a case can nest elements such as text:span, but
// must itself write `&amp;` for an ampersand. Passing `attributes` replaces the string type rather
// than adding to it.
std::string cell(const std::string& paragraphs, const std::string& attributes = "office:value-type=\"string\"") {
  return "<table:table-cell " + attributes + ">" + paragraphs + "</table:table-cell>";
}
std::string text(const std::string& t) { return cell("<text:p>" + t + "</text:p>"); }

// The CSV text of the first table, or "error: <reason>".
std::string csvOf(const Members& members) {
  TempFolder folder;
  writeZip(folder.file("book.ods"), members);
  UniqueFd fd(::open(folder.file("book.ods").c_str(), O_RDONLY | O_CLOEXEC));
  // This holds for the refused cases too: an OpenDocument text must still look like a workbook
  // here, so that its refusal comes with a reason from openWorkbookSheet.
  EXPECT_TRUE(looksLikeWorkbook(fd.get()));
  Result<std::unique_ptr<ByteSource>> sheet = openWorkbookSheet(fd.get());
  if (!sheet.ok()) return "error: " + sheet.status().reason();
  std::string out;
  // Seven bytes are fewer than the header line alone, so each case takes several reads and the
  // reader has to carry on in the middle of a field.
  char buf[7];
  for (;;) {
    Result<size_t> got = (*sheet)->read(buf, sizeof buf);
    // An error in a later read replaces the text gathered so far, so a case expects either the
    // whole CSV or the reason, whether opening or reading failed.
    if (!got.ok()) return "error: " + got.status().reason();
    if (*got == 0) return out;
    out.append(buf, *got);
  }
}

struct OdsCase {
  const char* label;
  Members members;
  // Holds the expected result of csvOf, so a refusal is written as "error: " and its reason.
  std::string csv;
};

// In the case of repeats, two blanks, "y" and 16000 blanks, repeated twice, give two lines of
// `,,"y"`: blanks before text count, those after it do not. The three blank rows become three
// empty lines because "z" follows, while the 1048000 at the end give nothing.
TEST(OpenDocumentReading, EveryCellIsTheTextCalcShowsAndRepeatsGoOnlyAsFarAsTheText) {
  // The header takes up the first row, so 1048576 rows of "x" after it would end at row 1048577,
  // one past the last, and the case expects an error.
  const std::string header = row(text("ID") + text("Full Name"));
  // Shown text wins over the stored value: "7.50" is expected, not 7.5, and "05/01/24", not
  // 2024-05-01. For blanks, "  a \n  b  " becomes "a b ", its leading run dropped and each later
  // run cut to one space, whereas text:s adds to the typed space: one and two make three.
  const OdsCase cases[] = {
      {"numbers, dates and formulas as they were shown",
       spreadsheet(table(header + row(cell("<text:p>7.50</text:p>", "office:value-type=\"float\" office:value=\"7.5\"") +
                                      cell("<text:p>05/01/24</text:p>",
                                           "office:value-type=\"date\" office:date-value=\"2024-05-01\"") +
                                      cell("<text:p>2</text:p>", "table:formula=\"of:=1+1\" office:value-type=\"float\" "
                                                                 "office:value=\"2\"") +
                                      cell("<text:p>TRUE</text:p>", "office:value-type=\"boolean\"")))),
       "\"ID\",\"Full Name\"\n\"7.50\",\"05/01/24\",\"2\",\"TRUE\"\n"},
      {"blanks as the format keeps them, runs, notes and paragraphs",
       spreadsheet(table(header + row(text("<text:s/>lead") + text("two <text:s text:c=\"2\"/>sp") +
                                      text("x<text:tab/>y\tz") + text("  a \n  b  ") +
                                      text("<text:span>An</text:span>n <text:a>Lee</text:a>") +
                                      cell("<office:annotation><text:p>a note</text:p></office:annotation>"
                                           "<text:p>one</text:p><text:p>two</text:p>") +
                                      text("say \"hi\" &amp; &lt;go&gt;") + text("trail ")))),
       "\"ID\",\"Full Name\"\n\" lead\",\"two   sp\",\"x\ty\tz\",\"a b \",\"Ann Lee\",\"one\rtwo\","
       "\"say \"\"hi\"\" & <go>\",\"trail \"\n"},
      {"repeated cells and rows, empty ones only counted",
       spreadsheet(table(header + row(cell("<text:p>x</text:p>", "table:number-columns-repeated=\"3\"")) +
                         row(cell("", "table:number-columns-repeated=\"2\"") + text("y") +
                             cell("", "table:number-columns-repeated=\"16000\""), "2") +
                         row(cell("", "table:number-columns-repeated=\"1024\""), "3") + row(text("z")) +
                         row(cell("", "table:number-columns-repeated=\"16384\""), "1048000"))),
       "\"ID\",\"Full Name\"\n\"x\",\"x\",\"x\"\n,,\"y\"\n,,\"y\"\n\n\n\n\"z\",\n"},
      {"merged cells keep their columns",
       spreadsheet(table(header + row(cell("<text:p>wide</text:p>", "table:number-columns-spanned=\"2\"") +
                                      "<table:covered-table-cell><text:p>hidden</text:p></table:covered-table-cell>" +
                                      text("c")))),
       "\"ID\",\"Full Name\"\n\"wide\",,\"c\"\n"},
      {"the first table alone, and no table inside a cell",
       spreadsheet(table(header + row(cell("<table:table><table:table-row>" + text("inner") +
                                           "</table:table-row></table:table><text:p>outer</text:p>"))) +
                   table(row(text("second")))),
       "\"ID\",\"Full Name\"\n\"outer\",\n"},
      {"told by its content.xml without a mimetype", spreadsheet(table(header), nullptr), "\"ID\",\"Full Name\"\n"},
      {"a template", spreadsheet(table(header), "application/vnd.oasis.opendocument.spreadsheet-template"),
       "\"ID\",\"Full Name\"\n"},
      {"an OpenDocument text", spreadsheet(table(header), "application/vnd.oasis.opendocument.text"),
       "error: not a spreadsheet: an OpenDocument file of another kind"},
      {"a row with text repeated past the sheet's last",
       spreadsheet(table(header + row(text("x"), "1048576"))),
       "error: not a workbook: a row with text past the sheet's last row, 1048576"},
      {"a cell repeated past the last column is one column too many",
       spreadsheet(table(header + row(cell("<text:p>x</text:p>", "table:number-columns-repeated=\"4000000000\"")))),
       "\"ID\",\"Full Name\"\n" + [] {
         std::string line;
         // Counting from 0 through 1024 gives 1025 fields, one more than 1024 columns, so the four
         // billion repeats are cut short yet the line still shows that it is too wide.
         for (int i = 0; i <= 1024; ++i) line += i == 0 ? "\"x\"" : ",\"x\"";
         return line + "\n";
       }()},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the label tells which one failed.
  for (const OdsCase& c : cases) EXPECT_EQ(csvOf(c.members), c.csv) << c.label;
}

}  // namespace
}  // namespace quorvan::testing
