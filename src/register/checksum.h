// The checksum of what the register's own files store (the history, and the
// modify journal of the earlier version): 64-bit FNV-1a, which can be carried on across pieces, so a
// long entry is summed as it is read. Stored files rely on it: it never
// changes.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvan {

inline constexpr uint64_t kChecksumStart = 14695981039346656037ull;

// The checksum of `bytes` following what `sum` covers (kChecksumStart for none).
inline uint64_t checksumOf(std::string_view bytes, uint64_t sum = kChecksumStart) {
  for (unsigned char b : bytes) {
    sum ^= b;
    sum *= 1099511628211ull;
  }
  return sum;
}

}  // namespace quorvan
