// What an import would do to the records already in the register, found
// before anything is written: the rows of an ID the register (or, appended,
// the file itself) holds already, the fields that would change, and among
// those the ones a spreadsheet damaged.
//
// Memory does not grow with the register or the file: the register's IDs
// (and those a spreadsheet would show otherwise, "0003" as "3") are held as
// 96-bit fingerprints sorted with their record numbers, as many
// as a fixed budget allows; a larger register is compared a slice of the
// fingerprints at a time, reading the register and the file once for each
// slice (and once more, first, to count them). A fingerprint found is
// confirmed by reading its record back. The file's own IDs, looked at for
// repeats, go through a sort that spills to a scratch file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "exchange/csv_import.h"
#include "files/file_system.h"
#include "store/database_snapshot.h"

namespace quorvan {

// How much memory the fingerprints of the register, and without replace the
// sort of the file's IDs, may take.
inline constexpr size_t kReviewTableBytes = size_t{8} << 20;

struct ReviewRequest {
  bool replace = false;          // the register is to become the file's rows
  bool dryRun = false;           // tell each row's fate through `emit`
  bool acceptChanges = false;    // take a spreadsheet's damage as the user's edit
  bool allowDuplicates = false;  // append rows of an ID the register or the file holds already
  std::optional<char> separator;
  // Each block of the register read under its lock; false when the caller
  // holds the lock already (the import does, for its whole run).
  bool locked = true;
  // The register in a database: the snapshot to read it from (taken under
  // the import's lock when the import holds one).
  DatabaseSnapshot* database = nullptr;
  size_t tableBytes = kReviewTableBytes;
};

struct ReviewOutcome {
  std::vector<std::string> faults;  // the first 100 refusals, by line
  uint64_t faultCount = 0;
  // A replace's dry run: the register's records without a row, those whose
  // row differs, those whose row is the same, and the rows without one.
  uint64_t go = 0, change = 0, stay = 0, come = 0;
};

// A fresh reading of the file from its start: the review reads it more than
// once.
using CsvOpener = std::function<Result<std::unique_ptr<ByteSource>>()>;
// Receives the dry run's lines, without line ends; a failure (of the output)
// stops the review.
using ReviewLines = std::function<Status(std::string_view)>;

// Reads the file's rows against "data.txt". A row is matched to the record
// of its ID; when an ID repeats, the n-th row of the ID to the n-th record of
// it. Refuses (as faults, with their lines, beside the rows the reader
// refuses):
//  - a field of a matched row that comes back as a spreadsheet damages it,
//    unless `acceptChanges`:
//      line 2, column "Roll No.": "51" was "051" (leading zeros lost)
//    and so the fields of a row of an ID the register lacks, compared with
//    a record whose ID a spreadsheet shows as the row's ("0003" as "3"),
//    that ID among them; the row is not matched to that record.
//  - without `replace`, unless `allowDuplicates`, a row of an ID the
//    register holds (naming the record matched, or the ID's first when its
//    records are used up), and a row of an ID only an earlier row holds:
//      line 2: ID "0001" is already in the register (record 1): to change
//        records use import --replace; to add it anyway, --allow-duplicates
//      line 5: ID "0004" is also on line 4: to add it anyway, --allow-duplicates
// A dry run tells, through `emit`, without `replace`, for each good row,
//      line 2: ID "A1" is new
//      line 2: ID "A1" is already in the register
// and with `replace` each record that would change, come or go, and nothing
// for a row that is the same as its record:
//      line 2: record 1, ID "00017", "Ann Lee" would change: Roll No. "051" -> "51"
//      line 4: ID "S3", "Cy Dee" would come as record 3
//      record 5, ID "D4", "Dee Fox" would go
// The rows' lines come in the order of the file, then the records that would
// go in the order of the register; for a register larger than one slice,
// one slice after another.
Result<ReviewOutcome> reviewImport(FileSystem& fs, const CsvOpener& openCsv, const ReviewRequest& request,
                                   const ReviewLines& emit);

}  // namespace quorvan
