#include "console/banner.h"
#include "front_screens/screens.h"

namespace quorvan {

namespace {

// The loading animation: a dot every 150 ms, 25 of them.
constexpr int kLoadingDots = 25;
constexpr int kLoadingDotMs = 150;

}  // namespace

Next mainpage(ProgramState& state) {
  Console& con = state.console;
  con.clearScreen();
  date(con);
  con.newlines(1);
  banner(con);
  con.newlines(3);
  con.write("\t\t\t\tPrepared By    :   Pellandro");
  con.newlines(2);
  con.write("\t\t\t\tMini Project   :   Quorvan");
  con.newlines(2);
  con.write("\t\t\t\tGuided By      :   Dr.Ulvarrow");
  con.newlines(2);
  con.write("\t\t\t\t    Press Enter to continue......");
  con.newlines(2);
  // The first read of the run; whatever else was typed on the line stays
  // pending for the login.
  if (!con.waitKey()) return Next::kQuit;
  con.write("\t\t\t\tLoading");
  for (int i = 0; i < kLoadingDots; ++i) {
    con.delay(kLoadingDotMs);
    con.write(".");
  }
  return Next::kMenu;
}

}  // namespace quorvan
