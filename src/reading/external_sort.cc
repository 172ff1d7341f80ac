/*
 * Items are packed into one block from the front while 16-byte slots describing them grow from the
 * back; when the two would meet, the slots are sorted and the items written out as a run. Draining
 * visits the items straight from the block if nothing was spilled. Otherwise it spills what is
 * left and merges the runs, reusing the same block as read buffers, so the items in it must be on
 * disk first. Both the spill and the intermediate merges write through one shared buffer, which
 * has to be flushed before the next run begins.
 */
#include "reading/external_sort.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvan {

namespace {

constexpr size_t kLengthBytes = 4;  // before each item of a run
constexpr size_t kWriteBlock = 256 * 1024;
constexpr size_t kMostRunsMerged = 128;

// The first eight bytes as a big-endian number (zeros after a shorter
// item), so most comparisons are one of two numbers.
uint64_t prefixOf(std::string_view item) {
  // The zero padding makes "AB" 0x4142000000000000, so comparing two numbers agrees with comparing
  // bytes. Equal prefixes settle nothing: "A" and "A" followed by a zero byte share one, and
  // callers then compare the whole items.
  unsigned char bytes[8] = {};
  std::memcpy(bytes, item.data(), std::min<size_t>(8, item.size()));
  uint64_t p = 0;
  for (unsigned char b : bytes) p = p << 8 | b;
  return p;
}

bool lessBytes(std::string_view a, std::string_view b) {
  // Compares the common length first; if that is equal the shorter item is less, so "ab" comes
  // before "abc".
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c != 0 ? c < 0 : a.size() < b.size();
}

void appendLength(std::string& out, size_t n) {
  // The cast loses nothing, because add() refuses items longer than kLargestSortItem.
  const auto v = static_cast<uint32_t>(n);
  out.append(reinterpret_cast<const char*>(&v), kLengthBytes);
}

}  // namespace

// Describes one item in the block. 32-bit offsets are enough because the constructor refuses a
// block larger than UINT32_MAX, and sorting moves these 16 bytes instead of the item.
struct ExternalSort::Slot {
  uint64_t prefix;
  uint32_t offset;
  uint32_t length;
};


// Rounds down to whole slots, so that slots counted back from the end stay at multiples of 16 from
// the start: 131590 becomes 131584. The limits are checked on the rounded size.
ExternalSort::ExternalSort(size_t memoryBytes) : memoryBytes_(memoryBytes / sizeof(Slot) * sizeof(Slot)) {
  static_assert(sizeof(Slot) == 16 && alignof(Slot) <= 16, "slots tile the end of the block");
  if (memoryBytes_ < kSmallestSortMemory || memoryBytes_ > UINT32_MAX)
    failedPrecondition("a sort's memory between kSmallestSortMemory and 4 GiB");
}

ExternalSort::Slot* ExternalSort::slotsBegin() const {
  // The slot array grows downwards, so its beginning moves with slots_ and the newest slot is the
  // first until they are sorted.
  return std::launder(reinterpret_cast<Slot*>(memory_.get() + memoryBytes_ - slots_ * sizeof(Slot)));
}

std::string_view ExternalSort::itemOf(const Slot& s) const { return {memory_.get() + s.offset, s.length}; }

void ExternalSort::sortSlots() const {
  std::sort(slotsBegin(), slotsBegin() + slots_, [this](const Slot& a, const Slot& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return lessBytes(itemOf(a), itemOf(b));
  });
}

Status ExternalSort::add(std::string_view item) {
  if (item.size() > kLargestSortItem)
    return Status::Failure("sort", "an item of " + std::to_string(item.size()) + " bytes, more than a sort takes");
  // The block is allocated at the first item, so a sort that is given none takes no block.
  if (!memory_) memory_ = std::make_unique_for_overwrite<char[]>(memoryBytes_);
  // The gap between items and slots must take the item and its slot. After a spill the gap is the
  // whole block, which is at least 131584 bytes, so the largest item fits and no second test is
  // needed.
  if (memoryBytes_ - used_ - slots_ * sizeof(Slot) < item.size() + sizeof(Slot)) {
    Status s = spill();
    if (!s.ok()) return s;
  }
  std::memcpy(memory_.get() + used_, item.data(), item.size());
  // Counted before the slot is placed, since slotsBegin() works from the count: the new slot then
  // lands just below the earlier ones. used_ is advanced last because the slot records where the
  // item starts.
  ++slots_;
  new (slotsBegin()) Slot{prefixOf(item), static_cast<uint32_t>(used_), static_cast<uint32_t>(item.size())};
  used_ += item.size();
  return Status::Ok();
}

