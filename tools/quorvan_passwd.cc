// quorvan-passwd: creates or replaces "login.conf", the operator's login for
// the quorvan register in the current folder.
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>

#include "base/version.h"
#include "console/terminal.h"
#include "register/posix_file_system.h"
#include "settings/login_settings.h"
#include "settings/password_hash.h"
#include "settings/settings_writer.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: quorvan-passwd [--help | --version]\n"
    "Creates or replaces login.conf in the current folder: the user name and\n"
    "password that quorvan's login accepts. Asks for the user name, then for the\n"
    "password twice (not shown on a terminal). From a pipe it reads three lines:\n"
    "  printf 'ann\\nsecret\\nsecret\\n' | quorvan-passwd\n"
    "The password is stored as a yescrypt hash, in a file only you can read.\n";

int fail(std::string_view message) {
  std::cerr << "quorvan-passwd: " << message << "\n";
  return 1;
}

struct Secret {
  std::string text;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

bool ask(quorvan::TerminalInput& in, std::string_view prompt, std::string& line, bool echo) {
  std::cerr << prompt << std::flush;
  if (!in.readLine(line, echo)) return false;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvan;
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << versionText("quorvan-passwd");
    return 0;
  }
  if (argc != 1) {
    std::cerr << "quorvan-passwd: unexpected argument \"" << argv[1] << "\"\n" << kUsage;
    return 2;
  }

  TerminalInput in(0);
  LoginSettings settings;
  if (!ask(in, "User name: ", settings.user, true)) return fail("no user name given");
  if (settings.user.empty()) return fail("the user name is empty");
  if (settings.user.find_first_of(" \t") != std::string::npos)
    return fail("the user name must be one word, without blanks");

  Secret first;
  Secret second;
  if (!ask(in, "Password: ", first.text, false)) return fail("no password given");
  if (first.text.empty()) return fail("the password is empty");
  if (first.text.find_first_of(" \t") != std::string::npos)
    return fail("the password must be one word, without blanks");
  if (!ask(in, "Password again: ", second.text, false)) return fail("the password was not repeated");
  if (first.text != second.text) return fail("the two passwords differ; nothing was changed");

  Result<std::string> hash = makePasswordHash(first.text);
  if (!hash.ok()) return fail("cannot " + hash.status().what() + ": " + hash.status().reason());
  settings.passwordHash = *hash;
  PosixFileSystem folder(".");
  const Outcome written = writeLoginSettings(folder, settings);
  const Status& why = written.status();
  if (!written.made()) return fail("cannot " + why.what() + ": " + why.reason());
  std::cerr << "quorvan-passwd: login.conf written for user " << settings.user;
  if (!written.durable()) {
    std::cerr << ", but not yet safe on disk: " << why.reason() << "\n";
    return 1;
  }
  std::cerr << "\n";
  return 0;
}
