/*
 * Sorts the descriptor by its type: a regular file is merely duplicated, a directory is refused,
 * and the rest is drained block by block into a ScratchFile, whose descriptor is returned. Errors
 * of the copy go through one lambda that also sets the flag; errors of the input return directly
 * and leave it false.
 */
#include "spooled_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "exchange/csv_import.h"
#include "exchange/scratch_file.h"

namespace quorvan::records {

namespace {

constexpr size_t kSpoolBlock = 64 * 1024;

}  // namespace

Result<UniqueFd> spoolUnlessRegular(int fd, bool& copyFailed) {
  copyFailed = false;
  auto copyFailure = [&](int err) {
    copyFailed = true;
    return Status::FromErrno("copy", err);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::FromErrno("stat", errno);
  if (S_ISREG(st.st_mode)) {
    // The duplicate shares its file offset with `fd`, so reading goes on from wherever `fd`
    // stands.
    UniqueFd same(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!same.valid()) return Status::FromErrno("dup", errno);
    return same;
  }
  if (S_ISDIR(st.st_mode)) return Status::FromErrno("read", EISDIR);
  Result<ScratchFile> spool = ScratchFile::open();
  if (!spool.ok()) return copyFailure(spool.status().code());
  const auto buf = std::make_unique_for_overwrite<char[]>(kSpoolBlock);
  FdSource in(fd);
  for (;;) {
    Result<size_t> got = in.read(buf.get(), kSpoolBlock);
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    // The first failed write ends the copy; the unnamed file goes with it.
    Result<uint64_t> put = spool->append(std::string_view(buf.get(), *got));
    if (!put.ok()) return copyFailure(put.status().code());
  }
  UniqueFd copy = std::move(*spool).release();
  // Without this rewind a reader could begin where the appends ended and find no rows.
  if (::lseek(copy.get(), 0, SEEK_SET) != 0) return copyFailure(errno);
  return copy;
}

}  // namespace quorvan::records
