// The checksum of a run of data.txt's bytes that the history stores to tell
// by content what data.txt holds: the record before an append, what an
// import appended, a whole new register after a replacement, a backup. Large
// runs are summed at memory speed (four lanes of 64-bit words, each a
// multiply and a rotation), and a run may be summed across pieces: the same
// bytes give the same sum however they are cut. Stored files rely on it: it
// never changes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvan {

class ContentSum final {
 public:
  void add(const char* bytes, size_t n) {
    total_ += n;
    if (used_ > 0) {
      const size_t take = n < kStripe - used_ ? n : kStripe - used_;
      std::memcpy(pending_ + used_, bytes, take);
      used_ += take;
      bytes += take;
      n -= take;
      if (used_ < kStripe) return;
      stripe(pending_);
      used_ = 0;
    }
    for (; n >= kStripe; bytes += kStripe, n -= kStripe) stripe(bytes);
    std::memcpy(pending_, bytes, n);
    used_ = n;
  }
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }

  uint64_t value() const {
    uint64_t h = total_ * kP1;
    for (uint64_t lane : lanes_) h = rotl(h ^ round(0, lane), 27) * kP1 + kP4;
    for (size_t i = 0; i < used_; ++i) h = rotl(h ^ (static_cast<unsigned char>(pending_[i]) * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
  }

  static uint64_t of(std::string_view bytes) {
    ContentSum sum;
    sum.add(bytes);
    return sum.value();
  }

 private:
  static constexpr size_t kStripe = 32;
  static constexpr uint64_t kP1 = 11400714785074694791ull;
  static constexpr uint64_t kP2 = 14029467366897019727ull;
  static constexpr uint64_t kP3 = 1609587929392839161ull;
  static constexpr uint64_t kP4 = 9650029242287828579ull;
  static constexpr uint64_t kP5 = 2870177450012600261ull;

  static uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
  static uint64_t round(uint64_t acc, uint64_t word) { return rotl(acc + word * kP2, 31) * kP1; }
  // Little-endian words, so a sum is the same on every machine.
  static uint64_t word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }
  void stripe(const char* p) {
    for (int i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], word(p + 8 * i));
  }

  uint64_t lanes_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  char pending_[kStripe] = {};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

}  // namespace quorvan
