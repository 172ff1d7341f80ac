/*
 * Looks a record up by Full Name; findRecord fills state.c, which list then shows. A miss and a
 * failed read share the other branch, where writeStatusLine picks the text by status.
 */
#include <string>

#include "record_screens/entry_form.h"
#include "record_screens/operations.h"
#include "record_screens/outcome_text.h"

namespace quorvan {

Next search(ProgramState& state) {
  Console& con = state.console;
  con.clearScreen();
  std::string name;
  if (!askFullName(con, name)) return Next::kQuit;

  const Result<std::optional<uint64_t>> found = state.store.findRecord(name, state.c);
  if (found.ok() && found->has_value()) {
    con.clearScreen();
    con.newlines(7);
    con.write("\t\t\t\t\t<<==Search Succesfull==>>");
    // Drops the line end left by the name read, so that waitKey waits for a new key.
    con.flushInput();
    if (!con.waitKey()) return Next::kQuit;
    list(state);
  } else {
    con.clearScreen();
    // Takes the line end the name read left pending: no wait here.
    if (!con.waitKey()) return Next::kQuit;
    con.newlines(20);
    con.write("\t\t\t\t\t");
    writeStatusLine(con, found.status(), "<<--Record Not Found-->>", "Cannot read data.txt: ");
  }
  con.newlines(3);
  con.write("\t\t\t\t\tPress Enter For Main Menu...");
  return con.waitKey() ? Next::kMenu : Next::kQuit;
}

}  // namespace quorvan
