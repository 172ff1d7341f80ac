// quorvan-records: the register's workbench. Lists, finds and counts
// records, exports them for other programs and imports them back, checks the
// file, and keeps backups. It takes the same lock as quorvan, for one block
// at a time, so it is safe beside a running copy and never keeps it waiting
// on its own output.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

#include "base/version.h"
#include "options.h"
#include "files/posix_file_system.h"
#include "register/trusted_files.h"
#include "tool.h"
#include "text/table_width.h"

namespace quorvan::records {

int Tool::fail(const std::string& message) const {
  std::cerr << "quorvan-records: " << message << "\n";
  return kFailure;
}

int Tool::reportChange(const std::string& report, int status) const {
  Status s = out.add(report);
  if (s.ok()) s = out.flush();
  if (s.ok()) return status;
  std::string made = report;
  while (made.ends_with('\n')) made.pop_back();
  for (size_t at; (at = made.find('\n')) != std::string::npos;) made.replace(at, 1, "; ");
  return fail(made + "; cannot write to standard output", s);
}

void Tool::tellTorn(const HistorySettlement& settlement) const {
  if (settlement.torn.empty() || settlement.written) return;
  fail(settlement.description());
}

int Tool::usage(const std::string& message) const {
  std::cerr << "quorvan-records: " << message << "\nTry 'quorvan-records --help' for more information.\n";
  return kUsageError;
}

Result<RecordSource> Tool::registerSource() {
  if (!database) return RecordSource::theRegister();
  if (!snapshot) {
    Result<std::unique_ptr<DatabaseSnapshot>> opened = DatabaseSnapshot::open(*database);
    if (!opened.ok()) return opened.status();
    snapshot = std::move(*opened);
    if (snapshot->movedOut())
      std::cerr << "quorvan-records: the register was moved out of the database into a folder (quorvan-records "
                   "move --to-folder): this is its copy as it was then\n";
  }
  return RecordSource::inDatabase(*snapshot);
}

Result<RegisterHistory> Tool::registerHistory() {
  Result<RecordSource> source = registerSource();
  if (!source.ok()) return source.status();
  return openRegisterHistory(fs, source->database());
}

Status Tool::makeBackupFolder(bool* made) const {
  // Called once the register's folder is the current one.
  const bool now = ::mkdir("backups", 0700) == 0;
  if (made) *made = now;
  if (now || errno == EEXIST) return Status::Ok();
  return Status::FromErrno("mkdir backups", errno).about(pathOf("backups"));
}

namespace {

std::string localTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[64];
  return std::strftime(text, sizeof text, format, &tm) > 0 ? text : "";
}

// The system's name of the user running the tool, or the number where the
// user has no name.
std::string userName() {
  const uid_t uid = ::geteuid();
  passwd entry{};
  passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
  return std::to_string(uid);
}

std::string currentFolder() {
  char path[4096];
  return ::getcwd(path, sizeof path) ? path : ".";
}

std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

struct Command {
  const char* name;
  int (*run)(Tool&, Args);
};

constexpr Command kCommands[] = {
    {"list", runList},
    {"find", runFind},
    {"stats", runStats},
    {"export", runExport},
    {"check", runCheck},
    {"import", runImport},
    {"backup", runBackup},
    {"restore", runRestore},
    {"delete", runDelete},
    {"edit", runEdit},
    {"history", runHistory},
    {"undo", runUndo},
    {"forget", runForget},
    // Between the folder and the database either way: it reads database.conf itself.
    {"move", runMove},
};

constexpr int kVersionOption = 1000;

}  // namespace

}  // namespace quorvan::records

int main(int argc, char** argv) {
  using namespace quorvan;
  using namespace quorvan::records;
  // A write past the file size limit (RLIMIT_FSIZE) then fails with EFBIG
  // and is reported like a full disk, instead of killing the program midway.
  ::signal(SIGXFSZ, SIG_IGN);

  // Sorted lists follow the user's collation; everything else the tool
  // writes is the same in every locale.
  std::setlocale(LC_COLLATE, "");
  PosixFileSystem fs(".");
  Output out(STDOUT_FILENO);
  Tool tool{fs, currentFolder(), "", out, false, {}, {}, "", ""};
  tool.terminal = ::isatty(STDOUT_FILENO) == 1;
  tool.tableWidth = tableWidth(STDOUT_FILENO);
  tool.stamp = localTime("%Y%m%d-%H%M%S");
  tool.user = userName();

  // The options before the command; "+" stops at the command's name.
  const option globals[] = {{"register", required_argument, nullptr, 'C'},
                            {"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, kVersionOption},
                            {nullptr, 0, nullptr, 0}};
  std::string folder;
  opterr = 0;
  for (;;) {
    const int code = getopt_long(argc, argv, "+:C:h", globals, nullptr);
    if (code == -1) break;
    const std::string word = argv[optind - 1];
    if (code == 'C') {
      folder = optarg;
    } else if (code == 'h') {
      std::cout << kUsage << std::flush;
      return std::cout ? kSuccess : tool.fail("cannot write to standard output");
    } else if (code == kVersionOption) {
      std::cout << versionText("quorvan-records") << std::flush;
      return std::cout ? kSuccess : tool.fail("cannot write to standard output");
    } else if (code == ':') {
      return tool.usage("option '" + word + "' needs a value");
    } else {
      return tool.usage("unknown option '" + word + "'");
    }
  }
  if (optind >= argc) return tool.usage("no command given");
  const std::string name = argv[optind];
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (name == c.name) command = &c;
  if (command == nullptr) return tool.usage("unknown command \"" + name + "\"");

  // As with make -C and git -C, every name after -C is taken from DIR.
  if (!folder.empty()) {
    if (::chdir(folder.c_str()) != 0) return tool.fail("cannot enter " + folder + ": " + std::strerror(errno));
    tool.folder = folder;
    tool.prefix = folder.ends_with('/') ? folder : folder + "/";
  }
  tool.heading = {lastComponent(currentFolder()), localTime("%Y-%m-%d"), "", "in the order of data.txt"};
  // Every command works on the register: a folder or a file of it that
  // another user could have put there or could change stops it at once.
  if (Status trusted = checkRegisterFolder(fs); !trusted.ok()) return tool.fail(trusted.reason());
  // A folder with a database.conf keeps its register in PostgreSQL.
  Result<DatabaseConf> conf = loadDatabaseConf(fs);
  if (conf.ok()) tool.database = std::move(*conf);
  else if (!conf.status().is(ErrorKind::kNotFound)) return tool.fail(conf.status().reason());  // names the file
  return command->run(tool, Args(argv + optind, argv + argc));
}
