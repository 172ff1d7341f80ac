// Changing chosen fields of records in place, recorded in the history
// first, as the program's modify does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"
#include "reading/record_selection.h"

namespace quorvan {

// A new value for a field (an index of kFields).
struct FieldValue {
  size_t field = 0;
  std::string value;
};

// What refuses `value` for the field, as an import would refuse it: over the
// field's width, a line end or another control byte (tab only outside ID,
// Roll No. and Phone No.), bytes that are not UTF-8, a blank in ID, Roll No.
// or Phone No., a Full Name with a leading or trailing blank. "" when none.
std::string fieldValueFault(size_t field, std::string_view value);

// The record with the new values stored in their fields.
studentRecord withValues(const studentRecord& record, const std::vector<FieldValue>& values);

// One record of an edit of many: as it was read, and as it becomes.
struct PlannedEdit {
  SelectedRecord record;
  studentRecord updated{};
};

// Takes the register's lock, checks that every planned record is still what
// was read (or fails, naming the first that is not, with nothing written),
// and writes them all as one change, recorded in the history as an edit by
// `user` and undone as one: the entry with every record's two images first,
// as modify writes one. The plan holds the records in file order, each once.
Outcome editRecords(FileSystem& fs, const std::vector<PlannedEdit>& plan, std::string_view user = {});

// Writes `updated` over the selected record under the register's lock, as
// the program's modify does (rewriteRecord), recorded in the history as an
// edit by `user`: where it was read, or, when another copy moved it since,
// over the first record that still holds the image read (found by a scan of
// the register); fails, with nothing written, when no record holds it.
// Both are made but not durable when only the records' sync failed.
Outcome editSelected(FileSystem& fs, const SelectedRecord& record, const studentRecord& updated,
                    std::string_view user = {});

}  // namespace quorvan
