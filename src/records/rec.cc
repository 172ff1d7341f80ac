/*
 * Shows the ID of state.c, then has askField write an answer for each entry of kFormPrompts
 * straight into that record, so stopping at end of input leaves the earlier answers in place.
 */
#include "records/entry_form.h"
#include "records/operations.h"

namespace quorvan {

bool rec(ProgramState& state) {
  Console& con = state.console;
  con.write(" ");
  con.newlines(1);
  for (int i = 0; i < 3; ++i) {
    con.write("\t\t\t\t");
    con.newlines(1);
  }
  con.newlines(4);
  con.write("\t\t\t\tEnter The Information Below: ");
  con.newlines(2);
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
