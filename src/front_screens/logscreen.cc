#include <string.h>  // explicit_bzero

#include <string>

#include "front_screens/screens.h"
#include "settings/login_entry.h"
#include "settings/password_hash.h"

namespace quorvan {

namespace {

constexpr int kAttempts = 3;
// One byte more than an entry may have: a longer entry is kept that far and
// fails, never cut down into a match.
constexpr size_t kEntryCapacity = kMaxLoginEntryBytes + 1;

bool accepted(const std::string& user, const std::string& password,
              const LoginSettings& settings) {
  // The hash is computed for every attempt, so a wrong user name takes as
  // long as a wrong password.
  const bool passwordOk = isLoginEntry(password) && passwordMatches(password, settings.passwordHash);
  return passwordOk && isLoginEntry(user) && user == settings.user;
}

// A string that is wiped when it goes.
struct Secret {
  std::string text;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

enum class Attempt { kAccepted, kRefused, kEnded };

// Asks for the user name and the password once. The password is wiped as soon
// as it has been checked.
Attempt askLogin(Console& con, const LoginSettings& settings) {
  con.clearScreen();
  con.newlines(10);
  con.write("\t\t\t\t\tUsername: ");
  std::string user;
  if (!con.readToken(user, kEntryCapacity)) return Attempt::kEnded;
  con.write("\t\t\t\t\t");
  con.newlines(1);
  Secret password;
  bool read = false;
  {
    // Echo goes off before the prompt shows, so nothing typed the moment it
    // appears is echoed.
    HiddenTyping hidden(con);
    con.write("\t\t\t\t\tPassword: ");
    read = con.readToken(password.text, kEntryCapacity);
    con.wipeConsumed();
  }
  if (!read) return Attempt::kEnded;
  return accepted(user, password.text, settings) ? Attempt::kAccepted : Attempt::kRefused;
}

}  // namespace

Next logscreen(ProgramState& state, const LoginSettings& settings) {
  Console& con = state.console;
  int failures = 0;
  for (;;) {
    const Attempt attempt = askLogin(con, settings);
    if (attempt == Attempt::kEnded) return Next::kQuit;

    if (attempt == Attempt::kAccepted) {
      state.user = settings.user;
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
