// The real FileSystem: system calls on the files of one folder.
#pragma once

#include <string>

#include "base/system_clock.h"
#include "files/file_system.h"

namespace quorvan {

// Keeps no table of what it opened: open() gives out the kernel's own descriptor, and the caller
// has to see that it is closed, which File does. A File keeps a pointer to this object, so the
// object must outlive every File opened through it.
class PosixFileSystem final : public FileSystem {
 public:
  // `folder` is the register's folder; "." for the current working directory.
  explicit PosixFileSystem(std::string folder = ".") : folder_(std::move(folder)) {}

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
  // Refers to the member, so it is valid only as long as this object.
  Clock& clock() override { return clock_; }

 private:
  std::string path(std::string_view name) const;
  // Put in front of names at each call, not held open: a relative folder follows the process when
  // it changes its working directory.
  std::string folder_;
  SystemClock clock_;
};

}  // namespace quorvan
