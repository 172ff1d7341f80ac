// The look at an import's rows against the register: a spreadsheet's damage
// to a matched record and a row that repeats a record are refused, and a
// dry run names every field that would change; alike in one slice and in
// many.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "changes/import_review.h"

namespace quorvan::testing {
namespace {

const std::string kHeader = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";

struct Reviewed {
  std::vector<std::string> lines;  // the dry run's
  std::vector<std::string> faults;
  uint64_t faultCount = 0;
};

struct Options {
  bool replace = false, dryRun = false, acceptChanges = false, allowDuplicates = false;
  size_t tableBytes = kReviewTableBytes;
};

Reviewed review(const std::string& registerBytes, const std::string& csv, Options o) {
  MemoryFileSystem fs;
  if (!registerBytes.empty()) fs.put("data.txt", registerBytes);
  ReviewRequest request;
  request.replace = o.replace;
  request.dryRun = o.dryRun;
  request.acceptChanges = o.acceptChanges;
  request.allowDuplicates = o.allowDuplicates;
  request.tableBytes = o.tableBytes;
  const CsvOpener open = [&]() -> Result<std::unique_ptr<ByteSource>> {
    return std::unique_ptr<ByteSource>(std::make_unique<StringSource>(csv));
  };
  Reviewed out;
  Result<ReviewOutcome> r = reviewImport(fs, open, request, [&](std::string_view line) {
    out.lines.emplace_back(line);
    return Status::Ok();
  });
  EXPECT_TRUE(r.ok()) << r.status().reason();
  if (!r.ok()) return out;
  out.faults = r->faults;
  out.faultCount = r->faultCount;
  if (registerBytes.empty()) {
    EXPECT_EQ(fs.get("data.txt"), nullptr);
  } else {
    EXPECT_EQ(*fs.get("data.txt"), registerBytes);
  }
  return out;
}

const std::string kRegister = bytesOf(makeRecord("00017", "Siobhán Ní Bhriain", "1E5", "CS", "", "", "051", "0871234567")) +
                              bytesOf(makeRecord("S2", "Bob Ray", "10", "EE", "", "", "123456789012", "555"));

TEST(ImportReview, AReplaceRefusesWhatASpreadsheetDidToAMatchedRecordAndTheDryRunNamesEveryChange) {
  // As LibreOffice's defaults save it: numbers, and the text read as
  // Windows-1252; one field edited, one row new.
  const std::string csv = kHeader +
                          "17,SiobhÃ¡n NÃ­ Bhriain,100000,CS,,,51,871234567\r\n"
                          "S2,Bob Ray,11,EE,,,1.23457E+11,555\r\n"
                          "S3,Cy Dee,,,,,,\r\n";
  // The ID lost its zeros too, so that row is new and not compared.
  Reviewed r = review(kRegister, csv, {.replace = true});
  EXPECT_EQ(r.faults, (std::vector<std::string>{
                          "line 3, column \"Roll No.\": \"1.23457E+11\" was \"123456789012\" (turned into a number)"}));

  const std::string kept = kHeader +
                           "00017,SiobhÃ¡n NÃ­ Bhriain,100000,CS,,,51,871234567\r\n"
                           "S2,Bob Ray,11,EE,,,1.23457E+11,555\r\n"
                           "S3,Cy Dee,,,,,,\r\n";
  r = review(kRegister, kept, {.replace = true, .dryRun = true});
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "line 2: ID \"00017\" (record 1): Full Name \"Siobhán Ní Bhriain\" -> \"SiobhÃ¡n NÃ­ Bhriain\"",
                         "line 2: ID \"00017\" (record 1): Class \"1E5\" -> \"100000\"",
                         "line 2: ID \"00017\" (record 1): Roll No. \"051\" -> \"51\"",
                         "line 2: ID \"00017\" (record 1): Phone No. \"0871234567\" -> \"871234567\"",
                         "line 3: ID \"S2\" (record 2): Class \"10\" -> \"11\"",
                         "line 3: ID \"S2\" (record 2): Roll No. \"123456789012\" -> \"1.23457E+11\"",
                         "line 4: ID \"S3\" is new",
                     }));
  const std::vector<std::string> faults{
      "line 2, column \"Full Name\": \"SiobhÃ¡n NÃ­ Bhriain\" was \"Siobhán Ní Bhriain\" (read in the wrong encoding)",
      "line 2, column \"Class\": \"100000\" was \"1E5\" (turned into a number)",
      "line 2, column \"Roll No.\": \"51\" was \"051\" (leading zeros lost)",
      "line 2, column \"Phone No.\": \"871234567\" was \"0871234567\" (leading zeros lost)",
      "line 3, column \"Roll No.\": \"1.23457E+11\" was \"123456789012\" (turned into a number)",
  };
  EXPECT_EQ(r.faults, faults);
  EXPECT_EQ(review(kRegister, kept, {.replace = true}).faults, faults);

  // Taken as it is: the dry run still names the changes.
  r = review(kRegister, kept, {.replace = true, .dryRun = true, .acceptChanges = true});
  EXPECT_EQ(r.faults, std::vector<std::string>());
  EXPECT_EQ(r.lines.size(), 7u);
  EXPECT_EQ(review(kRegister, kept, {.replace = true, .acceptChanges = true}).faultCount, 0u);
}