// Appends the buffer to the scratch file as the next part of `run`. The first part sets the run's
// offset and later ones only lengthen it, so nothing else may be appended until the run is
// complete.
Status ExternalSort::flushOut(Run& run) {
  if (out_.empty()) return Status::Ok();
  Result<uint64_t> at = scratch_->append(out_);
  if (!at.ok()) return at.status();
  if (run.bytes == 0) run.offset = *at;
  run.bytes += out_.size();
  out_.clear();
  return Status::Ok();
}

Status ExternalSort::spill() {
  if (!scratch_) {
    Result<ScratchFile> file = ScratchFile::open();
    if (!file.ok()) return file.status();
    scratch_.emplace(std::move(*file));
    // Room for a nearly full buffer plus one more item and its length, so the string does not have
    // to grow during a run.
    out_.reserve(kWriteBlock + kLargestSortItem + kLengthBytes);
  }
  sortSlots();
  Run run{0, 0};
  for (const Slot* s = slotsBegin(); s != slotsBegin() + slots_; ++s) {
    appendLength(out_, s->length);
    out_ += itemOf(*s);
    if (out_.size() >= kWriteBlock) {
      Status st = flushOut(run);
      if (!st.ok()) return st;
    }
  }
  // The last part must go out before the run is recorded; left in the buffer, it would become the
  // start of the next run.
  Status st = flushOut(run);
  if (!st.ok()) return st;
  runs_.push_back(run);
  ++runsWritten_;
  used_ = 0;
  slots_ = 0;
  return Status::Ok();
}

// Reads one run back through a buffer of its own, an item at a time.
class ExternalSort::RunReader final {
 public:
  RunReader(const ScratchFile& file, Run run, char* buffer, size_t capacity)
      : file_(file), next_(run.offset), end_(run.offset + run.bytes), buf_(buffer), capacity_(capacity) {}

  // Moves to the next item; false at the end of the run.
  Result<bool> advance() {
    // pos_ stands just after the current item's length, so adding its size reaches the next
    // length. Before the first call item_ is empty and nothing is skipped.
    pos_ += item_.size();
    // Refills when the length or the item itself is cut off by the buffer's end. Refilling moves
    // the bytes, so a view from item() does not outlast the next advance().
    if (filled_ - pos_ < kLengthBytes || filled_ - pos_ < kLengthBytes + lengthAt(pos_)) {
      Status s = refill();
      if (!s.ok()) return s;
      if (filled_ == pos_) return false;
      if (filled_ - pos_ < kLengthBytes || filled_ - pos_ < kLengthBytes + lengthAt(pos_))
        return file_.failure("a run ends inside an item");
    }
    item_ = {buf_ + pos_ + kLengthBytes, lengthAt(pos_)};
    prefix_ = prefixOf(item_);
    pos_ += kLengthBytes;
    return true;
  }
  std::string_view item() const { return item_; }
  // Whether this reader's item comes after the other's.
  bool after(const RunReader& other) const {
    if (prefix_ != other.prefix_) return prefix_ > other.prefix_;
    return lessBytes(other.item_, item_);
  }

