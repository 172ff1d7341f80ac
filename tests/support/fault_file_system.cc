/*
 * Sends each file system call through one gate, which logs it and decides whether it fails, before
 * passing it to the wrapped file system. A call chosen to fail returns its error without reaching
 * that file system, so it leaves no effect there. Lock and rename also run a test's action first,
 * which lets the test change files at that very moment.
 */
#include "support/fault_file_system.h"

#include "files/posix_file_system.h"

namespace quorvan::testing {

// inner_ refers to what owned_ holds, so owned_ must stay declared before inner_ in the class.
FaultyFileSystem::FaultyFileSystem(std::string folder)
    : owned_(std::make_unique<PosixFileSystem>(std::move(folder))), inner_(*owned_) {}

const char* callName(Call call) {
  // Indexed by the enum's value: the order must match Call, and a new kind needs a name at the
  // same place.
  static const char* const kNames[] = {"open",  "close",     "read",  "write",     "copy",
                                       "sync",  "truncate",  "chmod", "chown",     "stat",
                                       "lstat", "lock",      "write-back", "rename", "remove",
                                       "unlock", "list"};
  return kNames[static_cast<int>(call)];
}

// Calls failed by kind return before the count and do not use up a number. After failCall(2), an
// open is 1, a close is not counted, and the read after it is 2 and fails; later calls pass again.
int FaultyFileSystem::enter(Call call) {
  log_.push_back(call);
  for (const auto& [kind, err] : failKind_)
    if (kind == call) return err;
  // Neither can fail: the one is not checked, the other only a hint.
  if (call == Call::kClose || call == Call::kWriteBack) return 0;
  ++count_;
  if (failAt_ > 0 && count_ == failAt_) {
    failedOnce_ = true;
    return err_;
  }
  return 0;
}

// Returns from the method that uses it, so it must stand before the call on inner_.
#define QUORVAN_FAIL_IF(call, what)                                \
  if (const int err = enter(call); err != 0) return Status::FromErrno(what, err)

Result<int> FaultyFileSystem::open(std::string_view name, int flags, mode_t mode) {
  QUORVAN_FAIL_IF(Call::kOpen, "open");
  return inner_.open(name, flags, mode);
}
// The gate's answer is ignored, so the descriptor is closed even when closes are set to fail.
void FaultyFileSystem::close(int fd) {
  enter(Call::kClose);
  inner_.close(fd);
}
Result<size_t> FaultyFileSystem::pread(int fd, void* buf, size_t n, uint64_t offset) {
  QUORVAN_FAIL_IF(Call::kRead, "read");
  return inner_.pread(fd, buf, n, offset);
}
Result<size_t> FaultyFileSystem::pwrite(int fd, const void* buf, size_t n, uint64_t offset) {
  QUORVAN_FAIL_IF(Call::kWrite, "write");
  return inner_.pwrite(fd, buf, n, offset);
}
Result<size_t> FaultyFileSystem::copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset,
                                           size_t n) {
  QUORVAN_FAIL_IF(Call::kCopy, "copy");
  return inner_.copyRange(from, fromOffset, to, toOffset, n);
}
Status FaultyFileSystem::fsync(int fd) {
  QUORVAN_FAIL_IF(Call::kSync, "sync");
  return inner_.fsync(fd);
}
Status FaultyFileSystem::ftruncate(int fd, uint64_t length) {
  QUORVAN_FAIL_IF(Call::kTruncate, "truncate");
  return inner_.ftruncate(fd, length);
}
Status FaultyFileSystem::fchmod(int fd, mode_t mode) {
  QUORVAN_FAIL_IF(Call::kChmod, "chmod");
  return inner_.fchmod(fd, mode);
}
Status FaultyFileSystem::fchown(int fd, uid_t owner, gid_t group) {
  QUORVAN_FAIL_IF(Call::kChown, "chown");
  return inner_.fchown(fd, owner, group);
}
Result<FileInfo> FaultyFileSystem::fstat(int fd) {
  QUORVAN_FAIL_IF(Call::kStat, "stat");
  return inner_.fstat(fd);
}
Result<FileInfo> FaultyFileSystem::lstat(std::string_view name) {
  QUORVAN_FAIL_IF(Call::kStatName, "stat");
  return inner_.lstat(name);
}
Result<std::vector<std::string>> FaultyFileSystem::listFolder(std::string_view name) {
  QUORVAN_FAIL_IF(Call::kList, "open " + std::string(name));
  return inner_.listFolder(name);
}
Result<bool> FaultyFileSystem::tryLock(int fd) {
  // The count runs over the object's whole life, not from beforeLock. With lockAt_ 2, only the
  // second try runs the action. It runs before the try is logged, and even if the try then fails.
  if ((++locks_ == lockAt_ || lockAt_ == 0) && lockAction_) lockAction_();
  QUORVAN_FAIL_IF(Call::kLock, "lock");
  return inner_.tryLock(fd);
}
Status FaultyFileSystem::unlock(int fd) {
  QUORVAN_FAIL_IF(Call::kUnlock, "unlock");
  return inner_.unlock(fd);
}
void FaultyFileSystem::startWriteBack(int fd, uint64_t offset, uint64_t n) {
  enter(Call::kWriteBack);
  inner_.startWriteBack(fd, offset, n);
}
Status FaultyFileSystem::rename(std::string_view from, std::string_view to) {
  // Runs even when the rename is then made to fail.
  if (renameAction_) renameAction_();
  QUORVAN_FAIL_IF(Call::kRename, "rename");
  return inner_.rename(from, to);
}
Status FaultyFileSystem::remove(std::string_view name) {
  QUORVAN_FAIL_IF(Call::kRemove, "remove");
  return inner_.remove(name);
}

#undef QUORVAN_FAIL_IF

}  // namespace quorvan::testing
