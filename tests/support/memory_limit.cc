#include "support/memory_limit.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace quorvan::testing {

bool limitDataGrowth(size_t growth) {
  // "VmData:     1234 kB" in /proc/self/status is what RLIMIT_DATA counts.
  std::ifstream status("/proc/self/status");
  std::string key;
  size_t kib = 0;
  while (status >> key) {
    if (key == "VmData:") {
      status >> kib;
      const rlim_t limit = static_cast<rlim_t>(kib * 1024 + growth);
      struct rlimit rl {limit, limit};
      return setrlimit(RLIMIT_DATA, &rl) == 0;
    }
  }
  return false;
}

}  // namespace quorvan::testing
