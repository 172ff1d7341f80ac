// A check of a whole file of records: counts, damage and repeats, in memory
// that does not grow with the file beyond a fixed budget.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "files/file_system.h"
#include "workbench/register_reader.h"

namespace quorvan {

struct RegisterReport {
  uint64_t records = 0;
  uint64_t tailBytes = 0;  // a partial record at the end
  uint64_t damaged = 0;    // damaged fields
  uint64_t repeats = 0;    // IDs and Full Names found in more than one record
  uint64_t notices = 0;    // faults an import would refuse (see record_notices.h): not damage
  bool missing = false;    // the file does not exist
  std::string journal;     // what a pending modify journal was, and what became of it
  bool sound() const { return tailBytes == 0 && damaged == 0; }
};

// Receives the report's lines, without line ends; a failure (of the output)
// stops the check.
using ReportLines = std::function<Status(std::string_view)>;

// How much memory the search for repeats may take for its table of hashes.
inline constexpr size_t kCheckTableBytes = size_t{36} << 20;

// Reads the source (the register, or a file by name) and reports, through `emit`: what became of a
// pending modify journal (settled first, as by every access), the number of
// records,
// a partial tail, the first 100 damaged fields (a field without a
// terminating zero, or holding a line feed) and how many more there are,
// the first 100 notices of what an import would refuse in a record ("record
// 6: Full Name has a leading or trailing blank", not damage) and how many
// more there are, and every ID and Full Name that more than one record holds, with at most ten
// of their record numbers (from 1) and their count. Field texts are shown
// with control bytes escaped. Repeats are found through 96-bit fingerprints
// of the texts sorted with record numbers: in one pass when they fit
// `tableBytes`, else in one pass over each slice of the hash range after a
// pass that counts them; the texts shown are read again, in one more pass
// for each key, which lists the repeats of a slice in the order of their
// first record. The register is read block by block under its lock.
// Repeats are not damage: nothing makes IDs or names unique.
// The source is opened once, and every pass reads that one file as it was
// when opened.
Result<RegisterReport> checkRecordFile(FileSystem& fs, const RecordSource& source, const ReportLines& emit,
                                       size_t tableBytes = kCheckTableBytes);
// The same for a file already open.
Result<RegisterReport> checkRecordFile(RecordFile& file, const ReportLines& emit,
                                       size_t tableBytes = kCheckTableBytes);

}  // namespace quorvan
