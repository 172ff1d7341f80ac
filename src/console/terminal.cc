#include "console/terminal.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstring>

namespace quorvan {

namespace {

// What the signal handler needs while echo is off. A handler can reach
// nothing else, so this is the one state outside the program's objects.
volatile sig_atomic_t gHiddenFd = -1;
struct termios gSaved;
struct termios gHidden;

// Whether the default action of `sig` ends or stops the program: all but the
// four whose default is to ignore or continue, and the two that cannot be
// caught. (The real-time signals the C library keeps for itself refuse a
// handler and are passed over.)
bool endsOrStops(int sig) {
  switch (sig) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

void restoreAndRaise(int sig) {
  const int saved = errno;
  const int fd = gHiddenFd;
  // The handler runs with every signal blocked, SIGTTOU too, so this works
  // even when the program is in the background.
  if (fd >= 0) tcsetattr(fd, TCSANOW, &gSaved);
  // Let the signal take its usual effect now that the terminal is sane.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction ours {};
  sigaction(sig, &dfl, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  // Still here: the signal stopped us and we were continued. Hide the typing
  // again and go on reading.
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(sig, &ours, nullptr);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &gHidden);
  errno = saved;
}

// Holds back every signal for its lifetime, so that none finds the terminal
// restored and the handlers not yet, or the reverse; a signal that came
// meanwhile takes its effect after.
class SignalsHeld final {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

// Echo off on the terminal, with the restoring handler in place of the
// default action of every signal that ends or stops the program. Signals that
// are ignored or have a handler of their own are left as they are.
class TerminalInput::EchoOff final {
 public:
  EchoOff(int fd, const struct termios& saved) {
    gSaved = saved;
    gHidden = saved;
    gHidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    gHidden.c_lflag |= ECHONL;
    gHiddenFd = fd;
    struct sigaction sa {};
    sa.sa_handler = restoreAndRaise;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (!endsOrStops(sig) || sigaction(sig, nullptr, &old_[sig]) != 0) continue;
      if (old_[sig].sa_handler == SIG_DFL && sigaction(sig, &sa, nullptr) == 0)
        taken_.set(sig);
    }
    tcsetattr(fd, TCSANOW, &gHidden);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    const SignalsHeld held;
    tcsetattr(gHiddenFd, TCSANOW, &gSaved);
    for (int sig = 1; sig < NSIG; ++sig)
      if (taken_.test(sig)) sigaction(sig, &old_[sig], nullptr);
    gHiddenFd = -1;
  }

 private:
  struct sigaction old_[NSIG] {};
  std::bitset<NSIG> taken_;
};

TerminalInput::TerminalInput(int fd) : fd_(fd), isTerminal_(isatty(fd) == 1) {}

TerminalInput::~TerminalInput() { explicit_bzero(buffered_.data(), buffered_.size()); }

bool TerminalInput::refill() {
  if (eof_) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffered_.data(), buffered_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A terminal's end of input (Ctrl-D on an empty line) ends it for good.
      eof_ = true;
      return false;
    }
    start_ = 0;
    end_ = static_cast<size_t>(n);
    return true;
  }
}

size_t TerminalInput::read(char* buffer, size_t capacity) {
  if (capacity == 0 || (start_ == end_ && !refill())) return 0;
  const char* from = buffered_.data() + start_;
  size_t n = std::min(end_ - start_, capacity);
  if (const void* lineEnd = std::memchr(from, '\n', n))
    n = static_cast<size_t>(static_cast<const char*>(lineEnd) - from) + 1;
  std::memcpy(buffer, from, n);
  // Overwrite what moves out, so a password does not stay in this buffer.
  explicit_bzero(buffered_.data() + start_, n);
  start_ += n;
  midLine_ = buffer[n - 1] != '\n';
  return n;
}

void TerminalInput::discardTypedAhead() {
  if (isTerminal_) {
    tcflush(fd_, TCIFLUSH);
    explicit_bzero(buffered_.data(), buffered_.size());
    start_ = end_ = 0;
    midLine_ = false;
    return;
  }
  // A pipe or file keeps its later lines: only the rest of this one goes.
  while (midLine_) {
    if (start_ == end_ && !refill()) break;
    const char* from = buffered_.data() + start_;
    const void* lineEnd = std::memchr(from, '\n', end_ - start_);
    const size_t n = lineEnd ? static_cast<size_t>(static_cast<const char*>(lineEnd) - from) + 1
                             : end_ - start_;
    explicit_bzero(buffered_.data() + start_, n);
    start_ += n;
    if (lineEnd) break;
  }
  midLine_ = false;
}

void TerminalInput::hideTyping() {
  struct termios saved {};
  if (!isTerminal_ || echoOff_ || tcgetattr(fd_, &saved) != 0) return;
  echoOff_ = std::make_unique<EchoOff>(fd_, saved);
}

void TerminalInput::showTyping() { echoOff_.reset(); }

}  // namespace quorvan
