// The one way to replace "data.txt" (a delete, a replace, a restore, an
// undo) and "history.txt" (a forgetting): a FileReplacement through
// "temp.txt" that can only be made from the open, locked register (the
// register's only by RegisterChange), so neither is ever replaced without the
// register's lock.
#pragma once

#include "files/file_replacement.h"
#include "register/data_file.h"
#include "register/file_names.h"

namespace quorvan {

class RegisterReplacement final : public FileReplacement {
 private:
  // Only the change that holds the register for a replacement makes one.
  friend class RegisterChange;
  explicit RegisterReplacement(const OpenRegister& reg)
      : FileReplacement(reg.fileSystem(), kDataFile, kScratchFile) {}
};

// The history's replacement (a forgetting), through the same scratch file
// and under the same lock.
class HistoryReplacement final : public FileReplacement {
 public:
  explicit HistoryReplacement(const OpenRegister& reg)
      : FileReplacement(reg.fileSystem(), kHistoryFile, kScratchFile) {}
};

}  // namespace quorvan
