// A FileSystem that wraps another one, logs the calls made through it and can
// fail any one of them. It wraps the real file system of a folder, or the
// in-memory one, so one test can fail the n-th call and then cut the power.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "support/fake_clock.h"

namespace quorvan::testing {

// The system calls a FileSystem makes, by kind.
enum class Call {
  kOpen, kClose, kRead, kWrite, kCopy, kSync, kTruncate, kChmod, kChown, kStat, kStatName, kLock,
  kWriteBack, kRename, kRemove, kUnlock, kList
};
const char* callName(Call call);

// A file system that passes every call on to another one, logs the calls
// made and can fail any one of them.
class FaultyFileSystem final : public FileSystem {
 public:
  // Passes the calls on to `inner`, which must outlive it.
  explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}
  // Passes the calls on to the real file system of `folder`.
  explicit FaultyFileSystem(std::string folder);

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
  // of the program would change the register between two accesses; with n
  // 0, before every try.
  void beforeLock(int n, std::function<void()> action) {
    lockAt_ = n;
    lockAction_ = std::move(action);
  }
  // Runs `action` just before every rename, as another program would act
  // while a replacement is about to take its place.
  void beforeRename(std::function<void()> action) { renameAction_ = std::move(action); }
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
  Status unlock(int fd) override;
  void startWriteBack(int fd, uint64_t offset, uint64_t n) override;
  Status rename(std::string_view from, std::string_view to) override;
  Status remove(std::string_view name) override;
  Result<std::vector<std::string>> listFolder(std::string_view name) override;
  // Waits for a lock take no time; sleeps() tells how long they would.
  FakeClock& clock() override { return clock_; }

 private:
  // Logs the call; returns the errno to fail it with, or 0.
  int enter(Call call);

  std::unique_ptr<FileSystem> owned_;
  FileSystem& inner_;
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
  std::function<void()> renameAction_;
};

}  // namespace quorvan::testing
