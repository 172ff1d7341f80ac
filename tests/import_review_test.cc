// The look at an import's rows against the register: a spreadsheet's damage
// to a matched record and, without replace, a row of an ID the register or
// the file holds already are refused, and a replace's dry run names every
// record that would go, come or change; alike in one slice and in many.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
  uint64_t go = 0, change = 0, stay = 0, come = 0;
};

struct Options {
  bool replace = false, dryRun = false, acceptChanges = false, allowDuplicates = false;
  size_t tableBytes = kReviewTableBytes;
};

using Lines = std::vector<std::string>;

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
  out.go = r->go;
  out.change = r->change;
  out.stay = r->stay;
  out.come = r->come;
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
  // The ID lost its zeros too: the row is compared with the record whose ID
  // a spreadsheet shows as "17".
  Reviewed r = review(kRegister, csv, {.replace = true});
  EXPECT_EQ(r.faults, (Lines{
                          "line 2, column \"ID\": \"17\" was \"00017\" (leading zeros lost)",
                          "line 2, column \"Full Name\": \"SiobhÃ¡n NÃ­ Bhriain\" was \"Siobhán Ní Bhriain\" (read in the "
                          "wrong encoding)",
                          "line 2, column \"Class\": \"100000\" was \"1E5\" (turned into a number)",
                          "line 2, column \"Roll No.\": \"51\" was \"051\" (leading zeros lost)",
                          "line 2, column \"Phone No.\": \"871234567\" was \"0871234567\" (leading zeros lost)",
                          "line 3, column \"Roll No.\": \"1.23457E+11\" was \"123456789012\" (turned into a number)",
                      }));

  const std::string kept = kHeader +
                           "00017,SiobhÃ¡n NÃ­ Bhriain,100000,CS,,,51,871234567\r\n"
                           "S2,Bob Ray,11,EE,,,1.23457E+11,555\r\n"
                           "S3,Cy Dee,,,,,,\r\n";
  r = review(kRegister, kept, {.replace = true, .dryRun = true});
  EXPECT_EQ(r.lines, (Lines{
                         "line 2: record 1, ID \"00017\", \"Siobhán Ní Bhriain\" would change: Full Name \"Siobhán Ní "
                         "Bhriain\" -> \"SiobhÃ¡n NÃ­ Bhriain\", Class \"1E5\" -> \"100000\", Roll No. \"051\" -> "
                         "\"51\", Phone No. \"0871234567\" -> \"871234567\"",
                         "line 3: record 2, ID \"S2\", \"Bob Ray\" would change: Class \"10\" -> \"11\", Roll No. "
                         "\"123456789012\" -> \"1.23457E+11\"",
                         "line 4: ID \"S3\", \"Cy Dee\" would come as record 3",
                     }));
  const Lines faults{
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
  EXPECT_EQ(r.faults, Lines());
  EXPECT_EQ(r.lines.size(), 3u);
  EXPECT_EQ(review(kRegister, kept, {.replace = true, .acceptChanges = true}).faultCount, 0u);
}

