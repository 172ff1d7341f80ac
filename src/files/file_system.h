// The seam between the program's files and the operating system: every
// system call on the register and on login.conf goes through a FileSystem, so
// tests can bind a fake that fails any single call or forgets what was never
// synced.
//
// A FileSystem is bound to one folder. Names are relative to it, mostly plain
// file names inside it; kFolder names the folder itself (opened to sync it).
// An absolute name (a backup folder elsewhere) is taken as it stands.
// Descriptors are the binding's business: the rest of the program reads and
// writes through File, which keeps each descriptor with the FileSystem that
// opened it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/status.h"

namespace quorvan {

inline constexpr std::string_view kFolder = ".";

enum class FileType { kRegular, kDirectory, kLink, kOther };  // kLink: a symbolic link

struct FileInfo {
  uint64_t size = 0;
  mode_t mode = 0;  // permission bits only
  FileType type = FileType::kRegular;
  uint64_t links = 1;
  // Together, device and inode say which file a name or descriptor is.
  uint64_t device = 0;
  uint64_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // open(2) on `name` in the register's folder. Returns the descriptor.
  virtual Result<int> open(std::string_view name, int flags, mode_t mode) = 0;
  virtual void close(int fd) = 0;
  // One pread(2)/pwrite(2); may move fewer bytes than asked (0 = end of file).
  virtual Result<size_t> pread(int fd, void* buf, size_t n, uint64_t offset) = 0;
  virtual Result<size_t> pwrite(int fd, const void* buf, size_t n, uint64_t offset) = 0;
  // Copies up to n bytes between two files inside the kernel where it can.
  virtual Result<size_t> copyRange(int from, uint64_t fromOffset, int to, uint64_t toOffset,
                                   size_t n) = 0;
  virtual Status fsync(int fd) = 0;
  virtual Status ftruncate(int fd, uint64_t length) = 0;
  virtual Status fchmod(int fd, mode_t mode) = 0;
  virtual Status fchown(int fd, uid_t owner, gid_t group) = 0;
  virtual Result<FileInfo> fstat(int fd) = 0;
  // The file a name stands for, without following a symbolic link (lstat).
  virtual Result<FileInfo> lstat(std::string_view name) = 0;
  // Tries once, without waiting, to take an exclusive advisory lock (flock)
  // that is held until the descriptor is closed. False: another holds it.
  virtual Result<bool> tryLock(int fd) = 0;
  // Lets go of a lock tryLock took; the descriptor stays open.
  virtual Status unlock(int fd) = 0;
  // Starts writing the range to the disk and returns at once: a hint that
  // spares a later fsync work. Any failure shows at that fsync.
  virtual void startWriteBack(int fd, uint64_t offset, uint64_t n) = 0;
  virtual Status rename(std::string_view from, std::string_view to) = 0;
  virtual Status remove(std::string_view name) = 0;
  // The names in the folder `name` (neither "." nor ".."), in no set order.
  virtual Result<std::vector<std::string>> listFolder(std::string_view name) = 0;
  // The time the accesses wait by (for a lock another program holds).
  virtual Clock& clock() = 0;
};

// Owns one open descriptor of a FileSystem and closes it when it goes. Every
// operation on the file goes through the FileSystem that opened it.
class File final {
 public:
  File() = default;
  File(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  File(File&& other) noexcept : fs_(other.fs_), fd_(std::exchange(other.fd_, -1)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      reset();
      fs_ = other.fs_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { reset(); }

  bool isOpen() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) fs_->close(fd_);
    fd_ = -1;
  }

  // One pread(2); may read fewer bytes than asked (0 = end of file).
  Result<size_t> read(void* buf, size_t n, uint64_t offset) const { return fs_->pread(fd_, buf, n, offset); }
  // Reads until `n` bytes or the end of the file; `got` tells how many came.
  Status readFull(void* buf, size_t n, uint64_t offset, size_t& got) const;
  // Writes all `n` bytes. A write that makes no progress fails with ENOSPC.
  Status writeAll(const void* buf, size_t n, uint64_t offset) const;
  // Writes `n` bytes of `from` from `fromOffset` at `toOffset`, inside the
  // kernel where both files belong to one FileSystem. Fails when `from`
  // ends first.
  Status copyFrom(const File& from, uint64_t fromOffset, uint64_t toOffset, uint64_t n) const;
  Status sync() const { return fs_->fsync(fd_); }
  Status truncate(uint64_t length) const { return fs_->ftruncate(fd_, length); }
  Status chmod(mode_t mode) const { return fs_->fchmod(fd_, mode); }
  Status chown(uid_t owner, gid_t group) const { return fs_->fchown(fd_, owner, group); }
  Result<FileInfo> stat() const { return fs_->fstat(fd_); }
  // See FileSystem::tryLock: the lock is held until the file is closed.
  Result<bool> tryLock() const { return fs_->tryLock(fd_); }
  Status unlock() const { return fs_->unlock(fd_); }
  void startWriteBack(uint64_t offset, uint64_t n) const { fs_->startWriteBack(fd_, offset, n); }

 private:
  FileSystem* fs_ = nullptr;
  int fd_ = -1;
};

// open() wrapped in a File.
Result<File> openFile(FileSystem& fs, std::string_view name, int flags, mode_t mode = 0);

// Syncs the folder `name` (by default the file system's own), which makes the
// names made or removed in it durable.
Status syncFolder(FileSystem& fs, std::string_view name = kFolder);

}  // namespace quorvan
