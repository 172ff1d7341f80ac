#include "record_screens/entry_form.h"
#include "record_screens/operations.h"

namespace quorvan {

bool rec(ProgramState& state) {
  Console& con = state.console;
  formHeading(con);
  // The ID is shown, never asked: it cannot change.
  con.write("\t\t\t\t\tID      :  ");
  con.write(fieldText(state.c.id));
  con.newlines(2);

  bool first = true;
  for (const FieldPrompt& prompt : kFormPrompts) {
    if (!first) con.newlines(2);
    first = false;
    if (!askField(con, state.c, prompt)) return false;
  }
  con.flushInput();
  return true;
}

}  // namespace quorvan
