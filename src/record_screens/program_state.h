// What the screens share: the console and the register's store they are
// bound to (its folder or its database), the one working record `c`, and who logged in.
//
// The screens and the record keep the names they are known by, in this
// folder and in front_screens: list (the display of a record), rec (its
// re-entry form), del (the delete), c (the working record), studentRecord
// (the record), mainpage and logscreen (the title page and the login). Other
// names say what they do.
#pragma once

#include <string>

#include "console/console.h"
#include "register/student_record.h"
#include "store/register_store.h"

namespace quorvan {

struct ProgramState {
  Console& console;
  RegisterStore& store;
  // Every record operation reads into, fills, shows and writes from `c`. It
  // starts all zero; only the add form empties it again, for each new record.
  studentRecord c{};
  // The user name the login accepted: the history says who made a change.
  std::string user{};
};

}  // namespace quorvan
