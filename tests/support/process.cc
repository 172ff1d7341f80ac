#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quorvan::testing {

namespace {

std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

void readAll(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

ProcessResult resultOf(int status) {
  ProcessResult r;
  if (WIFEXITED(status)) r.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

double secondsOf(const struct timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Adds `more` to the "NAME=value" setting of `name` in `environment`, after
// a colon, or makes the setting from `inherited` (the test's own value, when
// it has one) and `more`.
void appendTo(std::vector<std::string>& environment, const std::string& name, const std::string& more,
              const char* inherited) {
  const std::string prefix = name + "=";
  for (std::string& setting : environment) {
    if (!setting.starts_with(prefix)) continue;
    setting += (setting.size() > prefix.size() ? ":" : "") + more;
    return;
  }
  const std::string before = inherited != nullptr && *inherited != '\0' ? std::string(inherited) + ":" : "";
  environment.push_back(prefix + before + more);
}

std::vector<std::string> skippingPauses(const std::string& library, std::vector<std::string> environment) {
  appendTo(environment, "LD_PRELOAD", library, getenv("LD_PRELOAD"));
  // A sanitized program refuses to start when a library is loaded before the
  // sanitizer's runtime, unless told this one is meant; its other options,
  // such as leak detection, stay as the test run set them.
  appendTo(environment, "ASAN_OPTIONS", "verify_asan_link_order=0", getenv("ASAN_OPTIONS"));
  return environment;
}

void putAll(std::vector<std::string>& environment) {
  for (std::string& setting : environment) putenv(setting.data());
}

}  // namespace

constexpr uid_t kNobody = 65534;

std::vector<std::string> pausesSkipped(std::vector<std::string> environment) {
  return skippingPauses(QUORVAN_NO_PAUSES_LIBRARY, std::move(environment));
}

void handToNobody(const std::string& folder) {
  if (geteuid() != 0) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) throw std::runtime_error("lchown");
  if (chown(folder.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown");
}

std::string runnableByNobody(const std::string& binary) {
  if (geteuid() != 0) return binary;
  // One folder for the whole test program, open to everyone like /usr/bin,
  // removed when the program ends.
  struct BinFolder {
    BinFolder() {
      char templ[] = "/tmp/quorvan-bin-XXXXXX";
      if (mkdtemp(templ) == nullptr || chmod(templ, 0755) != 0) throw std::runtime_error("mkdtemp");
      path = templ;
    }
    ~BinFolder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::string path;
  };
  static const BinFolder folder;
  const std::string copy = folder.path + "/" + std::filesystem::path(binary).filename().string();
  std::filesystem::copy_file(binary, copy, std::filesystem::copy_options::overwrite_existing);
  if (chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("chmod");
  return copy;
}

ProcessResult runPiped(const std::vector<std::string>& argv, const std::string& folder,
                       const std::string& input, const RunOptions& options) {
  // A program that ends without reading all its input must not take the
  // test down with SIGPIPE: the writer sees EPIPE and stops instead.
  signal(SIGPIPE, SIG_IGN);
  // Everything the child needs is made before the fork: the test may run
  // other threads, and the child only sets it in place.
  std::vector<std::string> environment = options.environment;
  if (options.skipPauses) {
    // Nobody must be able to read the library, as the program itself.
    const std::string library =
        options.asNobody ? runnableByNobody(QUORVAN_NO_PAUSES_LIBRARY) : QUORVAN_NO_PAUSES_LIBRARY;
    environment = skippingPauses(library, std::move(environment));
  }
  std::vector<char*> args = argvOf(argv);
  int output = -1;
  if (!options.outputFile.empty()) {
    output = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) throw std::runtime_error("open " + options.outputFile);
  }
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
    dup2(in[0], 0);
    dup2(output >= 0 ? output : out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (options.fileSizeLimit > 0) {
      signal(SIGXFSZ, SIG_DFL);
      const rlim_t limit = static_cast<rlim_t>(options.fileSizeLimit);
      struct rlimit rl {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    }
    if (options.dataLimit > 0) {
      const rlim_t limit = static_cast<rlim_t>(options.dataLimit);
      struct rlimit rl {limit, limit};
      if (setrlimit(RLIMIT_DATA, &rl) != 0) _exit(126);
    }
    if (options.asNobody && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    if (chdir(folder.c_str()) != 0) _exit(127);
    putAll(environment);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (output >= 0) close(output);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
  });
  ProcessResult r;
  std::thread errReader([&] { readAll(err[0], r.err); });
  readAll(out[0], r.out);
  errReader.join();
  writer.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  ProcessResult done = resultOf(status);
  done.out = std::move(r.out);
  done.err = std::move(r.err);
  done.cpuSeconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
  done.peakKiB = usage.ru_maxrss;
  return done;
}

PtyProcess::PtyProcess(const std::vector<std::string>& argv, const std::string& folder, const PtyOptions& options)
    : asJob_(options.asJob) {
  std::vector<std::string> environment = options.skipPauses ? pausesSkipped() : std::vector<std::string>();
  std::vector<char*> args = argvOf(argv);
  struct winsize size {};
  size.ws_row = 60;
  size.ws_col = options.columns;
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
  pid_ = fork();
  if (pid_ == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // runPiped ignores it in the tests; an ignored signal stays so across exec
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    close(master_);
    close(slave_);
    if (chdir(folder.c_str()) != 0) _exit(127);
    putAll(environment);
    if (asJob_) {
      // Be the shell: put the program in its own foreground group, wait.
      ::signal(SIGTTOU, SIG_IGN);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(0, getpid());
        ::signal(SIGTTOU, SIG_DFL);
        execv(args[0], args.data());
        _exit(127);
      }
      setpgid(job, job);
      tcsetpgrp(0, job);
      int status = 0;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    execv(args[0], args.data());
    _exit(127);
  }
  // The test keeps its end of the slave open, to read its settings.
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close(master_);
  close(slave_);
}

void PtyProcess::type(const std::string& keys) {
  if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
    throw std::runtime_error("write to the terminal");
}

void PtyProcess::drain(int timeoutMs) {
  struct pollfd p {master_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) screen_.append(buf, static_cast<size_t>(n));
}

bool PtyProcess::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return screen_.find(text) != std::string::npos; }, timeout);
}

bool PtyProcess::waitUntil(const std::function<bool()>& state, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!state()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Output wakes this at once; a change of terminal settings or of the
    // program's state has no event to wait on, so it is looked at again soon.
    drain(5);
  }
  return true;
}

bool PtyProcess::waitForPrompt(const std::string& prompt, std::chrono::milliseconds timeout) {
  size_t at = std::string::npos;
  const bool ready = waitUntil(
      [&] {
        at = screen_.find(prompt, promptEnd_);
        return at != std::string::npos && readingTerminal();
      },
      timeout);
  if (ready) promptEnd_ = at + prompt.size();
  return ready;
}

bool PtyProcess::waitForReading(std::chrono::milliseconds timeout) {
  return waitUntil([&] { return readingTerminal(); }, timeout);
}

bool PtyProcess::waitForHiddenTyping(std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        const tcflag_t local = settings().c_lflag;
        return (local & ECHO) == 0 && (local & ECHONL) != 0;
      },
      timeout);
}

