// The seam between the register and the operating system: every system call
// the data-file accesses make goes through a FileSystem, so tests can bind a
// fake that fails any single call or forgets what was never synced.
//
// Names are plain file names inside one folder, the register's folder;
// kFolder names that folder itself (opened to sync it).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/status.h"

namespace quorvan {

inline constexpr std::string_view kFolder = ".";

enum class FileType { kRegular, kDirectory, kOther };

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
  // Starts writing the range to the disk and returns at once: a hint that
  // spares a later fsync work. Any failure shows at that fsync.
  virtual void startWriteBack(int fd, uint64_t offset, uint64_t n) = 0;
  virtual Status rename(std::string_view from, std::string_view to) = 0;
  virtual Status remove(std::string_view name) = 0;
  // The time the accesses wait by (for a lock another program holds).
  virtual Clock& clock() = 0;
};

// Owns one open descriptor of a FileSystem and closes it when it goes.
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

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) fs_->close(fd_);
    fd_ = -1;
  }

 private:
  FileSystem* fs_ = nullptr;
  int fd_ = -1;
};

// open() wrapped in a File.
Result<File> openFile(FileSystem& fs, std::string_view name, int flags, mode_t mode = 0);

// Loops over short transfers. A write that makes no progress fails with ENOSPC.
Status readFull(FileSystem& fs, int fd, void* buf, size_t n, uint64_t offset, size_t& got);
Status writeAll(FileSystem& fs, int fd, const void* buf, size_t n, uint64_t offset);
Status copyAll(FileSystem& fs, int from, uint64_t fromOffset, int to, uint64_t toOffset,
               uint64_t n);

// Syncs the folder, which makes the names made or removed in it durable.
Status syncFolder(FileSystem& fs);

}  // namespace quorvan
