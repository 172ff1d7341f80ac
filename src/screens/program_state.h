// What the screens share: the console and the register's files they are bound
// to, and the one working record `c`.
#pragma once

#include "console/console.h"
#include "records/file_system.h"
#include "records/student_record.h"

namespace quorvan {

struct ProgramState {
  Console& console;
  FileSystem& files;
  // Every record operation reads into, fills, shows and writes from `c`. It
  // starts all zero and is never cleared.
  studentRecord c{};
};

// Where a screen hands control next. kQuit ends the run: the exit screen, the
// forced exit, or the end of console input.
enum class Next { kMenu, kQuit };

}  // namespace quorvan
