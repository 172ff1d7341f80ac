/*
 * Asks for a Full Name, has the store remove the records under it and turns the returned
 * DeleteResult into one line for the operator. End of input at the name or at the closing key
 * gives kQuit.
 */
#include <string>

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
  DeleteResult result = state.store.deleteRecords(name, state.c, state.user);
  con.write("\t\t\t\t\t");
  con.newlines(1);
  con.write("\t\t\t\t\t");
  switch (result.outcome.kind()) {
    case Outcome::Kind::kDone:
      // A delete that matched nothing also ends as kDone, so the count has to tell the two apart.
      con.write(result.removed > 0 ? "Record Deleted Successfully." : "<<--Record Not Found-->>");
      break;
    case Outcome::Kind::kNotDurable:
      con.write("Records deleted, but not yet safe on disk: ");
      con.write(result.outcome.status().reason());
      break;
    case Outcome::Kind::kNotDone:
      // Tested first, because either text below would tell the operator that nothing was deleted.
      if (result.outcome.status().is(ErrorKind::kUnknownOutcome))
        con.write("Not known whether the records were deleted: ");
      else
        con.write(result.readFailed ? "Cannot read data.txt: " : "Records not deleted: ");
      con.write(result.outcome.status().reason());
      break;
  }
  con.newlines(2);
  con.write("\t\t\t\t\tPress Enter For Main Menu...");
  // The old register's space is freed while the operator reads the outcome.
  con.flush();
  result.replaced.reset();
  return con.waitKey() ? Next::kMenu : Next::kQuit;
}

}  // namespace quorvan
