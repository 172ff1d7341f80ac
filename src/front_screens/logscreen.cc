#include <string.h>  // explicit_bzero

#include <string>

#include "front_screens/screens.h"
#include "settings/password_hash.h"

namespace quorvan {

namespace {

constexpr int kAttempts = 3;
// Longer entries are read whole and fail: never cut down into a match.
constexpr size_t kMaxEntryBytes = 128;

bool accepted(const std::string& user, const std::string& password,
              const LoginSettings& settings) {
  // The hash is computed for every attempt, so a wrong user name takes as
  // long as a wrong password.
  const bool passwordOk =
      password.size() <= kMaxEntryBytes && passwordMatches(password, settings.passwordHash);
  return passwordOk && user.size() <= kMaxEntryBytes && user == settings.user;
}

// A string that is wiped when it goes.
struct Secret {
  std::string text;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

}  // namespace

Next logscreen(ProgramState& state, const LoginSettings& settings) {
  Console& con = state.console;
  int failures = 0;
  for (;;) {
    con.clearScreen();
    con.newlines(10);
    con.write("\t\t\t\t\tUsername: ");
    std::string user;
    if (!con.readToken(user)) return Next::kQuit;
    con.write("\t\t\t\t\t");
    con.newlines(1);
    con.write("\t\t\t\t\tPassword: ");
    Secret password;
    const bool read = con.readToken(password.text, /*secret=*/true);
    con.wipeConsumed();
    if (!read) return Next::kQuit;

    if (accepted(user, password.text, settings)) {
      con.newlines(2);
      con.write("\t\t\t\tYou are accessed to the system!");
      con.newlines(2);
      con.write("\t\t\t\t   Press Enter to continue...");
      con.flushInput();
      if (!con.waitKey()) return Next::kQuit;
      return menu(state);
    }

    con.clearScreen();
    ++failures;
    con.newlines(20);
    con.write("\t\t\t\t\tNo. of attempts remain: ");
    con.write(std::to_string(kAttempts - failures));
    con.flushInput();
    if (!con.waitKey()) return Next::kQuit;
    if (failures < kAttempts) continue;

    con.write("\t\t\t\t\t\t");
    con.newlines(1);
    con.write("\t\t\t\t   No permission to enter the system!");
    if (!con.waitKey()) return Next::kQuit;
    return callExit(state);
  }
}

Next callExit(ProgramState& state) {
  Console& con = state.console;
  con.clearScreen();
  con.newlines(20);
  con.write("\t\t\t\t\t");
  con.flushInput();
  con.write("You are out of the System.");
  con.newlines(2);
  con.write("\t\t\t\t   Press Enter to Continue Exit Program...");
  (void)con.waitKey();
  return Next::kQuit;
}

}  // namespace quorvan
