#include <string>

#include "register/data_file.h"
#include "record_screens/entry_form.h"
#include "record_screens/operations.h"

namespace quorvan {

Next del(ProgramState& state) {
  Console& con = state.console;
  con.clearScreen();
  con.newlines(20);
  con.write("\t\t\t\t\tEnter Full Name:");
  con.flushInput();
  std::string name;
  if (!readName(con, name)) return Next::kQuit;
  con.flushInput();

  // The outcome is told after the rewrite, so the screen says what happened.
  const DeleteResult result = deleteRecords(state.files, name, state.c);
  con.write("\t\t\t\t\t");
  con.newlines(1);
  con.write("\t\t\t\t\t");
  if (result.status.ok()) {
    con.write(result.removed > 0 ? "Record Deleted Successfully." : "<<--Record Not Found-->>");
  } else {
    con.write(result.readFailed ? "Cannot read data.txt: " : "Records not deleted: ");
    con.write(result.status.reason());
  }
  con.newlines(2);
  con.write("\t\t\t\t\tPress Enter For Main Menu...");
  return con.waitKey() ? Next::kMenu : Next::kQuit;
}

}  // namespace quorvan
