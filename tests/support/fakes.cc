#include "support/fakes.h"

#include <crypt.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvan::testing {

size_t ScriptedInput::read(char* buffer, size_t capacity) {
  if (pos_ >= script_.size() || capacity == 0) {
    // The end of the last line, when it has no line end, is no read at the end.
    if (!midLine_) mark("{end}");
    midLine_ = false;
    return 0;
  }
  const size_t nl = script_.find('\n', pos_);
  const size_t end = nl == std::string::npos ? script_.size() : nl + 1;
  if (!midLine_) {
    echoes_.push_back(!hidden_);
    mark((hidden_ ? "{hidden:" : "{read:") + script_.substr(pos_, nl == std::string::npos ? end - pos_ : nl - pos_) +
         "}");
  }
  const size_t n = std::min(end - pos_, capacity);
  script_.copy(buffer, n, pos_);
  pos_ += n;
  midLine_ = buffer[n - 1] != '\n';
  return n;
}

void ScriptedInput::discardTypedAhead() {
  ++discards_;
  mark("{flush}");
  if (!midLine_) return;
  const size_t nl = script_.find('\n', pos_);
  pos_ = nl == std::string::npos ? script_.size() : nl + 1;
  midLine_ = false;
}

void ScriptedInput::mark(std::string text) {
  if (screen_ == nullptr) return;
  marks_.push_back({screen_->view().size(), std::move(text)});
}

std::string Session::transcript() const {
  const std::string screen = out.str();
  std::string merged;
  size_t from = 0;
  for (const ScriptedInput::Mark& m : input.marks()) {
    merged.append(screen, from, m.at - from);
    merged += m.text;
    from = m.at;
  }
  return merged + screen.substr(from);
}

TempFolder::TempFolder() {
  char templ[] = "/tmp/quorvan-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so the folder can go.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

HeldLock::HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot lock " + path);
}

HeldLock::~HeldLock() { ::close(fd_); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

const char* callName(Call call) {
  static const char* const kNames[] = {"open",  "close",     "read",  "write",     "copy",
                                       "sync",  "truncate",  "chmod", "chown",     "stat",
                                       "lstat", "lock",      "write-back", "rename", "remove"};
  return kNames[static_cast<int>(call)];
}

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

#define QUORVAN_FAIL_IF(call, what)                                \
  if (const int err = enter(call); err != 0) return Status::FromErrno(what, err)

Result<int> FaultyFileSystem::open(std::string_view name, int flags, mode_t mode) {
  QUORVAN_FAIL_IF(Call::kOpen, "open");
  return real_.open(name, flags, mode);
}
void FaultyFileSystem::close(int fd) {
  enter(Call::kClose);
  real_.close(fd);
}
Result<size_t> FaultyFileSystem::pread(int fd, void* buf, size_t n, uint64_t offset) {
  QUORVAN_FAIL_IF(Call::kRead, "read");
  return real_.pread(fd, buf, n, offset);
}
Result<size_t> FaultyFileSystem::pwrite(int fd, const void* buf, size_t n, uint64_t offset) {
  QUORVAN_FAIL_IF(Call::kWrite, "write");
  return real_.pwrite(fd, buf, n, offset);
}
Result<size_t> FaultyFileSystem::copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset,
                                           size_t n) {
  QUORVAN_FAIL_IF(Call::kCopy, "copy");
  return real_.copyRange(from, fromOffset, to, toOffset, n);
}
Status FaultyFileSystem::fsync(int fd) {
  QUORVAN_FAIL_IF(Call::kSync, "sync");
  return real_.fsync(fd);
}
Status FaultyFileSystem::ftruncate(int fd, uint64_t length) {
  QUORVAN_FAIL_IF(Call::kTruncate, "truncate");
  return real_.ftruncate(fd, length);
}
Status FaultyFileSystem::fchmod(int fd, mode_t mode) {
  QUORVAN_FAIL_IF(Call::kChmod, "chmod");
  return real_.fchmod(fd, mode);
}
Status FaultyFileSystem::fchown(int fd, uid_t owner, gid_t group) {
  QUORVAN_FAIL_IF(Call::kChown, "chown");
  return real_.fchown(fd, owner, group);
}
Result<FileInfo> FaultyFileSystem::fstat(int fd) {
  QUORVAN_FAIL_IF(Call::kStat, "stat");
  return real_.fstat(fd);
}
Result<FileInfo> FaultyFileSystem::lstat(std::string_view name) {
  QUORVAN_FAIL_IF(Call::kStatName, "stat");
  return real_.lstat(name);
}
Result<bool> FaultyFileSystem::tryLock(int fd) {
  if (++locks_ == lockAt_ && lockAction_) lockAction_();
  QUORVAN_FAIL_IF(Call::kLock, "lock");
  return real_.tryLock(fd);
}
void FaultyFileSystem::startWriteBack(int fd, uint64_t offset, uint64_t n) {
  enter(Call::kWriteBack);
  real_.startWriteBack(fd, offset, n);
}
Status FaultyFileSystem::rename(std::string_view from, std::string_view to) {
  QUORVAN_FAIL_IF(Call::kRename, "rename");
  return real_.rename(from, to);
}
Status FaultyFileSystem::remove(std::string_view name) {
  QUORVAN_FAIL_IF(Call::kRemove, "remove");
  return real_.remove(name);
}

#undef QUORVAN_FAIL_IF

studentRecord makeRecord(std::string_view id, std::string_view name, std::string_view className,
                         std::string_view branch, std::string_view address, std::string_view email,
                         std::string_view rollNo, std::string_view phoneNo) {
  studentRecord r{};
  storeField(r.id, id);
  storeField(r.fullName, name);
  storeField(r.className, className);
  storeField(r.branch, branch);
  storeField(r.address, address);
  storeField(r.email, email);
  storeField(r.rollNo, rollNo);
  storeField(r.phoneNo, phoneNo);
  return r;
}

std::string bytesOf(const studentRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string quickHash(const std::string& password) {
  crypt_data data{};
  const char* out = crypt_rn(password.c_str(), "$6$rounds=1000$testsalt$", &data, sizeof data);
  return out ? out : "";
}

}  // namespace quorvan::testing
