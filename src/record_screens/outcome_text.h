// The one line a record screen shows for how its access to the register went.
#pragma once

#include <string_view>

#include "base/status.h"
#include "console/console.h"

namespace quorvan {

// Writes `success` when `status` is ok, else `failure` followed by the
// system's reason ("Record not saved: No space left on device"). A change
// whose outcome is not known (a database server lost at its commit) is not
// said to be lost: `unknown` goes before the reason then.
inline void writeStatusLine(Console& con, const Status& status, std::string_view success, std::string_view failure,
                            std::string_view unknown = "Not known whether the record was saved: ") {
  if (status.ok()) {
    con.write(success);
  } else {
    con.write(status.is(ErrorKind::kUnknownOutcome) ? unknown : failure);
    con.write(status.reason());
  }
}

}  // namespace quorvan
