// Sorting more items than memory holds. Items (byte strings) are gathered in
// one fixed block of memory; when it is full they are sorted and written to
// an unnamed scratch file as a run, and at the end the runs are merged as
// they are read back, in passes of as many runs as the block has room to
// read at once. Memory is the block and one write buffer, whatever the
// number of items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "exchange/scratch_file.h"

namespace quorvan {

// The block of memory a sort uses unless told otherwise.
inline constexpr size_t kSortMemory = size_t{32} << 20;
// The longest item a sort takes.
inline constexpr size_t kLargestSortItem = 16 * 1024;

class ExternalSort final {
 public:
  // REQUIRES: `memoryBytes` is at least kSmallestSortMemory.
  explicit ExternalSort(size_t memoryBytes = kSortMemory);
  static constexpr size_t kSmallestSortMemory = 8 * (kLargestSortItem + 64);

  // Adds an item. Items are ordered as bytes (memcmp, a prefix before the
  // longer text), and equal items in no particular order: a caller that
  // needs ties settled makes its items unique (with a record number, say).
  // Fails on an item longer than kLargestSortItem, or when the scratch
  // file cannot be written.
  Status add(std::string_view item);

  using Visit = std::function<Status(std::string_view item)>;
  // Hands every item to `visit` in order, and stops at its first failure,
  // which it returns. The view is valid during the call only. Call once,
  // after the last add().
  Status drain(const Visit& visit);

  // How many runs went to the scratch file so far (0: all sorted in memory).
  size_t runsWritten() const { return runsWritten_; }

 private:
  struct Slot;
  struct Run {
    uint64_t offset, bytes;
  };
  class RunReader;

  Slot* slotsBegin() const;
  void sortSlots() const;
  std::string_view itemOf(const Slot& s) const;
  Status spill();
  Status flushOut(Run& run);
  Status merge(const std::vector<Run>& runs, const Visit& visit);

  size_t memoryBytes_;
  std::unique_ptr<char[]> memory_;  // items from the front, their slots from the back
  size_t used_ = 0;                 // bytes of items
  size_t slots_ = 0;
  std::optional<ScratchFile> scratch_;
  std::vector<Run> runs_;
  size_t runsWritten_ = 0;
  std::string out_;  // what goes to the scratch file next
};

}  // namespace quorvan
