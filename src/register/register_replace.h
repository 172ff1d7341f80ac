// A new "data.txt" written whole beside the old one: the records go to
// "temp.txt", which is synced and renamed over "data.txt", and the folder is
// synced, so the register is at every moment the old one or the new one.
// The caller holds the register's lock throughout.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "base/status.h"
#include "register/file_system.h"

namespace quorvan {

class RegisterReplacement final {
 public:
  explicit RegisterReplacement(FileSystem& fs);
  RegisterReplacement(const RegisterReplacement&) = delete;
  RegisterReplacement& operator=(const RegisterReplacement&) = delete;
  // Removes "temp.txt" unless it has been renamed into place.
  ~RegisterReplacement();

  // Creates a fresh "temp.txt" with `mode` (a leftover is removed first).
  Status create(mode_t mode);
  // Adds bytes at the end, gathered into large writes.
  Status append(const char* bytes, size_t n);
  // Adds `n` bytes of another open file, copied inside the kernel.
  Status copyFrom(int fd, uint64_t offset, uint64_t n);

  // Syncs "temp.txt", renames it over "data.txt" and syncs the folder
  // (`folderFd`, the descriptor of the register's lock).
  Status commit(int folderFd);
  // Whether commit got as far as the rename: the register then holds the new
  // records even if the folder sync after it failed.
  bool renamed() const { return renamed_; }

 private:
  Status flush();
  FileSystem& fs_;
  File file_;
  bool created_ = false;
  bool renamed_ = false;
  uint64_t size_ = 0;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
};

}  // namespace quorvan
