#include "spooled_input.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "workbench/csv_import.h"

namespace quorvan::records {

namespace {

constexpr size_t kSpoolBlock = 64 * 1024;

// An unnamed file in `dir`: it goes with its last descriptor, whatever ends
// the program.
Result<UniqueFd> unnamedFile(const std::string& dir) {
  UniqueFd spool(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!spool.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = dir + "/quorvan-records-XXXXXX";
    spool = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (spool.valid()) ::unlink(name.c_str());
  }
  if (!spool.valid()) return Status::FromErrno("copy", errno);
  return spool;
}

Status writeAll(int fd, const char* bytes, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return Status::FromErrno("copy", errno);
    done += static_cast<size_t>(w);
  }
  return Status::Ok();
}

}  // namespace

std::string spoolFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

Result<UniqueFd> spoolUnlessRegular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::FromErrno("stat", errno);
  if (S_ISREG(st.st_mode)) {
    UniqueFd same(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!same.valid()) return Status::FromErrno("dup", errno);
    return same;
  }
  if (S_ISDIR(st.st_mode)) return Status::FromErrno("read", EISDIR);
  const std::string dir = spoolFolder();
  Result<UniqueFd> spool = unnamedFile(dir);
  if (!spool.ok()) return spool.status();
  const auto buf = std::make_unique_for_overwrite<char[]>(kSpoolBlock);
  FdSource in(fd);
  for (;;) {
    Result<size_t> got = in.read(buf.get(), kSpoolBlock);
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    // The first failed write ends the copy; the unnamed file goes with it.
    Status s = writeAll(spool->get(), buf.get(), *got);
    if (!s.ok()) return s;
  }
  if (::lseek(spool->get(), 0, SEEK_SET) != 0) return Status::FromErrno("copy", errno);
  return std::move(*spool);
}

}  // namespace quorvan::records
