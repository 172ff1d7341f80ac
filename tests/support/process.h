// Runs the real programs: through pipes, or on a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvan::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  // When the tests run as root (which ignores file permissions), run the
  // program as the unprivileged user nobody; the folder is handed to it.
  bool asNobody = false;
  // A limit on the size of the files the program writes (RLIMIT_FSIZE), with
  // SIGXFSZ ignored so a write past it fails with EFBIG, as on a full disk.
  long fileSizeLimit = 0;
};

// Runs `argv` in `folder` with `input` on its standard input (a pipe).
ProcessResult runPiped(const std::vector<std::string>& argv, const std::string& folder,
                       const std::string& input, const RunOptions& options = {});

// Gives `folder` and everything in it to nobody when running as root.
void handToNobody(const std::string& folder);

// A copy of `binary` that nobody can run, when running as root: the build
// folder may sit where nobody cannot reach (a clone under mktemp -d, say).
// Otherwise `binary` itself.
std::string runnableByNobody(const std::string& binary);

// A program on a pseudo-terminal: the test types and reads as a person would.
class PtyProcess final {
 public:
  // With `asJob`, the program runs as a shell runs a job: in a process group
  // of its own in the foreground, under a session leader that waits for it,
  // so job control (SIGTSTP) works as it does at a prompt.
  PtyProcess(const std::vector<std::string>& argv, const std::string& folder, bool asJob = false);
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;
  ~PtyProcess();

  void type(const std::string& keys);
  // Reads until the screen output so far contains `text`; false on time-out.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Everything the program has written so far.
  const std::string& screen() const { return screen_; }
  // The terminal's settings as the program's side sees them.
  struct termios settings() const;
  // Sends `sig` to the program (to its process group when run as a job).
  void signal(int sig);
  // Waits for the program to end; returns its result (output in `out`).
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  void drain(int timeoutMs);
  bool asJob_ = false;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
};

}  // namespace quorvan::testing
