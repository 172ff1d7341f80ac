// --record N and --id ID, the options that name the records a delete or an
// edit works on.
#pragma once

#include <string>
#include <vector>

#include "tool.h"
#include "reading/record_selection.h"

namespace quorvan::records {

inline constexpr int kRecordOption = 2000, kIdOption = 2001;

// Adds the selector an option gives; returns an error message or "".
std::string addSelector(int code, const char* value, std::vector<RecordSelector>& selectors);

// Finds the selected records; on a refusal or a failure tells it and
// returns the exit status to end with. `verb` says what is not done
// ("nothing deleted").
std::optional<int> findSelected(Tool& tool, const std::vector<RecordSelector>& selectors, const std::string& verb,
                                Selection& selection);

// `ID "Full Name"`, control bytes escaped: how a record is named in reports.
std::string recordName(const studentRecord& record);

}  // namespace quorvan::records
