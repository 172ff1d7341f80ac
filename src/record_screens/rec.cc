/*
 * Runs the re-entry form over state.c. askField overwrites that record field by field, so a false
 * return partway leaves the earlier answers in it.
 */
#include "record_screens/entry_form.h"
#include "record_screens/operations.h"
#include "record_screens/shown_field.h"

namespace quorvan {

bool rec(ProgramState& state) {
  Console& con = state.console;
  formHeading(con);
  // The ID is shown, never asked: it cannot change.
  con.write("\t\t\t\t\t");
  con.write(kIdField.label);
  con.write(":  ");
  writeField(con, fieldText(state.c, kIdField));
  con.newlines(2);

  bool first = true;
  for (const Field& field : kFieldsAfterId) {
    if (!first) con.newlines(2);
    first = false;
    if (!askField(con, state.c, field)) return false;
  }
  con.flushInput();
  return true;
}

}  // namespace quorvan