// A replace's dry run: a row the same as its record says nothing, an edited
// one is one change, and the records without a row go, in the order of the
// register, after the rows.
TEST(ImportReview, AReplacesDryRunNamesWhatWouldGoComeAndChangeAndNothingThatStays) {
  const std::string reg = bytesOf(makeRecord("A1", "Ann Lee", "10")) + bytesOf(makeRecord("B2", "Bob Ray", "11")) +
                          bytesOf(makeRecord("C3", "Cy Dee", "12")) + bytesOf(makeRecord("D4", "Dee Fox", "12")) +
                          bytesOf(makeRecord("F6", "Fay Gil", "9"));
  struct Case {
    const char* what;
    std::string csv;
    Lines lines;
    uint64_t go, change, stay, come;
  };
  const std::vector<Case> cases{
      {"the same rows", kHeader + "A1,Ann Lee,10,,,,,\r\nB2,Bob Ray,11,,,,,\r\nC3,Cy Dee,12,,,,,\r\n"
                                  "D4,Dee Fox,12,,,,,\r\nF6,Fay Gil,9,,,,,\r\n",
       {}, 0, 0, 5, 0},
      {"edited, gone, new and moved",
       kHeader + "D4,Dee Fox,12,,,,,\r\nA1,Ann Lee,10,,,,,\r\nB2,Bob Ray,13,,,,,\r\nE5,Eve Gil,10,,,,,\r\n",
       {"line 4: record 2, ID \"B2\", \"Bob Ray\" would change: Class \"11\" -> \"13\"",
        "line 5: ID \"E5\", \"Eve Gil\" would come as record 4",
        "record 3, ID \"C3\", \"Cy Dee\" would go",
        "record 5, ID \"F6\", \"Fay Gil\" would go"},
       2, 1, 2, 1},
      {"an empty file", kHeader,
       {"record 1, ID \"A1\", \"Ann Lee\" would go", "record 2, ID \"B2\", \"Bob Ray\" would go",
        "record 3, ID \"C3\", \"Cy Dee\" would go", "record 4, ID \"D4\", \"Dee Fox\" would go",
        "record 5, ID \"F6\", \"Fay Gil\" would go"},
       5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Reviewed r = review(reg, c.csv, {.replace = true, .dryRun = true});
    EXPECT_EQ(r.lines, c.lines) << c.what;
    EXPECT_EQ(r.faults, Lines()) << c.what;
    EXPECT_EQ((std::array<uint64_t, 4>{r.go, r.change, r.stay, r.come}),
              (std::array<uint64_t, 4>{c.go, c.change, c.stay, c.come}))
        << c.what;
  }
  // A name is shown escaped.
  EXPECT_EQ(review(bytesOf(makeRecord("F6", "Fay \x1b[2J")), kHeader, {.replace = true, .dryRun = true}).lines,
            Lines{"record 1, ID \"F6\", \"Fay \\x1b[2J\" would go"});
  // Into an empty register every row comes.
  const Reviewed empty = review("", kHeader + "A1,Ann Lee,10,,,,,\r\n", {.replace = true, .dryRun = true});
  EXPECT_EQ(empty.lines, Lines{"line 2: ID \"A1\", \"Ann Lee\" would come as record 1"});
  EXPECT_EQ(empty.come, 1u);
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
  EXPECT_EQ(r.lines, (Lines{
                         "line 2: record 1, ID \"S1\", \"Ann Lee\" would change: Roll No. \"01\" -> \"1\"",
                         "line 3: record 3, ID \"S1\", \"Ann Lee\" would change: Roll No. \"02\" -> \"2\"",
                         "line 4: ID \"S1\", \"Ann Lee\" would come as record 3",
                         "record 2, ID \"X9\", \"Cy\" would go",
                     }));
  EXPECT_EQ(r.faults, (Lines{
                          "line 2, column \"Roll No.\": \"1\" was \"01\" (leading zeros lost)",
                          "line 3, column \"Roll No.\": \"2\" was \"02\" (leading zeros lost)",
                      }));
  // Appended, each row is refused naming the record of its ID it matches.
  const std::string advice = ": to change records use import --replace; to add it anyway, --allow-duplicates";
  EXPECT_EQ(review(reg, csv, {.acceptChanges = true}).faults,
            (Lines{"line 2: ID \"S1\" is already in the register (record 1)" + advice,
                   "line 3: ID \"S1\" is already in the register (record 3)" + advice,
                   "line 4: ID \"S1\" is already in the register (record 1)" + advice}));
}

// Without replace, a row of an ID the register holds is refused, and so is
// a row of an ID an earlier row of the file holds; the damage guard compares
// every row matched to a record, as for a replace.
TEST(ImportReview, APlainImportRefusesAnIdTheRegisterOrTheFileHoldsAlreadyAndTheSpreadsheetsDamage) {
  const std::string reg = bytesOf(makeRecord("A1", "Ann", "", "", "", "", "051")) + bytesOf(makeRecord("B2", "Bob")) +
                          bytesOf(makeRecord("C3", "Cy"));
  const std::string advice = ": to change records use import --replace; to add it anyway, --allow-duplicates";
  const std::string held2 = "line 2: ID \"A1\" is already in the register (record 1)" + advice;
  const std::string zeros2 = "line 2, column \"Roll No.\": \"51\" was \"051\" (leading zeros lost)";
  struct Case {
    const char* what;
    std::string csv;
    Options options;
    Lines faults;
  };
  const std::vector<Case> cases{
      {"damaged", kHeader + "A1,Ann,,,,,51,\r\n", {}, {held2, zeros2}},
      {"damaged, allowed", kHeader + "A1,Ann,,,,,51,\r\n", {.allowDuplicates = true}, {zeros2}},
      {"damaged, accepted", kHeader + "A1,Ann,,,,,51,\r\n", {.acceptChanges = true}, {held2}},
      {"damaged, allowed and accepted", kHeader + "A1,Ann,,,,,51,\r\n",
       {.acceptChanges = true, .allowDuplicates = true}, {}},
      {"the same row", kHeader + "C3,Cy,,,,,,\r\n", {},
       {"line 2: ID \"C3\" is already in the register (record 3)" + advice}},
      {"an edit", kHeader + "B2,Bob Ray,,,,,,\r\n", {},
       {"line 2: ID \"B2\" is already in the register (record 2)" + advice}},
      {"new", kHeader + "D4,Dee,,,,,,\r\nE5,Eve,,,,,,\r\n", {}, {}},
      {"new, twice", kHeader + "D4,Dee,,,,,,\r\nE5,Eve,,,,,,\r\nD4,Dee,,,,,,\r\nD4,Dee Fox,,,,,,\r\n", {},
       {"line 4: ID \"D4\" is also on line 2: to add it anyway, --allow-duplicates",
        "line 5: ID \"D4\" is also on line 2: to add it anyway, --allow-duplicates"}},
      {"new, twice, allowed", kHeader + "D4,Dee,,,,,,\r\nD4,Dee,,,,,,\r\n", {.allowDuplicates = true}, {}},
      {"held, twice: the register is named", kHeader + "A1,Ann,,,,,051,\r\nA1,Ann,,,,,051,\r\n", {},
       {held2, "line 3: ID \"A1\" is already in the register (record 1)" + advice}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(review(reg, c.csv, c.options).faults, c.faults) << c.what;
    Options dry = c.options;
    dry.dryRun = true;
    EXPECT_EQ(review(reg, c.csv, dry).faults, c.faults) << c.what << ", dry run";
  }
  // The dry run tells each row's fate.
  const std::string csv = kHeader + "A1,Ann,,,,,051,\r\nD4,Dee,,,,,,\r\n";
  EXPECT_EQ(review(reg, csv, {}).lines, Lines());
  EXPECT_EQ(review(reg, csv, {.dryRun = true}).lines,
            (Lines{"line 2: ID \"A1\" is already in the register", "line 3: ID \"D4\" is new"}));
  // Bytes after a field's zero mean nothing: a record that differs only there
  // has the same ID, and the same fields.
  std::string loose = bytesOf(makeRecord("C3", "Cy"));
  loose[20] = 'x';
  EXPECT_EQ(review(loose, kHeader + "C3,Cy,,,,,,\r\n", {}).faults,
            Lines{"line 2: ID \"C3\" is already in the register (record 1)" + advice});
  EXPECT_EQ(review(loose, kHeader + "C3,Cy,,,,,,\r\n", {.allowDuplicates = true}).faults, Lines());
}

// An ID of digits with leading zeros, or one that reads as a number, comes
// back from a spreadsheet as another ID: the row is then compared with the
// record whose ID the spreadsheet would show as the row's.
TEST(ImportReview, AnIdThatASpreadsheetTurnedIntoANumberIsNamedAsItsDamage) {
  const std::string reg = bytesOf(makeRecord("0002", "Ann", "", "", "", "", "051")) +
                          bytesOf(makeRecord("1E5", "Bob")) + bytesOf(makeRecord("7", "Cy", "", "", "", "", "07"));
  const std::string zeros = "line 2, column \"ID\": \"2\" was \"0002\" (leading zeros lost)";
  const std::string roll = "line 2, column \"Roll No.\": \"51\" was \"051\" (leading zeros lost)";
  struct Case {
    const char* what;
    std::string csv;
    Options options;
    Lines faults;
  };
  const std::vector<Case> cases{
      {"appended", kHeader + "2,Ann,,,,,51,\r\n", {}, {zeros, roll}},
      {"appended, allowed", kHeader + "2,Ann,,,,,51,\r\n", {.allowDuplicates = true}, {zeros, roll}},
      {"appended, accepted", kHeader + "2,Ann,,,,,51,\r\n", {.acceptChanges = true}, {}},
      {"replaced", kHeader + "2,Ann,,,,,51,\r\n", {.replace = true}, {zeros, roll}},
      {"replaced, accepted", kHeader + "2,Ann,,,,,51,\r\n", {.replace = true, .acceptChanges = true}, {}},
      {"a number's form", kHeader + "100000,Bob,,,,,,\r\n", {.replace = true},
       {"line 2, column \"ID\": \"100000\" was \"1E5\" (turned into a number)"}},
      {"an ID the register holds as it is", kHeader + "7,Cy,,,,,07,\r\n", {.replace = true}, {}},
      {"another number", kHeader + "3,Dee,,,,,,\r\n", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(review(reg, c.csv, c.options).faults, c.faults) << c.what;
    Options dry = c.options;
    dry.dryRun = true;
    dry.tableBytes = 4000;
    EXPECT_EQ(review(reg, c.csv, dry).faults, c.faults) << c.what << ", dry run in slices";
  }
  // Both "7" and "007" held: the row of "7" is its own record's.
  const std::string both = bytesOf(makeRecord("007", "Cy")) + bytesOf(makeRecord("7", "Cy"));
  EXPECT_EQ(review(both, kHeader + "7,Cy,,,,,,\r\n", {.replace = true}).faults, Lines());
  // The dry run tells what the import would do with the damage taken: the
  // ID changes, so its record goes and the row comes.
  EXPECT_EQ(review(reg, kHeader + "2,Ann,,,,,051,\r\n1E5,Bob,,,,,,\r\n7,Cy,,,,,07,\r\n",
                   {.replace = true, .dryRun = true})
                .lines,
            (Lines{"line 2: ID \"2\", \"Ann\" would come as record 1", "record 1, ID \"0002\", \"Ann\" would go"}));
}

// The file's IDs are sorted with their lines in a bounded block, the rest in
// runs on a scratch file: the repeats found are the same.
TEST(ImportReview, AFilesOwnRepeatsAreFoundAlikeInMemoryAndThroughRunsOnDisk) {
  std::string csv = kHeader;
  for (int i = 0; i < 30000; ++i) csv += "N" + std::to_string(i % 29989) + ",New,,,,,,\r\n";  // 11 repeats
  for (size_t tableBytes : {kReviewTableBytes, size_t{4000}}) {
    const Reviewed r = review(bytesOf(makeRecord("A1", "Ann")), csv, {.tableBytes = tableBytes});
    EXPECT_EQ(r.faultCount, 11u);
    ASSERT_EQ(r.faults.size(), 11u);
    EXPECT_EQ(r.faults.front(), "line 29991: ID \"N0\" is also on line 2: to add it anyway, --allow-duplicates");
    EXPECT_EQ(r.faults.back(), "line 30001: ID \"N10\" is also on line 12: to add it anyway, --allow-duplicates");
  }
}

TEST(ImportReview, TheReadersFaultsComeWithTheOthersInTheOrderOfTheLines) {
  const std::string csv = kHeader +
                          "A1,Ann,,,,,,\r\n"
                          "B 2,Bob,,,,,,\r\n"
                          "B3,Bo,,,,,,\r\n"
                          "B3,Bo,,,,,,\r\n"
                          "A1,Ann,,,,,,\r\n";
  const std::string advice = ": to change records use import --replace; to add it anyway, --allow-duplicates";
  const Reviewed r = review(bytesOf(makeRecord("A1", "Ann")), csv, {});
  EXPECT_EQ(r.faults, (Lines{"line 2: ID \"A1\" is already in the register (record 1)" + advice,
                             "line 3, column 1: ID holds a blank",
                             "line 5: ID \"B3\" is also on line 4: to add it anyway, --allow-duplicates",
                             "line 6: ID \"A1\" is already in the register (record 1)" + advice}));
  EXPECT_EQ(review("", "ID,Name\r\n", {}).faults,
            (Lines{"line 1, column 2: unknown column \"Name\"; accepted columns: ID, Full Name, "
                   "Class, Branch, Address, Email Address, Roll No., Phone No.",
                   "line 1: 7 columns missing: \"Full Name\", \"Class\", \"Branch\", \"Address\", "
                   "\"Email Address\", \"Roll No.\", \"Phone No.\""}));
}

TEST(ImportReview, ARegisterLargerThanItsTablesIsComparedASliceAtATimeWithTheSameFaults) {
  std::string reg, csv = kHeader;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "S" + std::to_string(i % 1000);  // each ID three times
    reg += bytesOf(makeRecord(id, "Student " + std::to_string(i), "", "", "", "", "0" + std::to_string(i)));
    // Every fifth row damaged, every seventh an edit; two IDs left out.
    const std::string roll = i % 5 == 0 ? std::to_string(i) : i % 7 == 0 ? "x" : "0" + std::to_string(i);
    if (i % 1000 < 998) csv += id + ",Student " + std::to_string(i) + ",,,,," + roll + ",\r\n";
  }
  // Rows of IDs the register lacks, one of them twice.
  for (int i = 0; i < 40; ++i) csv += "N" + std::to_string(i % 39) + ",New,,,,,,\r\n";
  const uint64_t damaged = 600, edited = 429 - 86;  // multiples of 5; of 7 but not of 35
  for (bool replace : {true, false}) {
    // A row of each ID's n-th record, in the file's order of records: the
    // n-th of its ID.
    const Reviewed whole = review(reg, csv, {.replace = replace, .dryRun = true});
    const Reviewed sliced = review(reg, csv, {.replace = replace, .dryRun = true, .tableBytes = 4000});
    // Without replace, every row of the register's IDs is refused too, and
    // the new ID repeated.
    EXPECT_EQ(whole.faultCount, replace ? damaged : damaged + 2994 + 1);
    EXPECT_EQ(sliced.faultCount, whole.faultCount);
    EXPECT_EQ(sliced.faults, whole.faults);
    EXPECT_EQ(whole.faults.size(), 100u);
    Lines a = whole.lines, b = sliced.lines;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "replace " << replace;
    EXPECT_NE(whole.lines, sliced.lines) << "the slices' lines come a slice at a time";
    if (replace) {
      EXPECT_EQ((std::array<uint64_t, 4>{whole.go, whole.change, whole.stay, whole.come}),
                (std::array<uint64_t, 4>{6, damaged + edited, 2994 - damaged - edited, 40}));
      EXPECT_EQ((std::array<uint64_t, 4>{sliced.go, sliced.change, sliced.stay, sliced.come}),
                (std::array<uint64_t, 4>{whole.go, whole.change, whole.stay, whole.come}));
    }
  }
}

}  // namespace
}  // namespace quorvan::testing
