// Replacing a file of the folder all at once, the one way every replacement
// is made (the register's delete, import and restore, the login settings): the new
// contents are written to a scratch file, which is synced and renamed over the
// old name, and then the folder is synced so the new name survives a power
// cut. Until the rename the old file is untouched, and a scratch file that was
// not renamed is removed again.
//
// Three files are ever replaced, and each has a type of its own that fixes
// the target and alone may make a replacement: the register's
// (RegisterReplacement, made only from the locked register, so "data.txt" is
// never replaced without its lock), its history's (HistoryReplacement, made
// the same way) and login.conf's (SettingsReplacement).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"

namespace quorvan {

class RegisterReplacement;
class HistoryReplacement;
class SettingsReplacement;

class FileReplacement {
 public:
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  // Makes the scratch file afresh, a leftover of an interrupted run removed
  // first, with `mode`; with `ownedLike`, gives it that file's owner and group
  // where the system allows it (as root, or a group of one's own).
  Status create(mode_t mode, const FileInfo* ownedLike = nullptr);
  bool isOpen() const { return file_.isOpen(); }

  // Appends to the new contents. Small pieces are gathered into large writes;
  // a large piece is written as it stands.
  Status append(const char* bytes, size_t n);
  // Appends `n` bytes of another file from `offset`, copied inside the
  // kernel when it is of the same file system.
  Status appendCopy(const File& from, uint64_t offset, uint64_t n);

  // Writes out and syncs the new contents, not yet in the old file's place,
  // and tells which file they are: what a change's history entry names
  // before the rename makes the change.
  Result<FileInfo> prepare();
  // Syncs the new contents (unless prepared) and puts them in the old file's
  // place. Not done if anything fails before the rename; done but not
  // durable if only the folder sync after it fails.
  Outcome commit();

 private:
  friend class RegisterReplacement;
  friend class HistoryReplacement;
  friend class SettingsReplacement;
  FileReplacement(FileSystem& fs, std::string_view target, std::string_view scratch);

  Status flush();
  void wrote(uint64_t n);

  FileSystem& fs_;
  std::string target_;
  std::string scratch_;
  File file_;
  bool created_ = false;  // the scratch file is ours to remove
  bool prepared_ = false;  // written out and synced
  uint64_t end_ = 0;      // bytes written so far
  uint64_t writtenBack_ = 0;  // write-back started up to here
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
};

}  // namespace quorvan
