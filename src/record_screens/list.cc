#include "record_screens/operations.h"

namespace quorvan {

namespace {

// One labelled value; the labels are padded to 16 columns.
void show(Console& con, std::string_view label, std::string_view value) {
  con.write("\t\t\t\t");
  con.write(label);
  con.write(": ");
  con.write(value);
  con.write("  ");
}

}  // namespace

void list(ProgramState& state) {
  Console& con = state.console;
  const studentRecord& c = state.c;
  con.write(" ");
  con.newlines(1);
  con.write("\t\t\t\t\t\t\t\t");
  con.newlines(1);
  con.write("\t\t\t\t");
  con.newlines(1);
  con.write("\t\t\t\t\tID      :  ");
  con.write(fieldText(c.id));
  con.newlines(2);
  show(con, "Full Name       ", fieldText(c.fullName));
  con.newlines(2);
  show(con, "Class           ", fieldText(c.className));
  con.newlines(2);
  show(con, "Branch          ", fieldText(c.branch));
  con.newlines(2);
  show(con, "Address         ", fieldText(c.address));
  con.newlines(2);
  show(con, "Email Address   ", fieldText(c.email));
  con.newlines(2);
  show(con, "Roll No.        ", fieldText(c.rollNo));
  con.newlines(2);
  show(con, "Phone No.       ", fieldText(c.phoneNo));
}

}  // namespace quorvan