bool PtyProcess::waitForStopped(std::chrono::milliseconds timeout) {
  return waitUntil([&] { return programState() == 'T'; }, timeout);
}

bool PtyProcess::waitForRunning(std::chrono::milliseconds timeout) {
  return waitUntil(
      [&] {
        const char state = programState();
        return state != 'T' && state != '?';
      },
      timeout);
}

pid_t PtyProcess::programPid() const {
  if (!asJob_) return pid_;
  // The job leads its own process group, the terminal's foreground one.
  const pid_t group = tcgetpgrp(master_);
  return group > 0 && group != pid_ ? group : -1;
}

char PtyProcess::programState() const {
  const pid_t pid = programPid();
  if (pid <= 0) return '?';
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return '?';
  // "pid (name) S ...": the name may hold blanks and parentheses.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

bool PtyProcess::readingTerminal() const {
  const pid_t pid = programPid();
  if (pid <= 0) return false;
  // "<number> <first argument> ...", or "running" while it runs.
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  if (!(calls >> number >> fd)) return false;
  return number == SYS_read && fd == "0x0" && programState() == 'S';
}

struct termios PtyProcess::settings() const {
  struct termios t {};
  tcgetattr(slave_, &t);
  return t;
}

void PtyProcess::signal(int sig) {
  if (!asJob_) {
    kill(pid_, sig);
    return;
  }
  // The foreground group of the terminal is the program's.
  const pid_t group = tcgetpgrp(master_);
  if (group > 0 && group != pid_) kill(-group, sig);
}

ProcessResult PtyProcess::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    drain(20);
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
  }
  pid_ = -1;
  drain(20);
  ProcessResult r = resultOf(status);
  r.out = screen_;
  return r;
}

}  // namespace quorvan::testing
