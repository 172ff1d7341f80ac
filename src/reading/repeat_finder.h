// Which texts more than one record holds (an ID, a Full Name), in memory that
// does not grow with the register: each record's texts are sorted with their
// record numbers (in memory up to a bound, then in runs on a scratch file),
// so equal texts meet, and the repeats found are sorted again by their first
// record. The register is read once, and its texts are compared whole. A
// record's text may carry a label (an ID its record's name), kept with each
// record number kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "reading/external_sort.h"

namespace quorvan {

// The memory the search may take: for the texts, and for the repeats found.
inline constexpr size_t kRepeatTextBytes = size_t{24} << 20;
inline constexpr size_t kRepeatFoundBytes = size_t{8} << 20;
// The record numbers a repeat keeps, of its first records.
inline constexpr size_t kRecordsKept = 10;

class RepeatFinder final {
 public:
  // The memory of each of the two sorts (each at least kSmallestSortMemory).
  explicit RepeatFinder(size_t textBytes = kRepeatTextBytes, size_t foundBytes = kRepeatFoundBytes);

  // Notes that record `index` (from 0, at most UINT32_MAX) holds `text` as
  // its key number `key` (0 to 255), with `label` (at most 255 bytes) to be
  // shown beside its number. Texts and labels must hold no zero byte.
  Status add(uint8_t key, uint64_t index, std::string_view text, std::string_view label = {});

  struct Repeat {
    uint8_t key;
    std::string_view text;
    uint64_t count;                   // of the records that hold it
    std::span<const uint32_t> first;  // the first kRecordsKept of them, in file order
    std::span<const std::string_view> labels;  // theirs, one for each of `first`
  };
  // Hands every text more than one record holds to `visit`: key by key, and
  // within a key in the order of the first record that holds it. Stops at the
  // first failure, which it returns. Call once, after the last add().
  Status drain(const std::function<Status(const Repeat&)>& visit);

 private:
  ExternalSort texts_;
  ExternalSort found_;
  std::string item_;  // the next text's item, built in place
};

}  // namespace quorvan
