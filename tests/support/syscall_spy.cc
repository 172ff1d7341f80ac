// Preloaded (LD_PRELOAD) into a real program under test. Logs every fsync,
// fdatasync and rename the program makes, one line each, to the file named
// by QUORVAN_SPY_LOG: "sync NAME" and "rename FROM TO", with names cut to
// their last component (a synced folder appears under its own name). With
// QUORVAN_SPY_COPY_ERRNO set, every copy_file_range fails with that errno;
// with QUORVAN_SPY_FAIL_SYNC=NAME, every sync of NAME fails with EIO; with
// QUORVAN_SPY_FULL_FOLDER=DIR, the disk under DIR is full once a regular file
// there reaches 64 KiB: a write past that is cut short, and the next one
// fails with ENOSPC; with QUORVAN_SPY_KILL_AT_COPY set, the program is
// killed (SIGKILL) at its first copy_file_range, as a kill at that moment
// would; with QUORVAN_SPY_KILL_AT_WRITE=NAME, at its first pwrite to NAME,
// once half of it is written: a record left torn.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string lastPart(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string nameOf(int fd) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return "?";
  return lastPart(std::string(target, static_cast<size_t>(n)));
}

void note(const std::string& line) {
  const char* path = getenv("QUORVAN_SPY_LOG");
  if (path == nullptr) return;
  const int saved = errno;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
  }
  errno = saved;
}

std::string fullPathOf(int fd) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

bool syncRefused(int fd) {
  const char* name = getenv("QUORVAN_SPY_FAIL_SYNC");
  if (name == nullptr || nameOf(fd) != name) return false;
  note("sync refused " + std::string(name));
  errno = EIO;
  return true;
}

constexpr off_t kFullAt = 64 * 1024;

// How much of a write of `n` bytes to `fd` the full disk takes: all of it
// where the disk is not full.
size_t roomFor(int fd, size_t n) {
  const char* folder = getenv("QUORVAN_SPY_FULL_FOLDER");
  if (folder == nullptr) return n;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return n;
  if (!fullPathOf(fd).starts_with(std::string(folder) + "/")) return n;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at + static_cast<off_t>(n) <= kFullAt) return n;
  return at >= kFullAt ? 0 : static_cast<size_t>(kFullAt - at);
}

}  // namespace

extern "C" {

int fsync(int fd) {
  note("sync " + nameOf(fd));
  if (syncRefused(fd)) return -1;
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  note("sync " + nameOf(fd));
  if (syncRefused(fd)) return -1;
  return real<int (*)(int)>("fdatasync")(fd);
}

ssize_t write(int fd, const void* bytes, size_t n) {
  const size_t room = roomFor(fd, n);
  if (room == 0 && n > 0) {
    errno = ENOSPC;
    return -1;
  }
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, room);
}

int rename(const char* from, const char* to) {
  note("rename " + lastPart(from) + " " + lastPart(to));
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  note("rename " + lastPart(from) + " " + lastPart(to));
  return real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  note("rename " + lastPart(from) + " " + lastPart(to));
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to,
                                                                                 flags);
}

ssize_t pwrite(int fd, const void* bytes, size_t n, off_t offset) {
  const auto realWrite = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (const char* name = getenv("QUORVAN_SPY_KILL_AT_WRITE"); name != nullptr && nameOf(fd) == name) {
    note("killed at write to " + std::string(name));
    if (realWrite(fd, bytes, n / 2, offset) < 0) {
    }
    raise(SIGKILL);
  }
  return realWrite(fd, bytes, n, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t offset) { return pwrite(fd, bytes, n, offset); }

ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t n, unsigned flags) {
  if (getenv("QUORVAN_SPY_KILL_AT_COPY")) {
    note("killed at copy to " + nameOf(out));
    raise(SIGKILL);
  }
  if (const char* err = getenv("QUORVAN_SPY_COPY_ERRNO")) {
    note("copy refused");
    errno = atoi(err);
    return -1;
  }
  note("copy");
  return real<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range")(in, inOffset, out,
                                                                                          outOffset, n, flags);
}

}  // extern "C"
