#include "record_screens/operations.h"
#include "record_screens/shown_field.h"
#include "register/fields.h"

namespace quorvan {

void list(ProgramState& state) {
  Console& con = state.console;
  con.write(" ");
  con.newlines(1);
  con.write("\t\t\t\t\t\t\t\t");
  con.newlines(1);
  con.write("\t\t\t\t");
  con.newlines(1);
  // The ID heads the list; every other field is a labelled value.
  con.write("\t\t\t\t\t");
  con.write(kIdField.label);
  con.write(":  ");
  writeField(con, fieldText(state.c, kIdField));
  for (const Field& field : kFieldsAfterId) {
    con.newlines(2);
    con.write("\t\t\t\t");
    con.write(field.label);
    con.write(": ");
    writeField(con, fieldText(state.c, field));
    con.write("  ");
  }
}

}  // namespace quorvan
