// The printable list in a real browser: Debian's chromium prints the page
// to PDF, headless, and pdftotext reads back what is on each printed page.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

// Exports 120 records as HTML, has the browser print that page to PDF, then searches the text
// taken back out of the PDF, first as a whole and then page by page.
TEST(PrintedList, EveryRecordIsOnTheA4LandscapePagesAndEachPageRepeatsTheHeaderRow) {
  if (!exists("/usr/bin/chromium") || !exists("/usr/bin/pdftotext")) GTEST_SKIP() << "chromium or pdftotext missing";
  TempFolder folder;
  std::string bytes;
  for (int i = 0; i < 120; ++i) {
    // Adding 1000 and dropping the first digit pads to three digits: 7 becomes 1007, then "007".
    // With equal widths, no record's number can be found as the start of another's, as "7" would
    // be in "70".
    const std::string n = std::to_string(1000 + i).substr(1);
    // The name mixes letters outside ASCII with <, > and &, which reach the printed page as typed
    // only if the export escapes them and the encoding survives.
    bytes += bytesOf(makeRecord("S" + n, "Zoë <Ørsted> & " + n, std::to_string(i % 12), "Computer Science",
                                n + " Long Main Street, Flat 2", "student" + n + "@school.example", n, "555" + n));
  }
  writeFile(folder.file("data.txt"), bytes);
  ProcessResult page = runPiped({QUORVAN_RECORDS_BINARY, "export", "--format=html"}, folder.path(), "");
  ASSERT_EQ(page.exitStatus, 0) << page.err;
  writeFile(folder.file("list.html"), page.out);

  // The profile lies in the test's own folder, so no user's browser settings play a part, and the
  // browser's own header and footer stay out of the extracted text.
  std::vector<std::string> chromium = {"/usr/bin/chromium", "--headless", "--disable-gpu", "--no-pdf-header-footer",
                                       "--user-data-dir=" + folder.file("profile"),
                                       "--print-to-pdf=" + folder.file("list.pdf"), "file://" + folder.file("list.html")};
  // Its sandbox needs user namespaces that root is not given.
  if (::geteuid() == 0) chromium.insert(chromium.begin() + 1, "--no-sandbox");
  ProcessResult printed = runPiped(chromium, folder.path(), "");
  ASSERT_EQ(printed.exitStatus, 0) << printed.err;

  ProcessResult info = runPiped({"/usr/bin/pdfinfo", folder.file("list.pdf")}, folder.path(), "");
  EXPECT_NE(info.out.find("(A4)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("841.92 x 594.96 pts"), std::string::npos) << info.out;  // landscape

  ProcessResult all = runPiped({"/usr/bin/pdftotext", "-layout", folder.file("list.pdf"), "-"}, folder.path(), "");
  ASSERT_EQ(all.exitStatus, 0) << all.err;
  EXPECT_NE(all.out.find("Register " + folder.path().substr(5)), std::string::npos);
  EXPECT_NE(all.out.find("120 records"), std::string::npos);
  // Each name must come out on one line: a wrap inside its cell would split the text and fail the
  // search.
  for (int i = 0; i < 120; ++i) {
    const std::string name = "Zoë <Ørsted> & " + std::to_string(1000 + i).substr(1);
    EXPECT_NE(all.out.find(name), std::string::npos) << name;
  }
  // The header row on every page after the first, the heading on the first only.
  const size_t pagesAt = info.out.find("Pages:");
  ASSERT_NE(pagesAt, std::string::npos);
  // Skips the six characters of "Pages:"; stoi passes over the blanks and stops after the digits.
  const int pages = std::stoi(info.out.substr(pagesAt + 6));
  // With a single page the loop below would check nothing.
  EXPECT_GE(pages, 2);
  for (int p = 2; p <= pages; ++p) {
    const std::string n = std::to_string(p);
    // The same number as first and last page extracts just that page.
    ProcessResult text = runPiped({"/usr/bin/pdftotext", "-f", n, "-l", n, "-layout", folder.file("list.pdf"), "-"},
                                  folder.path(), "");
    ASSERT_EQ(text.exitStatus, 0);
    EXPECT_NE(text.out.find("Full Name"), std::string::npos) << "page " << p << ":\n" << text.out;
    EXPECT_NE(text.out.find("Phone No."), std::string::npos) << "page " << p;
    EXPECT_EQ(text.out.find("120 records"), std::string::npos) << "page " << p;
  }
}

}  // namespace
}  // namespace quorvan::testing
