// quorvan: the student register. Runs in the register's folder: its records
// are in "data.txt" and its operator's login in "login.conf", both there.
#include <iostream>

#include "base/system_clock.h"
#include "console/console.h"
#include "console/terminal.h"
#include "register/posix_file_system.h"
#include "front_screens/screens.h"
#include "settings/login_settings.h"

int main() {
  using namespace quorvan;
  const std::string settingsFile(kLoginSettingsFile);
  Result<LoginSettings> settings = loadLoginSettings(settingsFile);
  if (!settings.ok()) {
    std::cerr << "quorvan: " << settingsFile << ": " << settings.status().reason()
              << "; create it with quorvan-passwd\n";
    return 1;
  }

  TerminalInput input(0);
  SystemClock clock;
  PosixFileSystem files(".");
  Console console(input, std::cout, clock);
  ProgramState state{console, files};
  const int status = runProgram(state, *settings);
  std::cout.flush();
  return status;
}