TEST(ImportReview, RowsOfARepeatedIdAreMatchedToItsRecordsInTheirOrder) {
  const std::string reg = bytesOf(makeRecord("S1", "Ann Lee", "", "", "", "", "01")) +
                          bytesOf(makeRecord("X9", "Cy")) +
                          bytesOf(makeRecord("S1", "Ann Lee", "", "", "", "", "02"));
  const std::string csv = kHeader +
                          "S1,Ann Lee,,,,,1,\r\n"
                          "S1,Ann Lee,,,,,2,\r\n"
                          "S1,Ann Lee,,,,,3,\r\n";  // a third: nothing left to match
  const Reviewed r = review(reg, csv, {.replace = true, .dryRun = true});
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "line 2: ID \"S1\" (record 1): Roll No. \"01\" -> \"1\"",
                         "line 3: ID \"S1\" (record 3): Roll No. \"02\" -> \"2\"",
                         "line 4: ID \"S1\" is already in the register",
                     }));
  EXPECT_EQ(r.faults, (std::vector<std::string>{
                          "line 2, column \"Roll No.\": \"1\" was \"01\" (leading zeros lost)",
                          "line 3, column \"Roll No.\": \"2\" was \"02\" (leading zeros lost)",
                      }));
}

TEST(ImportReview, APlainImportRefusesARowAlreadyInTheRegisterAndComparesNothingElse) {
  const std::string reg = bytesOf(makeRecord("A1", "Ann", "", "", "", "", "051")) + bytesOf(makeRecord("B2", "Bob")) +
                          bytesOf(makeRecord("C3", "Cy"));
  const std::string csv = kHeader +
                          "A1,Ann,,,,,,51\r\n"   // damaged, but appended: not compared
                          "C3,Cy,,,,,,\r\n"      // record 3 again
                          "D4,Dee,,,,,,\r\n"
                          "B2,Bob,,,,,,\r\n";    // record 2 again
  Reviewed r = review(reg, csv, {});
  EXPECT_EQ(r.faults, (std::vector<std::string>{"line 3: this row is already in the register (record 3)",
                                                "line 5: this row is already in the register (record 2)"}));
  EXPECT_EQ(r.lines, std::vector<std::string>());
  r = review(reg, csv, {.dryRun = true});
  EXPECT_EQ(r.faultCount, 2u);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"line 2: ID \"A1\" is already in the register",
                                               "line 3: ID \"C3\" is already in the register",
                                               "line 4: ID \"D4\" is new",
                                               "line 5: ID \"B2\" is already in the register"}));
  EXPECT_EQ(review(reg, csv, {.allowDuplicates = true}).faultCount, 0u);
  // Bytes after a field's zero mean nothing: a record that differs only there
  // is the same row.
  std::string loose = bytesOf(makeRecord("C3", "Cy"));
  loose[20] = 'x';
  EXPECT_EQ(review(loose, kHeader + "C3,Cy,,,,,,\r\n", {}).faults,
            std::vector<std::string>{"line 2: this row is already in the register (record 1)"});
}

TEST(ImportReview, TheReadersFaultsComeWithTheOthersInTheOrderOfTheLines) {
  const std::string csv = kHeader +
                          "A1,Ann,,,,,,\r\n"
                          "B 2,Bob,,,,,,\r\n"
                          "A1,Ann,,,,,,\r\n";
  const Reviewed r = review(bytesOf(makeRecord("A1", "Ann")), csv, {});
  EXPECT_EQ(r.faults, (std::vector<std::string>{"line 2: this row is already in the register (record 1)",
                                                "line 3, column 1: ID holds a blank",
                                                "line 4: this row is already in the register (record 1)"}));
  EXPECT_EQ(review("", "ID,Name\r\n", {}).faults,
            (std::vector<std::string>{"line 1, column 2: unknown column \"Name\"; accepted columns: ID, Full Name, "
                                     "Class, Branch, Address, Email Address, Roll No., Phone No.",
                                     "line 1: 7 columns missing: \"Full Name\", \"Class\", \"Branch\", \"Address\", "
                                     "\"Email Address\", \"Roll No.\", \"Phone No.\""}));
}

TEST(ImportReview, ARegisterLargerThanItsTablesIsComparedASliceAtATimeWithTheSameFaults) {
  std::string reg, csv = kHeader;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "S" + std::to_string(i % 1000);  // each ID three times
    reg += bytesOf(makeRecord(id, "Student " + std::to_string(i), "", "", "", "", "0" + std::to_string(i)));
    // Every fifth row damaged, every seventh an edit.
    const std::string roll = i % 5 == 0 ? std::to_string(i) : i % 7 == 0 ? "x" : "0" + std::to_string(i);
    csv += id + ",Student " + std::to_string(i) + ",,,,," + roll + ",\r\n";
  }
  const uint64_t damaged = 600, edited = 429 - 86;  // multiples of 5; of 7 but not of 35
  for (bool replace : {true, false}) {
    // A row of each ID's n-th record, in the file's order of records: the
    // n-th of its ID.
    const Reviewed whole = review(reg, csv, {.replace = replace, .dryRun = true});
    const Reviewed sliced = review(reg, csv, {.replace = replace, .dryRun = true, .tableBytes = 4000});
    EXPECT_EQ(whole.faultCount, replace ? damaged : 3000 - damaged - edited);
    EXPECT_EQ(sliced.faultCount, whole.faultCount);
    EXPECT_EQ(sliced.faults, whole.faults);
    EXPECT_EQ(whole.faults.size(), 100u);
    std::vector<std::string> a = whole.lines, b = sliced.lines;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "replace " << replace;
    EXPECT_NE(whole.lines, sliced.lines) << "the slices' lines come a slice at a time";
  }
}

}  // namespace
}  // namespace quorvan::testing
