// The one line a record screen shows for how its access to the register went.
#pragma once

#include <string_view>

#include "base/status.h"
#include "console/console.h"

namespace quorvan {

// Writes `success` when `status` is ok, else `failure` followed by the
// system's reason ("Record not saved: No space left on device").
inline void writeStatusLine(Console& con, const Status& status, std::string_view success,
                            std::string_view failure) {
  if (status.ok()) {
    con.write(success);
  } else {
    con.write(failure);
    con.write(status.reason());
  }
}

}  // namespace quorvan
