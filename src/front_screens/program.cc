#include "front_screens/screens.h"

namespace quorvan {

int runProgram(ProgramState& state, const LoginSettings& settings) {
  Console& con = state.console;
  con.clearScreen();
  if (mainpage(state) == Next::kMenu) logscreen(state, settings);
  // Input ended under a prompt: leave the cursor on a fresh line.
  if (con.inputEnded()) con.newlines(1);
  return 0;
}

}  // namespace quorvan
