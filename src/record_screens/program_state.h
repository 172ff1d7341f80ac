// What the screens share: the console and the register's files they are bound
// to, the one working record `c`, and who logged in.
//
// The screens and the record keep the names they are known by, in this
// folder and in front_screens: list (the display of a record), rec (its
// re-entry form), del (the delete), c (the working record), studentRecord
// (the record), mainpage and logscreen (the title page and the login). Other
// names say what they do.
#pragma once

#include <string>

#include "console/console.h"
#include "files/file_system.h"
#include "register/student_record.h"

namespace quorvan {

struct ProgramState {
  Console& console;
  FileSystem& files;
  // Every record operation reads into, fills, shows and writes from `c`. It
  // starts all zero; only the add form empties it again, for each new record.
  studentRecord c{};
  // The user name the login accepted: the history says who made a change.
  std::string user{};
};

}  // namespace quorvan
