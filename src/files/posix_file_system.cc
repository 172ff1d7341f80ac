/*
 * Turns file operations into Linux system calls, and a failing errno into a Status. Names go
 * through path() before a call, while descriptors are used as given. Opening, transfers,
 * truncating and locking are repeated when a signal interrupts them (EINTR). Short reads and
 * writes are handed back as they are, for the loops in File to continue.
 */
#include "files/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace quorvan {

namespace {

std::string named(std::string_view call, std::string_view name) {
  std::string s(call);
  s += ' ';
  s += name;
  return s;
}

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<uint64_t>(st.st_size);
  // Drops the file type bits but keeps setuid, setgid and sticky beside the permissions: 0100644
  // becomes 0644.
  info.mode = st.st_mode & 07777;
  info.type = S_ISREG(st.st_mode)   ? FileType::kRegular
              : S_ISDIR(st.st_mode) ? FileType::kDirectory
              : S_ISLNK(st.st_mode) ? FileType::kLink
                                    : FileType::kOther;
  info.links = st.st_nlink;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.owner = st.st_uid;
  info.group = st.st_gid;
  return info;
}

}  // namespace

// With folder_ "/srv/reg", "data.txt" becomes "/srv/reg/data.txt" and "." becomes "/srv/reg"
// itself.
std::string PosixFileSystem::path(std::string_view name) const {
  if (name == kFolder) return folder_;
  if (name.starts_with('/')) return std::string(name);  // a backup folder elsewhere
  return folder_ + "/" + std::string(name);
}

Result<int> PosixFileSystem::open(std::string_view name, int flags, mode_t mode) {
  const std::string p = path(name);
  for (;;) {
    // O_CLOEXEC keeps the descriptor from leaking into a program started by exec. The umask still
    // narrows `mode` when a file is created.
    const int fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Status::FromErrno(named("open", name), errno);
  }
}

void PosixFileSystem::close(int fd) { ::close(fd); }

Result<size_t> PosixFileSystem::pread(int fd, void* buf, size_t n, uint64_t offset) {
  for (;;) {
    const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return Status::FromErrno("read", errno);
  }
}

Result<size_t> PosixFileSystem::pwrite(int fd, const void* buf, size_t n, uint64_t offset) {
  for (;;) {
    const ssize_t r = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return Status::FromErrno("write", errno);
  }
}

Result<size_t> PosixFileSystem::copyRange(int from, uint64_t fromOffset, int to,
                                          uint64_t toOffset, size_t n) {
  // The kernel moves these two on by what it copied and leaves the descriptors' own positions
  // alone. A failed call copies nothing, so a retry after EINTR starts at the same place.
  auto in = static_cast<off_t>(fromOffset);
  auto out = static_cast<off_t>(toOffset);
  for (;;) {
    const ssize_t r = ::copy_file_range(from, &in, to, &out, n, 0);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR) continue;
    // These four are taken to mean that the kernel cannot make this copy, and lead to the buffer
    // below. Others, such as ENOSPC or EIO, would fail there too and are returned.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return Status::FromErrno("copy", errno);
    break;
  }
  // Some file systems cannot copy in the kernel: move one buffer by hand.
  std::vector<char> buf(n < (size_t{1} << 20) ? n : size_t{1} << 20);
  Result<size_t> got = pread(from, buf.data(), buf.size(), fromOffset);
  if (!got.ok() || *got == 0) return got;
  // One pwrite: the caller's loop moves whatever it leaves.
  Result<size_t> put = pwrite(to, buf.data(), *got, toOffset);
  // A write of 0 bytes must not be returned as 0: File::copyFrom would take it for the end of the
  // source and blame the wrong file.
  if (put.ok() && *put == 0) return Status::FromErrno("write", ENOSPC);
  return put;
}

Status PosixFileSystem::fsync(int fd) {
  // A failure is returned without another try: on Linux a second fsync may succeed although the
  // pages that failed never reached the disk.
  if (::fsync(fd) != 0) return Status::FromErrno("sync", errno);
  return Status::Ok();
}

Status PosixFileSystem::ftruncate(int fd, uint64_t length) {
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return Status::Ok();
    if (errno != EINTR) return Status::FromErrno("truncate", errno);
  }
}

Status PosixFileSystem::fchmod(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return Status::FromErrno("chmod", errno);
  return Status::Ok();
}

Status PosixFileSystem::fchown(int fd, uid_t owner, gid_t group) {
  if (::fchown(fd, owner, group) != 0) return Status::FromErrno("chown", errno);
  return Status::Ok();
}

Result<FileInfo> PosixFileSystem::fstat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::FromErrno("stat", errno);
  return infoOf(st);
}

Result<FileInfo> PosixFileSystem::lstat(std::string_view name) {
  struct stat st {};
  if (::lstat(path(name).c_str(), &st) != 0) return Status::FromErrno(named("stat", name), errno);
  return infoOf(st);
}

Result<bool> PosixFileSystem::tryLock(int fd) {
  for (;;) {
    // The lock belongs to the open file, not to the process: a second open of the same file gets
    // false here even within this program.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return Status::FromErrno("lock", errno);
  }
}

Status PosixFileSystem::unlock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_UN) == 0) return Status::Ok();
    if (errno != EINTR) return Status::FromErrno("unlock", errno);
  }
}

// SYNC_FILE_RANGE_WRITE alone does not wait for the writing to end, and file metadata is not
// covered, so this never stands in for fsync.
void PosixFileSystem::startWriteBack(int fd, uint64_t offset, uint64_t n) {
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}

Status PosixFileSystem::rename(std::string_view from, std::string_view to) {
  // An existing target is replaced in one step, but only within one file system; across two the
  // call fails with EXDEV and the target stays as it was.
  if (::rename(path(from).c_str(), path(to).c_str()) != 0)
    return Status::FromErrno(named("rename", from), errno);
  return Status::Ok();
}

Status PosixFileSystem::remove(std::string_view name) {
  // unlink takes away a symbolic link itself, not the file it points to, and fails on a folder.
  if (::unlink(path(name).c_str()) != 0) return Status::FromErrno(named("remove", name), errno);
  return Status::Ok();
}

Result<std::vector<std::string>> PosixFileSystem::listFolder(std::string_view name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path(name).c_str()), ::closedir);
  if (!folder) return Status::FromErrno(named("open", name), errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and sets errno only on failure. Without
    // clearing it before each call, a value left by earlier work would make a complete listing
    // look failed.
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) break;
    const std::string_view n = entry->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  if (errno != 0) return Status::FromErrno(named("read", name), errno);
  return names;
}

}  // namespace quorvan
