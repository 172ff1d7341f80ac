// A fast 64-bit hash of a short text, eight bytes at a time: for sorting and
// looking up texts by fingerprint, never for anything stored. Different seeds
// give independent hashes of the same text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvan {

inline constexpr uint64_t kTextHashSeed = 0x2D358DCCAA6C78A5ull;

namespace text_hash_detail {
__extension__ using Wide = unsigned __int128;
inline uint64_t mix(uint64_t a, uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}
}  // namespace text_hash_detail

inline uint64_t textHash(std::string_view text, uint64_t seed = kTextHashSeed) {
  using text_hash_detail::mix;
  uint64_t h = seed ^ (text.size() * 0x9E3779B97F4A7C15ull);
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = mix(h ^ word, 0xA0761D6478BD642Full);
  }
  uint64_t last = 0;
  std::memcpy(&last, text.data() + i, text.size() - i);
  return mix(h ^ last, 0xE7037ED1A0B428DBull) * 0x8EBC6AF09C88C6E3ull;
}

}  // namespace quorvan