 private:
  size_t lengthAt(size_t at) const {
    // Too few bytes for a length gives 0, which lets callers test for a whole item without reading
    // beyond what was filled.
    if (filled_ - at < kLengthBytes) return 0;
    uint32_t n;
    std::memcpy(&n, buf_ + at, kLengthBytes);
    return n;
  }
  Status refill() {
    // The unread bytes move to the front and the rest of the buffer is filled from the file,
    // stopping at the run's end so that the next run's bytes are not taken for this one's.
    const size_t kept = filled_ - pos_;
    std::memmove(buf_, buf_ + pos_, kept);
    pos_ = 0;
    filled_ = kept;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_ - kept, end_ - next_));
    Result<size_t> got = file_.readAt(next_, buf_ + kept, want);
    if (!got.ok()) return got.status();
    if (*got != want) return file_.failure("shorter than what was written to it");
    next_ += *got;
    filled_ += *got;
    return Status::Ok();
  }

  const ScratchFile& file_;
  uint64_t next_, end_;
  char* buf_;
  size_t capacity_;
  size_t pos_ = 0, filled_ = 0;
  std::string_view item_;
  uint64_t prefix_ = 0;  // of the item
};

Status ExternalSort::merge(const std::vector<Run>& runs, const Visit& visit) {
  // Every run gets an equal part of the block: 128 runs in 32 MiB have 256 KiB each. `runs` must
  // not be empty.
  const size_t share = memoryBytes_ / runs.size();
  std::vector<RunReader> readers;
  readers.reserve(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) readers.emplace_back(*scratch_, runs[i], memory_.get() + i * share, share);
  // A heap of the readers with an item, the least item on top.
  std::vector<RunReader*> heap;
  // The standard heap keeps its greatest element on top, so the reversed comparison brings up the
  // least item.
  const auto greater = [](const RunReader* a, const RunReader* b) { return a->after(*b); };
  for (RunReader& r : readers) {
    Result<bool> more = r.advance();
    if (!more.ok()) return more.status();
    if (*more) heap.push_back(&r);
  }
  std::make_heap(heap.begin(), heap.end(), greater);
  while (!heap.empty()) {
    // Moves the least reader to the back, where it can advance without disturbing the heap; it is
    // then pushed in again or dropped at its run's end. The visit comes before advance(), which
    // may overwrite the item.
    std::pop_heap(heap.begin(), heap.end(), greater);
    RunReader* least = heap.back();
    Status s = visit(least->item());
    if (!s.ok()) return s;
    Result<bool> more = least->advance();
    if (!more.ok()) return more.status();
    if (*more)
      std::push_heap(heap.begin(), heap.end(), greater);
    else
      heap.pop_back();
  }
  return Status::Ok();
}

Status ExternalSort::drain(const Visit& visit) {
  if (runs_.empty()) {
    if (slots_ == 0) return Status::Ok();
    sortSlots();
    for (const Slot* s = slotsBegin(); s != slotsBegin() + slots_; ++s) {
      Status st = visit(itemOf(*s));
      if (!st.ok()) return st;
    }
    return Status::Ok();
  }
  if (slots_ > 0) {
    Status s = spill();
    if (!s.ok()) return s;
  }
  // Each reader's buffer must hold the longest item whole.
  const size_t fanIn = std::min(kMostRunsMerged, memoryBytes_ / (2 * (kLargestSortItem + kLengthBytes)));
  // Runs are merged a group at a time into longer runs, oldest first, until
  // one merge takes them all.
  size_t first = 0;
  // With room for 4 runs and 6 written, runs 0 to 3 become run 6, and the final merge takes 4, 5
  // and 6. The smallest block still allows 4, so every pass leaves fewer runs.
  while (runs_.size() - first > fanIn) {
    const std::vector<Run> group(runs_.begin() + static_cast<ptrdiff_t>(first),
                                 runs_.begin() + static_cast<ptrdiff_t>(first + fanIn));
    first += fanIn;
    Run merged{0, 0};
    Status s = merge(group, [&](std::string_view item) {
      appendLength(out_, item.size());
      out_ += item;
      return out_.size() >= kWriteBlock ? flushOut(merged) : Status::Ok();
    });
    if (s.ok()) s = flushOut(merged);
    if (!s.ok()) return s;
    runs_.push_back(merged);
  }
  return merge(std::vector<Run>(runs_.begin() + static_cast<ptrdiff_t>(first), runs_.end()), visit);
}

}  // namespace quorvan
