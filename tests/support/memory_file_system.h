// A file system in memory that remembers what has reached the disk: file
// contents as of their last fsync, and each folder's names as of that
// folder's last fsync (a name "backups/x" is in the folder "backups"). A power cut keeps the durable names, and for each of their files the
// synced contents with the writes made since the file's last fsync each kept
// whole, dropped, or kept in part: any set of its 512-byte sectors, or the
// bytes before or after any byte boundary inside the write. A file's length
// on the disk covers only bytes that reached it (as in ext4's ordered mode):
// a part written past the durable end is kept only when it joins that end.
// Used by the power-cut tests and the fuzzers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "support/fake_clock.h"

namespace quorvan::testing {

// name -> contents: what a machine finds after losing power. A disk taken
// from a MemoryFileSystem also keeps which file (inode number) each name
// stood for, as a real file system does; one written by hand numbers them
// afresh.
struct Disk : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
  std::map<std::string, uint64_t> inodes;
};

class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem() = default;
  // Files present and durable from the start.
  explicit MemoryFileSystem(const Disk& disk);
  void put(const std::string& name, std::string bytes, mode_t mode = 0600);
  // The current contents of a name; nullptr when there is none.
  const std::string* get(const std::string& name) const;
  // The disk after a power cut now that kept nothing unsynced.
  Disk powerCut() const;
  // Every disk a power cut now may leave, each once. Writes are torn at every
  // byte only up to kByteTornLimit bytes, and into every set of sectors only
  // up to kSectorSetLimit sectors; larger ones at sector boundaries.
  void forEachPowerCut(const std::function<void(const Disk&)>& visit) const;
  // Called after every call that may change what is on the disk.
  void afterEachCall(std::function<void()> hook) { hook_ = std::move(hook); }

  static constexpr size_t kSector = 512;
  static constexpr size_t kByteTornLimit = 1024;
  static constexpr size_t kSectorSetLimit = 8;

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
  // Nobody else is there: every lock is granted at once.
  Result<bool> tryLock(int fd) override;
  Status unlock(int fd) override;
  void startWriteBack(int, uint64_t, uint64_t) override {}
  Status rename(std::string_view from, std::string_view to) override;
  Status remove(std::string_view name) override;
  // The names the folder holds now; a folder that holds none is empty.
  Result<std::vector<std::string>> listFolder(std::string_view name) override;
  // Every name and its contents as they are now, unsynced writes included:
  // what a kill at this moment leaves.
  Disk current() const;
  Clock& clock() override { return clock_; }

 private:
  // A change since the file's last fsync: a write, or a new length.
  struct Unsynced {
    bool truncate = false;
    uint64_t offset = 0;  // of a write; the length of a truncate
    std::string bytes;
  };
  struct Inode {
    std::string current;
    std::string durable;
    std::vector<Unsynced> unsynced;
    mode_t mode = 0600;
    uint64_t number = 0;
    uid_t owner = 0;
    gid_t group = 0;
  };
  std::shared_ptr<Inode> newInode(mode_t mode);
  static FileInfo infoOf(const Inode& inode);
  struct Handle {
    std::shared_ptr<Inode> inode;  // null for a folder
    int flags = 0;
    std::string folder;  // the folder's own name, "" for the register's folder
  };
  // Every contents of the file a power cut now may leave.
  static std::set<std::string> possibleContents(const Inode& inode);
  Result<Handle*> handle(int fd);
  void changed() {
    if (hook_) hook_();
  }

  std::map<std::string, std::shared_ptr<Inode>> names_;
  std::map<std::string, std::shared_ptr<Inode>> durableNames_;
  std::map<int, Handle> handles_;
  int nextFd_ = 3;
  uint64_t nextInode_ = 1;
  FakeClock clock_;
  std::function<void()> hook_;
};

}  // namespace quorvan::testing
