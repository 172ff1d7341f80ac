// The front-end screens: the title page, the login gate, the main menu and
// the two ways out. mainpage and logscreen are the names the title page and
// the login are known by (see record_screens/program_state.h).
#pragma once

#include "record_screens/next.h"
#include "record_screens/program_state.h"
#include "settings/login_settings.h"

namespace quorvan {

// The title page: date, banner, credits, Enter, and the "Loading" animation.
Next mainpage(ProgramState& state);
// The login gate: three attempts, then the forced exit. On success it runs the
// main menu until the program ends.
Next logscreen(ProgramState& state, const LoginSettings& settings);
// The forced exit after the third failed login.
Next callExit(ProgramState& state);
// The main menu; runs the record operations until choice 5 or the end of input.
Next menu(ProgramState& state);

// The whole run from the first clear of the screen. Returns the exit status.
int runProgram(ProgramState& state, const LoginSettings& settings);

}  // namespace quorvan
