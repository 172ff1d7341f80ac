#include "console/terminal.h"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace quorvan {

namespace {

// While echo is off, a signal that would stop or end the program first puts
// the terminal back as it was. These are what the handler may touch.
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
volatile sig_atomic_t gHiddenFd = -1;
struct termios gSaved;
struct termios gHidden;

void restoreAndRaise(int sig) {
  const int saved = errno;
  const int fd = gHiddenFd;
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
  // Still here: the signal stopped us and we were continued (SIGTSTP). Hide
  // the typing again and go on reading.
  sigaction(sig, &ours, nullptr);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &gHidden);
  errno = saved;
}

// Installs the restoring handler for the length of one hidden read, leaving
// alone any signal the program was started with ignored.
class HiddenReadGuard final {
 public:
  HiddenReadGuard(int fd, const struct termios& saved, const struct termios& hidden) {
    gSaved = saved;
    gHidden = hidden;
    gHiddenFd = fd;
    struct sigaction sa {};
    sa.sa_handler = restoreAndRaise;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
      sigaction(kRestoreSignals[i], nullptr, &old_[i]);
      if (old_[i].sa_handler != SIG_IGN) sigaction(kRestoreSignals[i], &sa, nullptr);
    }
  }
  HiddenReadGuard(const HiddenReadGuard&) = delete;
  HiddenReadGuard& operator=(const HiddenReadGuard&) = delete;
  ~HiddenReadGuard() {
    const int fd = gHiddenFd;
    tcsetattr(fd, TCSANOW, &gSaved);
    for (size_t i = 0; i < std::size(kRestoreSignals); ++i)
      sigaction(kRestoreSignals[i], &old_[i], nullptr);
    gHiddenFd = -1;
  }

 private:
  struct sigaction old_[std::size(kRestoreSignals)];
};

}  // namespace

TerminalInput::TerminalInput(int fd) : fd_(fd), isTerminal_(isatty(fd) == 1) {
  // Room for a typed line, so a password never sits in a buffer that a
  // reallocation leaves behind unwiped.
  buffered_.reserve(8192);
}

TerminalInput::~TerminalInput() {
  if (!buffered_.empty()) explicit_bzero(buffered_.data(), buffered_.size());
}

bool TerminalInput::readLine(std::string& line, bool echo) {
  if (!echo && isTerminal_) return readHidden(line);
  return readVisible(line);
}

bool TerminalInput::readVisible(std::string& line) {
  line.clear();
  for (;;) {
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      line.assign(buffered_, 0, end + 1);
      // Overwrite what moves out, so a password does not stay in this buffer.
      explicit_bzero(buffered_.data(), end + 1);
      buffered_.erase(0, end + 1);
      return true;
    }
    if (eof_) {
      line.swap(buffered_);
      buffered_.clear();
      return !line.empty();
    }
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A terminal's end of input (Ctrl-D on an empty line) ends it for good.
      eof_ = true;
      continue;
    }
    buffered_.append(chunk, static_cast<size_t>(n));
    explicit_bzero(chunk, static_cast<size_t>(n));
  }
}

bool TerminalInput::readHidden(std::string& line) {
  struct termios saved {};
  if (tcgetattr(fd_, &saved) != 0) return readVisible(line);
  struct termios hidden = saved;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  hidden.c_lflag |= ECHONL;
  HiddenReadGuard guard(fd_, saved, hidden);
  tcsetattr(fd_, TCSANOW, &hidden);
  return readVisible(line);
}

void TerminalInput::discardTypedAhead() {
  if (!isTerminal_) return;
  tcflush(fd_, TCIFLUSH);
  explicit_bzero(buffered_.data(), buffered_.size());
  buffered_.clear();
}

}  // namespace quorvan
