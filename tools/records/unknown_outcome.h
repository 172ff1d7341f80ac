// What a command says of a change that did not come back made: that nothing
// was made, when it surely was not; but when the database server was lost
// at the change's commit, which it may have made all the same, that this is
// not known ("not known whether the records were deleted: ...").
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvan::records {

inline bool outcomeUnknown(const Status& why) { return why.is(ErrorKind::kUnknownOutcome); }

// Why a change was not made. A system call's failure that names no file is
// the register's own (the screens say "data.txt" before it themselves): the
// command names it.
inline std::string changeReason(const Status& why) {
  return why.code() != 0 && !why.namesFile() ? "data.txt: " + why.reason() : why.reason();
}

// "nothing deleted: REASON", or "not known whether WHAT: REASON".
inline std::string notMade(const Status& why, std::string_view nothing, std::string_view what) {
  if (outcomeUnknown(why)) return "not known whether " + std::string(what) + ": " + why.reason();
  return std::string(nothing) + ": " + changeReason(why);
}

}  // namespace quorvan::records
