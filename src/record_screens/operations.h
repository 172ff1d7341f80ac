// The record operations started from the main menu, and the two forms and the
// display they share. Each works on the program's working record `c`.
#pragma once

#include "record_screens/next.h"
#include "record_screens/program_state.h"

namespace quorvan {

// Menu choice 1: the entry form, appended to the register, and "add more?".
Next add(ProgramState& state);
// Menu choice 2: find a record by Full Name, show it, re-enter it, save it.
Next modify(ProgramState& state);
// Menu choice 3: remove every record with a Full Name.
Next del(ProgramState& state);
// Menu choice 4: find a record by Full Name and show it.
Next search(ProgramState& state);

// Shows every field of `c`; reads nothing. The last line is left open.
void list(ProgramState& state);
// The re-entry form: shows the ID of `c` and reads every other field into it.
// Returns false at end of input.
[[nodiscard]] bool rec(ProgramState& state);

}  // namespace quorvan
