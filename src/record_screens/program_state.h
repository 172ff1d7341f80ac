// What the screens share: the console and the register's files they are bound
// to, and the one working record `c`.
#pragma once

#include "console/console.h"
#include "files/file_system.h"
#include "register/student_record.h"

namespace quorvan {

struct ProgramState {
  Console& console;
  FileSystem& files;
  // Every record operation reads into, fills, shows and writes from `c`. It
  // starts all zero and is never cleared.
  studentRecord c{};
};

}  // namespace quorvan
