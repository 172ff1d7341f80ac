// Test bindings for the console and the file system.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "console/console.h"
#include "console/line_source.h"
#include "register/fields.h"
#include "register/posix_file_system.h"
#include "record_screens/program_state.h"

namespace quorvan::testing {

// Console input from a script, delivered a line at a time like a pipe (a
// line longer than the reader's buffer in pieces).
//
// Watching the screen, it also notes where in the output each line was read
// and each flush of typed-ahead input came, so a session can be compared with
// every wait in its place (see Session::transcript).
class ScriptedInput final : public LineSource {
 public:
  explicit ScriptedInput(std::string script) : script_(std::move(script)) {}
  size_t read(char* buffer, size_t capacity) override;
  // Counts the discards; drops the rest of a line of which pieces were read.
  void discardTypedAhead() override;
  void hideTyping() override { hidden_ = true; }
  void showTyping() override { hidden_ = false; }

  void watch(const std::ostringstream& screen) { screen_ = &screen; }
  // Each mark and the length of the output when it happened, in order:
  // "{read:TEXT}" for a line delivered (TEXT without its line end),
  // "{hidden:TEXT}" for one read with typing hidden, "{end}" for a read at the
  // end of the script, "{flush}" for a discard of typed-ahead input.
  struct Mark {
    size_t at;
    std::string text;
  };
  const std::vector<Mark>& marks() const { return marks_; }

  // Whether each delivered line was read with typing shown (echo on).
  const std::vector<bool>& echoes() const { return echoes_; }
  int discards() const { return discards_; }
  // Lines not yet delivered.
  std::string rest() const { return script_.substr(pos_); }

 private:
  std::string script_;
  size_t pos_ = 0;
  bool midLine_ = false;
  bool hidden_ = false;
  std::vector<bool> echoes_;
  int discards_ = 0;
  const std::ostringstream* screen_ = nullptr;
  std::vector<Mark> marks_;

  void mark(std::string text);
};

// A clock that waits for nothing and counts the waits.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(CalendarDate date = {5, 3, 2024}) : date_(date) {}
  void sleepFor(int ticks) override { sleeps_.push_back(ticks); }
  CalendarDate today() override { return date_; }
  const std::vector<int>& sleeps() const { return sleeps_; }

 private:
  CalendarDate date_;
  std::vector<int> sleeps_;
};

// A fresh folder under /tmp, removed with everything in it.
class TempFolder final {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Another program's exclusive lock on a file (flock), held while this lives.
class HeldLock final {
 public:
  explicit HeldLock(const std::string& path);
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();

 private:
  int fd_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);
bool exists(const std::string& path);

// The system calls a FileSystem makes, by kind.
enum class Call {
  kOpen, kClose, kRead, kWrite, kCopy, kSync, kTruncate, kChmod, kChown, kStat, kStatName, kLock,
  kWriteBack, kRename, kRemove
};
const char* callName(Call call);

// The real file system of a folder, with a log of the calls made and the
// power to fail any one of them.
class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(std::string folder) : real_(std::move(folder)) {}

  // Fails the n-th call from now on (counted from 1, closes not counted) with
  // `err`. 0 fails nothing.
  void failCall(int n, int err = EIO) {
    failAt_ = n;
    err_ = err;
    count_ = 0;
  }
  // Fails every call of a kind with `err`.
  void failEvery(Call call, int err) { failKind_.push_back({call, err}); }
  // Runs `action` just before the n-th try to lock (from 1), as another copy
  // of the program would change the register between two accesses.
  void beforeLock(int n, std::function<void()> action) {
    lockAt_ = n;
    lockAction_ = std::move(action);
  }
  int callsMade() const { return count_; }
  bool failed() const { return failedOnce_; }
  const std::vector<Call>& log() const { return log_; }
  void clearLog() { log_.clear(); }

  Result<int> open(std::string_view name, int flags, mode_t mode) override;
  void close(int fd) override;
  Result<size_t> pread(int fd, void* buf, size_t n, uint64_t offset) override;
  Result<size_t> pwrite(int fd, const void* buf, size_t n, uint64_t offset) override;
  Result<size_t> copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset,
                           size_t n) override;
  Status fsync(int fd) override;
  Status ftruncate(int fd, uint64_t length) override;
  Status fchmod(int fd, mode_t mode) override;
  Status fchown(int fd, uid_t owner, gid_t group) override;
  Result<FileInfo> fstat(int fd) override;
  Result<FileInfo> lstat(std::string_view name) override;
  Result<bool> tryLock(int fd) override;
  void startWriteBack(int fd, uint64_t offset, uint64_t n) override;
  Status rename(std::string_view from, std::string_view to) override;
  Status remove(std::string_view name) override;
  // Waits for a lock take no time; sleeps() tells how long they would.
  FakeClock& clock() override { return clock_; }

 private:
  // Logs the call; returns the errno to fail it with, or 0.
  int enter(Call call);

  PosixFileSystem real_;
  FakeClock clock_;
  int failAt_ = 0;
  int err_ = EIO;
  int count_ = 0;
  bool failedOnce_ = false;
  std::vector<std::pair<Call, int>> failKind_;
  std::vector<Call> log_;
  int locks_ = 0;
  int lockAt_ = 0;
  std::function<void()> lockAction_;
};

// A console and file system bound to a script and a folder: one whole session
// in process.
struct Session {
  explicit Session(std::string script, const std::string& folder)
      : input(std::move(script)), files(folder), console(input, out, clock),
        state{console, files} {
    input.watch(out);
  }
  std::string output() const { return out.str(); }
  // The output with the input's marks where they happened: every read and
  // every flush of the session in its place among the screens.
  std::string transcript() const;

  ScriptedInput input;
  FakeClock clock;
  FaultyFileSystem files;
  std::ostringstream out;
  Console console;
  ProgramState state;
};

// A record with the given fields, zero filled.
studentRecord makeRecord(std::string_view id, std::string_view name, std::string_view className = "",
                         std::string_view branch = "", std::string_view address = "",
                         std::string_view email = "", std::string_view rollNo = "",
                         std::string_view phoneNo = "");
std::string bytesOf(const studentRecord& r);

// A quick SHA-512 crypt hash (few rounds), so tests need not pay for yescrypt.
std::string quickHash(const std::string& password);

}  // namespace quorvan::testing
