// A check of a whole file of records: counts, damage and repeats, in one
// read of the file and in memory that does not grow with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "files/file_system.h"
#include "reading/register_reader.h"
#include "reading/repeat_finder.h"

namespace quorvan {

struct RegisterReport {
  uint64_t records = 0;
  uint64_t tailBytes = 0;  // a partial record at the end
  uint64_t damaged = 0;    // damaged fields
  uint64_t repeats = 0;    // IDs and Full Names found in more than one record
  uint64_t notices = 0;    // faults an import would refuse (see record_notices.h): not damage
  bool missing = false;    // the file does not exist
  bool sound() const { return tailBytes == 0 && damaged == 0; }
};

// Receives the report's lines, without line ends; a failure (of the output)
// stops the check.
using ReportLines = std::function<Status(std::string_view)>;

// How much memory the search for repeats may take for its sorts.
inline constexpr size_t kCheckSortBytes = kRepeatTextBytes + kRepeatFoundBytes;

// Reads the source (the register, or a file by name) once and reports,
// through `emit`: the number of records, a partial tail, the first 100
// damaged fields (a field without a terminating zero, or holding a line
// feed) and how many more there are, the first 100 notices of what an import
// would refuse in a record ("record 6: Full Name has a leading or trailing
// blank", not damage) and how many more there are, and every ID and Full Name that more
// than one record holds, with its count and at most ten of its record
// numbers (from 1), an ID's each with its record's Full Name: the IDs, then the names, each in the order of its first
// record. Field texts are shown with control bytes escaped. Texts are
// compared whole; they are sorted with their record numbers in `sortBytes`
// of memory and in runs on an unnamed scratch file beyond that, so time
// grows with the file as its sort does, and memory not at all. The register
// is read block by block under its lock. Repeats are not damage: nothing
// makes IDs or names unique. The source is opened once, and read as it was
// when opened.
//
// A failure is the reading's (of the source, or of `emit`) unless
// `failedAt`, when given, says it was the sort's: its scratch file could not
// be made, written or read back.
enum class CheckStep { kRead, kSort };
Result<RegisterReport> checkRecordFile(FileSystem& fs, const RecordSource& source, const ReportLines& emit,
                                       size_t sortBytes = kCheckSortBytes, CheckStep* failedAt = nullptr);
// The same for a file already open.
Result<RegisterReport> checkRecordFile(RecordFile& file, const ReportLines& emit,
                                       size_t sortBytes = kCheckSortBytes, CheckStep* failedAt = nullptr);

}  // namespace quorvan
