/*
 * Runs the main menu: it draws the options, reads a number and hands control to the matching
 * record operation or to a local screen. Each of these reports back through Next, where kQuit ends
 * the menu and goes to the caller, and other values draw the menu again.
 */
#include "console/banner.h"
#include "record_screens/operations.h"
#include "front_screens/screens.h"

namespace quorvan {

namespace {

constexpr std::string_view kPublisher = "https://quorvan.example";

Next exitScreen(Console& con) {
  con.clearScreen();
  con.newlines(20);
  con.flushInput();
  con.write("\t\t\t\tBrought To You By ");
  con.write(kPublisher);
  con.newlines(4);
  return Next::kQuit;
}

Next invalidChoice(Console& con) {
  // Flushing comes before the prompt so that the wait below is meant for a new Enter, not for what
  // is left of the rejected entry.
  con.flushInput();
  con.newlines(3);
  con.write("\t\t\t\t      Invalid input!");
  con.newlines(2);
  con.write("\t\t\t\tPress Enter to choose again...");
  return con.waitKey() ? Next::kMenu : Next::kQuit;
}

}  // namespace

Next menu(ProgramState& state) {
  Console& con = state.console;
  // Every operation returns here; the loop, not a chain of calls, is the hub.
  for (;;) {
    con.clearScreen();
    title(con);
    con.write(" 1. Enter new Records\n\n\t\t\t\t");
    con.write(" 2. Modify Records\n\n\t\t\t\t");
    con.write(" 3. Delete Records\n\n\t\t\t\t");
    con.write(" 4. Search and view Records\n\n\t\t\t\t");
    con.write(" 5. Exit\n\n\t\t\t\t");
    con.write("Choose options:[1/2/3/4/5]:");
    con.flushInput();

    int choice = 0;
    const NumberRead read = con.readNumber(choice);
    if (read == NumberRead::kEnd) return Next::kQuit;
    // Input that is not a number becomes 0, which has no case, so it shares the default branch
    // with a number such as 7.
    if (read == NumberRead::kInvalid) choice = 0;

    Next next = Next::kMenu;
    switch (choice) {
      case 1:
        con.clearScreen();
        next = add(state);
        break;
      case 2:
        con.clearScreen();
        next = modify(state);
        break;
      case 3:
        con.clearScreen();
        next = del(state);
        break;
      case 4:
        con.clearScreen();
        next = search(state);
        break;
      case 5:
        return exitScreen(con);
      default:
        next = invalidChoice(con);
        break;
    }
    if (next == Next::kQuit) return Next::kQuit;
  }
}

}  // namespace quorvan
