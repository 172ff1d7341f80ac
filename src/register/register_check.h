// A check of the whole register: counts, damage and duplicates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "register/file_system.h"

namespace quorvan {

struct RegisterReport {
  uint64_t records = 0;
  uint64_t tailBytes = 0;             // a partial record at the end
  std::vector<std::string> damage;    // one line per damaged field
  std::vector<std::string> duplicates;  // one line per repeated ID or Full Name
  std::string journal;                // what a pending modify journal was, and what became of it
  bool sound() const { return tailBytes == 0 && damage.empty(); }
};

// Reads the whole register under the lock. Duplicates are reported but are
// not damage: nothing makes IDs or names unique. Like every access, it first
// settles a modify journal a cut left behind, and reports it.
Result<RegisterReport> checkRegister(FileSystem& fs);

}  // namespace quorvan
