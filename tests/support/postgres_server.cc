#include "support/postgres_server.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace quorvan::testing {

namespace {

constexpr uid_t kNobody = 65534;

// The folder of the newest PostgreSQL's server programs that Debian's
// packages installed; without one, the programs are looked for on PATH.
std::string programFolder() {
  std::error_code ec;
  std::string best;
  int bestVersion = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = entry.path().string() + "/bin";
    if (!std::filesystem::exists(bin + "/initdb", ec)) continue;
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion) {
      bestVersion = version;
      best = bin;
    }
  }
  return best;
}

std::string program(std::string_view name) {
  static const std::string folder = programFolder();
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Runs a PostgreSQL program as the server's user; throws with its output.
void mustRun(const std::vector<std::string>& argv, const std::string& folder, const std::string& log = "") {
  const ProcessResult r = runPiped(argv, folder, "", {.asNobody = true, .environment = {"HOME=" + folder}});
  if (r.exitStatus == 0) return;
  std::string said = r.out + r.err;
  if (r.exitStatus == 127)
    said += "(not found: PostgreSQL's server programs come with the Debian package postgresql)\n";
  if (!log.empty()) said += "the server's log:\n" + log;
  throw std::runtime_error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed (exit " +
                           std::to_string(r.exitStatus) + "):\n" + said);
}

void makeFolderForNobody(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + path);
  if (::geteuid() == 0 && ::chown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown " + path);
}

void appendSettings(const std::string& data, const std::string& settings) {
  std::ofstream conf(data + "/postgresql.conf", std::ios::app);
  conf << settings;
  if (!conf.flush()) throw std::runtime_error("write " + data + "/postgresql.conf");
}

// The folder every server of this test program lives in, and its watchdog:
// a process of the servers' user that reads a pipe whose other end only
// this program holds. When the program is gone, however it went, the read
// ends, and the watchdog stops what still runs and removes the folder.
class ServerRoot final {
 public:
  ServerRoot() {
    char templ[] = "/tmp/quorvan-pg-XXXXXX";
    if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = templ;
    if (::geteuid() == 0 && ::chown(path_.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string script =
        "cat >/dev/null\n"
        "for data in \"$1\"/*/data; do\n"
        "  [ -f \"$data/postmaster.pid\" ] && \"$2\" stop -D \"$data\" -m immediate -s >/dev/null 2>&1\n"
        "done\n"
        "rm -rf \"$1\"\n";
    const std::string pgCtl = program("pg_ctl");
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), "sh", path_.c_str(), pgCtl.c_str(), nullptr};
    watchdog_ = ::fork();
    if (watchdog_ < 0) throw std::runtime_error("fork");
    if (watchdog_ == 0) {
      ::setsid();  // an interrupt of the terminal is for the tests, not for it
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(ends[0], 0);
      ::close_range(3, ~0U, 0);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(126);
      ::execv(argv[0], const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(ends[0]);
    keeper_ = ends[1];
  }
  ~ServerRoot() {
    ::close(keeper_);
    ::waitpid(watchdog_, nullptr, 0);
  }
  std::string newFolder() {
    const std::string folder = path_ + "/server" + std::to_string(++servers_);
    makeFolderForNobody(folder);
    return folder;
  }

 private:
  std::string path_;
  pid_t watchdog_ = -1;
  int keeper_ = -1;
  int servers_ = 0;
};

ServerRoot& serverRoot() {
  static ServerRoot root;
  return root;
}

// What both a primary and a standby say; a standby's own lines come after a
// copy of its primary's, and the later line wins.
std::string settingsOf(const std::string& socket) {
  return "\n# The tests' server\n"
         "listen_addresses = ''\n"
         "unix_socket_directories = '" + socket + "'\n"
         "port = 5432\n"
         // Servers are stopped here, machines do not lose power: what the
         // page cache holds is enough for crash recovery.
         "fsync = off\n"
         "shared_buffers = 16MB\n"
         "max_connections = 40\n"
         "autovacuum = off\n"
         "synchronous_standby_names = '*'\n"
         "synchronous_commit = local\n"
         "wal_retrieve_retry_interval = 100ms\n";
}

}  // namespace

PostgresServer::PostgresServer(std::string folder)
    : folder_(std::move(folder)), data_(folder_ + "/data"), socket_(folder_ + "/socket") {}

std::unique_ptr<PostgresServer> PostgresServer::start() {
  std::unique_ptr<PostgresServer> server(new PostgresServer(serverRoot().newFolder()));
  mustRun({program("initdb"), "-D", server->data_, "-U", "quorvan", "--auth=trust", "-E", "UTF8", "--no-locale",
           "--no-sync", "--no-instructions"},
          server->folder_);
  makeFolderForNobody(server->socket_);
  appendSettings(server->data_, settingsOf(server->socket_));
  server->startServer();
  return server;
}

std::unique_ptr<PostgresServer> PostgresServer::startStandby() const {
  std::unique_ptr<PostgresServer> standby(new PostgresServer(serverRoot().newFolder()));
  mustRun({program("pg_basebackup"), "-D", standby->data_, "-h", socket_, "-p", "5432", "-U", "quorvan", "-R",
           "-X", "stream", "-c", "fast", "--no-sync"},
          standby->folder_, log());
  makeFolderForNobody(standby->socket_);
  // Promoted, it has no standby of its own to wait for.
  appendSettings(standby->data_, settingsOf(standby->socket_) + "synchronous_standby_names = ''\n");
  standby->startServer();
  return standby;
}

void PostgresServer::startServer() {
  mustRun({program("pg_ctl"), "start", "-D", data_, "-l", folder_ + "/server.log", "-w", "-t", "60", "-s"}, folder_,
          log());
  running_ = true;
  mustRun({program("pg_isready"), "-q", "-h", socket_, "-p", "5432", "-U", "quorvan", "-d", "postgres"}, folder_,
          log());
}

PostgresServer::~PostgresServer() {
  if (running_) {
    const ProcessResult r = runPiped({program("pg_ctl"), "stop", "-D", data_, "-m", "immediate", "-w", "-s"}, folder_,
                                     "", {.asNobody = true});
    (void)r;  // a server that will not stop is the watchdog's
  }
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string PostgresServer::conninfo(std::string_view database) const {
  return "host=" + socket_ + " port=5432 user=quorvan dbname=" + std::string(database);
}

void PostgresServer::stop(std::string_view mode) {
  mustRun({program("pg_ctl"), "stop", "-D", data_, "-m", std::string(mode), "-w", "-s"}, folder_, log());
  running_ = false;
}

void PostgresServer::restart() { startServer(); }

void PostgresServer::promote() { mustRun({program("pg_ctl"), "promote", "-D", data_, "-w", "-s"}, folder_, log()); }

std::string PostgresServer::log() const {
  std::ifstream in(folder_ + "/server.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvan::testing
