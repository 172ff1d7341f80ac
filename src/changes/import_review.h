// What an import would do to the records already in the register, found
// before anything is written: the rows that repeat a record exactly, the
// fields that would change, and among those the ones a spreadsheet damaged.
//
// Memory does not grow with the register or the file: the register's IDs
// and record images are held as 96-bit fingerprints sorted with their record
// numbers, as many as a fixed budget allows; a larger register is compared a
// slice of the fingerprints at a time, reading the register and the file
// once for each slice (and once more, first, to count them).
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

namespace quorvan {

// How much memory the fingerprints of the register may take.
inline constexpr size_t kReviewTableBytes = size_t{8} << 20;

struct ReviewRequest {
  bool replace = false;          // the register is to become the file's rows
  bool dryRun = false;           // tell each row's fate through `emit`
  bool acceptChanges = false;    // take a spreadsheet's damage as the user's edit
  bool allowDuplicates = false;  // append rows that repeat a record exactly
  std::optional<char> separator;
  // Each block of the register read under its lock; false when the caller
  // holds the lock already (the import does, for its whole run).
  bool locked = true;
  size_t tableBytes = kReviewTableBytes;
};

struct ReviewOutcome {
  std::vector<std::string> faults;  // the first 100 refusals, by line
  uint64_t faultCount = 0;
};

// A fresh reading of the file from its start: the review reads it more than
// once.
using CsvOpener = std::function<Result<std::unique_ptr<ByteSource>>()>;
// Receives the dry run's lines, without line ends; a failure (of the output)
// stops the review.
using ReviewLines = std::function<Status(std::string_view)>;

// Reads the file's rows against "data.txt". Refuses (as faults, with their
// lines, beside the rows the reader refuses):
//  - with `replace`, a field of a row matched to a record that comes back as
//    a spreadsheet damages it, unless `acceptChanges`:
//      line 2, column "Roll No.": "51" was "051" (leading zeros lost)
//    A row is matched to the record of its ID; when an ID repeats, the n-th
//    row of the ID to the n-th record of it. Rows of other IDs are new.
//  - without `replace`, a row equal in every field to a record, unless
//    `allowDuplicates`:
//      line 3: this row is already in the register (record 3)
// A dry run tells, through `emit`, for each good row, either
//      line 2: ID "A1" is new
//      line 2: ID "A1" is already in the register
// or, with `replace`, one line for each field of a matched row that would
// change:
//      line 2: ID "00017" (record 1): Roll No. "051" -> "51"
// The lines come in the order of the file; for a register larger than one
// slice, one slice of the file's rows after another.
Result<ReviewOutcome> reviewImport(FileSystem& fs, const CsvOpener& openCsv, const ReviewRequest& request,
                                   const ReviewLines& emit);

}  // namespace quorvan
