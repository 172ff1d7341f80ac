// quorvan-passwd: creates or replaces "login.conf", the operator's login for
// the quorvan register in the current folder.
#include <signal.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>

#include "base/version.h"
#include "console/line_source.h"
#include "console/terminal.h"
#include "files/posix_file_system.h"
#include "settings/login_entry.h"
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
    "Each is one word of 1 to 128 bytes: no blank, tab, CR, VT, FF or zero byte.\n"
    "The password is stored as a yescrypt hash, in a file only you can read.\n";

int fail(std::string_view message) {
  std::cerr << "quorvan-passwd: " << message << "\n";
  return 1;
}

struct Secret {
  std::string text;
  ~Secret() { explicit_bzero(text.data(), text.size()); }
};

// Enough to tell a line longer than an entry may be, even after a CR LF
// line end loses its CR.
constexpr size_t kLineCapacity = quorvan::kMaxLoginEntryBytes + 2;

// Writes the prompt and reads one line without its line end ("\n" or "\r\n").
// With `hidden`, the typing is hidden before the prompt is written.
bool ask(quorvan::TerminalInput& in, std::string_view prompt, std::string& line, bool hidden) {
  if (hidden) in.hideTyping();
  std::cerr << prompt << std::flush;
  const bool read = quorvan::readBoundedLine(in, line, kLineCapacity);
  if (hidden) in.showTyping();
  if (!read) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvan;
  // A write past the file size limit (RLIMIT_FSIZE) then fails with EFBIG
  // and is reported like a full disk, instead of killing the program midway.
  ::signal(SIGXFSZ, SIG_IGN);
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
  if (!ask(in, "User name: ", settings.user, false)) return fail("no user name given");
  if (std::string fault = loginEntryFault(settings.user, "user name"); !fault.empty())
    return fail(fault);

  Secret first;
  Secret second;
  if (!ask(in, "Password: ", first.text, true)) return fail("no password given");
  if (std::string fault = loginEntryFault(first.text, "password"); !fault.empty())
    return fail(fault);
  if (!ask(in, "Password again: ", second.text, true)) return fail("the password was not repeated");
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
