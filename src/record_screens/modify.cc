#include <string>

#include "record_screens/entry_form.h"
#include "record_screens/operations.h"
#include "record_screens/outcome_text.h"

namespace quorvan {

namespace {

// The pause on a blank screen before modify says it found nothing.
constexpr int kNotFoundPauseMs = 200;

Next notFound(Console& con, const Status& scan, std::string_view failure = "Cannot read data.txt: ") {
  con.clearScreen();
  con.delay(kNotFoundPauseMs);
  con.flushInput();
  con.newlines(20);
  con.write("\t\t\t\t\t");
  con.flushInput();
  writeStatusLine(con, scan, "<<--Record Not Found-->>", failure);
  return con.waitKey() ? Next::kMenu : Next::kQuit;
}

}  // namespace

Next modify(ProgramState& state) {
  Console& con = state.console;
  std::string name;
  if (!askFullName(con, name)) return Next::kQuit;
  con.flushInput();

  // The register is not held while the operator types: the save checks that
  // the record is still there (see RegisterStore::changeRecord).
  const Result<std::optional<uint64_t>> found = state.store.findRecord(name, state.c);
  if (!found.ok()) return notFound(con, found.status());
  if (!found->has_value()) return notFound(con, Status::Ok());
  // A history.txt no change can append to refuses the save: said now, before
  // the form is typed.
  if (Status history = state.store.checkTakesChanges(); !history.ok())
    return notFound(con, history, "Record not saved: ");
  const uint64_t index = **found;
  const studentRecord original = state.c;

  con.flushInput();
  con.clearScreen();
  con.newlines(11);
  con.write("\t\t\t\t\t<<<==Old Record==>>>");
  con.newlines(1);
  con.write("\t\t\t\t\t");
  list(state);
  con.newlines(2);
  con.write("\t\t\t\t\tPress Enter to modify the record...");
  if (!con.waitKey()) return Next::kQuit;

  con.clearScreen();
  if (!rec(state)) return Next::kQuit;

  const Status saved = state.store.changeRecord(index, original, state.c, state.user).status();
  con.newlines(2);
  con.write("\t\t\t\t\t");
  writeStatusLine(con, saved, "Record Saved !!!", "Record not saved: ");
  return con.waitKey() ? Next::kMenu : Next::kQuit;
}

}  // namespace quorvan
