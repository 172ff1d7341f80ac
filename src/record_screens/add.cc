#include <string>

#include "record_screens/entry_form.h"
#include "record_screens/operations.h"
#include "record_screens/outcome_text.h"

namespace quorvan {

Next add(ProgramState& state) {
  Console& con = state.console;
  // "Add more" draws the form again: a loop, not a new call.
  for (;;) {
    // Each new record starts empty, so Enter alone at a whole-line prompt
    // leaves that field empty instead of storing what the last record read
    // or entered held there.
    state.c = studentRecord{};
    con.clearScreen();
    formHeading(con);

    bool first = true;
    for (const Field& field : kFields) {
      if (!first) con.newlines(2);
      first = false;
      if (!askField(con, state.c, field)) return Next::kQuit;
    }
    con.flushInput();

    const Status saved = state.store.appendRecord(state.c, state.user);
    con.newlines(2);
    con.write("\t\t\t\t");
    writeStatusLine(con, saved, "Record added successfully!!", "Record not saved: ");
    con.newlines(2);
    con.write("\t\t\t\tDo you want to add more?(Y/N)");

    std::string answer;
    // Only the first letter counts.
    if (!con.readToken(answer, 1)) return Next::kQuit;
    if (answer[0] != 'Y' && answer[0] != 'y') return Next::kMenu;
  }
}

}  // namespace quorvan
