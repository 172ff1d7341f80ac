// The one way to replace "data.txt" (a delete, an import, a restore): a
// FileReplacement through "temp.txt" that can only be made from the open,
// locked register, so the register is never replaced without its lock.
#pragma once

#include "files/file_replacement.h"
#include "register/data_file.h"
#include "register/file_names.h"

namespace quorvan {

class RegisterReplacement final : public FileReplacement {
 public:
  explicit RegisterReplacement(const OpenRegister& reg)
      : FileReplacement(reg.fileSystem(), kDataFile, kScratchFile) {}
};

}  // namespace quorvan
