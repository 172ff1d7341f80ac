// quorvan: the student register. Runs in the register's folder: its records
// are in "data.txt" (or in the PostgreSQL database its "database.conf" names)
// and its operator's login in "login.conf", both there.
#include <signal.h>

#include <iostream>
#include <string_view>

#include "base/system_clock.h"
#include "base/version.h"
#include "console/console.h"
#include "console/terminal.h"
#include "files/posix_file_system.h"
#include "front_screens/screens.h"
#include "settings/login_settings.h"
#include "store/open_store.h"

namespace {

constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "Usage: quorvan\n"
    "       quorvan --help | --version\n"
    "Keeps a register of student records at the console: a title page, the\n"
    "operator's login, and a menu to add, modify, delete and search records.\n"
    "Run it in the register's folder: the records are kept in data.txt there,\n"
    "the login in login.conf (made with quorvan-passwd).\n"
    "See man quorvan, and man 5 quorvan for the files.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvan;
  // A write past the file size limit (RLIMIT_FSIZE) then fails with EFBIG
  // and is reported like a full disk, instead of killing the program midway.
  ::signal(SIGXFSZ, SIG_IGN);
  // The program itself takes no arguments; these few answer a user or a
  // script without starting a session that clears the screen.
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::cout << versionText("quorvan");
      return 0;
    }
    // "--help" or "--version" followed by more: the extra one is the fault.
    const bool known = arg == "--help" || arg == "--version";
    std::cerr << "quorvan: unexpected argument \"" << argv[known ? 2 : 1] << "\"\n" << kUsage;
    return kUsageError;
  }

  PosixFileSystem files(".");
  const std::string settingsFile(kLoginSettingsFile);
  Result<LoginSettings> settings = loadLoginSettings(files);
  if (!settings.ok()) {
    std::cerr << "quorvan: " << settingsFile << ": " << settings.status().reason()
              << "; create it with quorvan-passwd\n";
    return 1;
  }

  // A folder with a database.conf keeps its records in PostgreSQL. A
  // server out of reach is said now, naming it; the session goes on, and
  // each operation then fails as it would on an unreadable data.txt.
  Result<OpenedStore> opened = openRegisterStore(files);
  if (!opened.ok()) {
    // The reason names database.conf.
    std::cerr << "quorvan: " << opened.status().reason() << "\n";
    return 1;
  }
  if (!opened->connected.ok()) std::cerr << "quorvan: " << opened->connected.reason() << "\n";

  TerminalInput input(0);
  SystemClock clock;
  Console console(input, std::cout, clock);
  ProgramState state{console, *opened->store};
  const int status = runProgram(state, *settings);
  std::cout.flush();
  return status;
}
