// Runs the real programs: through pipes, or on a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvan::testing {

struct ProcessResult {
  int exitStatus = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  // What the program used, as wait4 tells it: processor time (user and
  // system) and peak resident size. Filled in by runPiped.
  double cpuSeconds = 0;
  long peakKiB = 0;
};

struct RunOptions {
  // When the tests run as root (which ignores file permissions), run the
  // program as the unprivileged user nobody; the folder is handed to it.
  bool asNobody = false;
  // A limit on the size of the files the program writes (RLIMIT_FSIZE).
  // SIGXFSZ keeps its default action, which ends the program: a program that
  // reports a write past the limit (EFBIG, as on a full disk) ignores it
  // itself.
  long fileSizeLimit = 0;
  // A limit on the program's data segment and private mappings
  // (RLIMIT_DATA), so a test can bound its memory.
  long dataLimit = 0;
  // Added to the program's environment, each "NAME=value".
  std::vector<std::string> environment = {};
  // Preloads the pause skipper (support/no_pauses.cc): the program's timed
  // pauses, such as the title page's animation, take no time, while a wait
  // for a lock another program holds still waits. For the project's own
  // programs, in tests that do not time a pause.
  bool skipPauses = false;
  // Standard output goes to this file (e.g. /dev/null) instead of into the
  // result's `out`.
  std::string outputFile = {};
};

// Runs `argv` in `folder` with `input` on its standard input (a pipe). A
// program name without a slash is looked for on PATH.
ProcessResult runPiped(const std::vector<std::string>& argv, const std::string& folder,
                       const std::string& input, const RunOptions& options = {});

// Gives `folder` and everything in it to nobody when running as root.
void handToNobody(const std::string& folder);

// A copy of `binary` that nobody can run, when running as root: the build
// folder may sit where nobody cannot reach (a clone under mktemp -d, say).
// Otherwise `binary` itself.
std::string runnableByNobody(const std::string& binary);

// The "NAME=value" settings that make a program started with them skip its
// pauses, as RunOptions::skipPauses does, merged into `environment` (a
// preload or sanitizer setting there is kept). For a test that starts the
// program itself: the child puts them into its environment before the exec.
std::vector<std::string> pausesSkipped(std::vector<std::string> environment = {});

// How long a wait for a program lasts before the test gives up on it.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(20);

struct PtyOptions {
  // The program runs as a shell runs a job: in a process group of its own in
  // the foreground, under a session leader that waits for it, so job control
  // (SIGTSTP) works as it does at a prompt.
  bool asJob = false;
  // As RunOptions::skipPauses.
  bool skipPauses = false;
  // The terminal's width; it is 60 lines high.
  unsigned short columns = 120;
};

// A program on a pseudo-terminal: the test types and reads as a person would.
class PtyProcess final {
 public:
  PtyProcess(const std::vector<std::string>& argv, const std::string& folder, const PtyOptions& options = {});
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;
  ~PtyProcess();

  void type(const std::string& keys);
  // Reads until the screen output so far contains `text`; false on time-out.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = kPatience);
  // Reads the screen until `state` holds; false on time-out. What the tests
  // wait for is a state of the program or its terminal, never a time.
  bool waitUntil(const std::function<bool()>& state, std::chrono::milliseconds timeout = kPatience);
  // Waits until `prompt` has been written whole, after the prompt this last
  // matched, and the program sits in a read of its terminal: what is typed
  // next goes to that read, after any flush of typed-ahead input.
  bool waitForPrompt(const std::string& prompt, std::chrono::milliseconds timeout = kPatience);
  // Waits until the program sits in a read of its terminal.
  bool waitForReading(std::chrono::milliseconds timeout = kPatience);
  // Waits until the terminal hides what is typed (ECHO off) but still moves
  // to a new line on Enter (ECHONL on), as for a password.
  bool waitForHiddenTyping(std::chrono::milliseconds timeout = kPatience);
  // Waits until the program has been stopped by job control, or runs again.
  bool waitForStopped(std::chrono::milliseconds timeout = kPatience);
  bool waitForRunning(std::chrono::milliseconds timeout = kPatience);
  // Everything the program has written so far.
  const std::string& screen() const { return screen_; }
  // The terminal's settings as the program's side sees them.
  struct termios settings() const;
  // The program itself: the session leader's job when run as a job.
  pid_t programPid() const;
  // Sends `sig` to the program (to its process group when run as a job).
  void signal(int sig);
  // Waits for the program to end; returns its result (output in `out`).
  ProcessResult wait(std::chrono::milliseconds timeout = kPatience);

 private:
  void drain(int timeoutMs);
  // One letter of /proc/<pid>/stat: 'R', 'S', 'T' (stopped) and so on.
  char programState() const;
  // True while the program is blocked in read(2) on its standard input.
  bool readingTerminal() const;

  bool asJob_ = false;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t promptEnd_ = 0;  // where the last prompt matched by waitForPrompt ends
};

}  // namespace quorvan::testing
