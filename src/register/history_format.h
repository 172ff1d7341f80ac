// The bytes of "history.txt", the register's write-ahead log: a file header,
// then one entry for every change made to "data.txt", oldest first, each
// appended and synced before its change touches data.txt, and a mark after
// an entry once its change is made.
//
// File header (33 bytes): kHistoryHeader, the number the next change takes
// when the file holds no entry (8 bytes), and an FNV-1a 64-bit checksum of
// the 25 bytes before it. Numbers are never reused: once every entry is
// forgotten, the header still says where the numbers go on.
//
// Entry: a frame, a head, its items, an end.
//   frame: "QVE2", the entry's length from "QVE2" to its last byte (8), and
//          the content sum (content_sum.h) of those 12 bytes (8): a damaged entry is
//          stepped over by its length, and one whose frame is damaged too
//          by the next frame whose checksum holds.
//   head:  its length (4), the change's number (8), its time in seconds
//          since 1970 UTC (8, signed), the operation (1), how data.txt was
//          changed (1), the change it undoes (8; 0 for none), data.txt
//          before it (a state, below), the user's name and the backup's
//          name (each: its length (2), its bytes), the backup's size and
//          content sum (8 each), and the content sum of the head (8).
//   item:  its kind (1: 'C' a record changed in place, 'R' removed,
//          'I' inserted, 'A' a run of records appended, whose images the
//          entry does not hold), its record number from 1 (8), then the image
//          before ('C', 'R') and the image after ('C', 'I'), 200 bytes each;
//          a run holds instead its count of records and their content sum
//          (8 each). A removed record's number counts in data.txt before the
//          change; an inserted one's in data.txt after it. A forgotten item
//          ('c', 'r', 'i': a forget erased its student) is its kind and
//          number alone, without the images; the entry's states keep their
//          sums, so what data.txt holds still tells whether it was made.
//   end:   'E', the number of items (8), data.txt before and after the
//          change (two states: a replacement knows the sums of the old file
//          and of the new one only once it has read and written them; the
//          head's state before holds what was known when it began), the
//          content sum of the head, the items and the end before it (8),
//          the entry's length again (8) and "QVT2".
// A state is data.txt by content: whether it exists (1), its size (8), and
// a run of its bytes that the change touched, by its start, its length and
// its content sum (8 each; content_sum.h). An in-place change's records are
// its items' images.
//
// Mark: "QVD2", the change's number (8), data.txt after it (a state; only an
// import's says more than its entry's end), and the content sum of the
// bytes before it (8). A mark says its change is made; an entry without one
// is settled by what data.txt holds (history_settle.h).
//
// Numbers are little-endian. The entry's tail lets the newest entry be found
// from the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "register/content_sum.h"
#include "register/student_record.h"

namespace quorvan {

inline constexpr std::string_view kHistoryHeader = "QUORVAN HISTORY2\n";
inline constexpr size_t kHistoryHeaderSize = kHistoryHeader.size() + 16;
inline constexpr std::string_view kEntryMagic = "QVE2";
inline constexpr std::string_view kEntryTailMagic = "QVT2";
inline constexpr std::string_view kMarkMagic = "QVD2";
inline constexpr size_t kFrameSize = 20;
inline constexpr size_t kStateSize = 1 + 4 * 8;
inline constexpr size_t kEntryEndSize = 1 + 8 + 2 * kStateSize + 8 + 8 + 4;
inline constexpr size_t kMarkSize = 4 + 8 + kStateSize + 8;

enum class Operation : uint8_t {
  kAdd = 1,
  kModify,
  kDelete,
  kImport,
  kReplace,
  kRestore,
  kEdit,
  kUndo,
  kForget,
};
// "add", "modify", "delete", "import", "replace", "restore", "edit", "undo",
// "forget".
std::string_view operationName(Operation op);

// How a change reached data.txt, which tells how a cut is settled.
enum class Applied : uint8_t {
  kReplaced = 1,  // a new file renamed over it
  kAppended,      // records written at its end
  kInPlace,       // records rewritten where they were
  kTruncated,     // its last records cut off
};

// data.txt by content: its size, and the sum of the run of bytes a change
// touched there.
struct DataState {
  bool exists = false;
  uint64_t size = 0;
  uint64_t at = 0;
  uint64_t length = 0;
  uint64_t sum = 0;
  bool operator==(const DataState&) const = default;
};

struct ChangeHead {
  uint64_t number = 0;
  int64_t time = 0;  // seconds since 1970 UTC
  Operation op = Operation::kAdd;
  Applied applied = Applied::kReplaced;
  uint64_t undoes = 0;  // an undo's change; 0 for any other
  DataState before;  // as the entry's end holds it
  DataState after;   // stored in the entry's end (an import's in its mark)
  std::string user;
  std::string backup;  // the backup of the register from before, if one was made
  uint64_t backupSize = 0;
  uint64_t backupSum = 0;  // its content sum
};

enum class ItemKind : char { kChanged = 'C', kRemoved = 'R', kInserted = 'I', kAppendedRun = 'A' };

struct ChangeItem {
  ItemKind kind = ItemKind::kChanged;
  uint64_t number = 0;  // from 1
  studentRecord before{};  // kChanged, kRemoved
  studentRecord after{};   // kChanged, kInserted
  uint64_t count = 1;      // records it stands for (more only for a run)
  uint64_t sum = 0;        // a run's content sum
  // Its images were erased by a forget: both are then all zero bytes, and
  // only the kind and the number are known.
  bool forgotten = false;
  bool hasBefore() const { return !forgotten && (kind == ItemKind::kChanged || kind == ItemKind::kRemoved); }
  bool hasAfter() const { return !forgotten && (kind == ItemKind::kChanged || kind == ItemKind::kInserted); }
};
// An item as a forget leaves it: its kind and number, no image.
inline ChangeItem forgottenItem(ItemKind kind, uint64_t number) {
  ChangeItem item;
  item.kind = kind;
  item.number = number;
  item.forgotten = true;
  return item;
}

std::string encodeHistoryHeader(uint64_t nextNumber);
// The next number a header holds, or nothing when these are no such bytes.
std::optional<uint64_t> decodeHistoryHeader(std::string_view bytes);
// Whether these bytes (the start of a file) are the header of a history of
// an earlier version.
bool isEarlierHistoryHeader(std::string_view bytes);

// Writes one entry as a stream of pieces, so an entry of a million records
// never sits in memory whole. The frame's length is known only at the end:
// frame() gives the bytes to write over the start once it is.
class ChangeEncoder final {
 public:
  // The frame (its length yet unknown) and the head.
  std::string begin(const ChangeHead& head);
  // Appends an item's bytes to `out`.
  void item(const ChangeItem& item, std::string& out);
  // The end's bytes, with data.txt as it was and as the change leaves it.
  std::string end(const DataState& before, const DataState& after);
  // The frame with the entry's length, once end() has been made.
  std::string frame() const;
  uint64_t items() const { return items_; }
  uint64_t length() const { return length_; }

 private:
  void took(std::string_view bytes);
  ContentSum sum_;
  uint64_t length_ = 0;
  uint64_t items_ = 0;
};

// The frame of an entry `length` bytes long (from "QVE2" to its end).
std::string encodeFrame(uint64_t length);

// A whole entry at once, for the small ones.
std::string encodeChange(const ChangeHead& head, const ChangeItem* items, size_t count);
// A mark: change `number` is made, leaving data.txt as `after`.
std::string encodeMark(uint64_t number, const DataState& after);

// Reads `n` bytes at `offset`; fewer only at the end of the file.
using ReadAt = std::function<Status(char* buf, size_t n, uint64_t offset, size_t& got)>;

// An entry that could not be read: the change it holds, when its head could
// still be read, and where it starts.
struct DamagedEntry {
  std::optional<uint64_t> change;
  uint64_t offset = 0;
  // For one whose head is lost: the changes read before and after it.
  uint64_t changeBefore = 0;
  std::optional<uint64_t> changeAfter;
  // "change 7 (at byte 1234)" or "an entry after change 6 (at byte 1234)".
  std::string name;
};

struct NewestEntry;
class HistoryReader;
Result<std::optional<NewestEntry>> readNewestEntry(const ReadAt& read, uint64_t size);

// Reads the entries of a history forward, in bounded memory. A damaged
// entry is stepped over and noted in damaged(); nextHead() gives only
// entries whose every byte checks.
class HistoryReader final {
 public:
  // `size` is the length of the file to read.
  HistoryReader(ReadAt read, uint64_t size);
  // Reads the file header. An empty file is an empty history; a file that is
  // no history of this version is a failure of kind kNotOurs.
  Status start();
  uint64_t nextNumberWhenEmpty() const { return nextNumber_; }

  // The next entry's head, or nothing after the last.
  Result<std::optional<ChangeHead>> nextHead();
  // The next item of the entry whose head came last, or nothing after its
  // last. An entry's items need not be read: the next nextHead() skips them.
  // An import's entry holds none: its mark's run of records (kAppendedRun,
  // their images in data.txt) comes as its one item.
  Result<std::optional<ChangeItem>> nextItem();

  // Where the entry whose head came last starts, and (once its items are
  // read) data.txt after its change.
  uint64_t entryStart() const { return entryStart_; }
  const DataState& entryBefore() const { return before_; }
  const DataState& entryAfter() const { return after_; }
  // data.txt after the change as the entry's own end says (an import's mark
  // says more), and where the entry ends (its mark, if any, follows).
  const DataState& entryEndAfter() const { return endAfter_; }
  uint64_t entryEnd() const { return entryEnd_; }
  // Whether a mark followed the entry whose items were read to their end.
  bool entryMarked() const { return marked_; }
  uint64_t position() const { return pos_; }
  // Goes on from the entry at `offset` (a NewestEntry's start).
  void seekEntry(uint64_t offset) {
    pos_ = offset;
    inEntry_ = false;
  }
  void seek(uint64_t offset) { seekEntry(offset); }
  // The entries stepped over so far, oldest first.
  const std::vector<DamagedEntry>& damaged() const { return damaged_; }
  // The damaged entry that holds `change`, if one does.
  const DamagedEntry* damagedChange(uint64_t change) const;
  // Whether the damaged entries may hold `change`: one names it, or one
  // whose head is lost lies between two changes around it.
  const DamagedEntry* mayHold(uint64_t change) const;

 private:
  friend Result<std::optional<NewestEntry>> readNewestEntry(const ReadAt& read, uint64_t size);
  Status fill(size_t n);
  Status readBytes(uint64_t at, size_t n, std::string& out);
  // Checks the entry whose frame starts at pos_; on success leaves pos_ at
  // its head and entryEnd_ at its end.
  Result<bool> checkEntry(uint64_t length);
  // The offset of the next frame (entry or mark) whose checksum holds, from
  // `from`, or size_.
  Result<uint64_t> nextFrame(uint64_t from);
  void noteDamage(uint64_t at, std::optional<uint64_t> change);

  ReadAt read_;
  uint64_t size_;
  uint64_t nextNumber_ = 1;
  uint64_t pos_ = 0;
  uint64_t entryStart_ = 0;
  uint64_t entryEnd_ = 0;
  bool inEntry_ = false;
  bool marked_ = false;
  bool appended_ = false;  // the entry is an append
  uint64_t itemsSeen_ = 0;
  uint64_t lastNumber_ = 0;
  DataState before_;
  DataState after_;
  DataState endAfter_;
  std::vector<DamagedEntry> damaged_;
  std::string buf_;  // bytes of the file from bufStart_
  uint64_t bufStart_ = 0;
};

// The newest entry, found from the end of the file: where it starts and its
// head (with data.txt after it), whether a mark follows it, and its mark's
// state. Nothing when the file holds no entry.
struct NewestEntry {
  uint64_t start = 0;
  uint64_t end = 0;  // where the entry ends (the mark, if any, follows)
  ChangeHead head;
  bool marked = false;
  // false: a tail that is no whole entry. `framed` tells one whose frame
  // checks and ends with the file (a whole entry damaged since) from one cut
  // off while it was written.
  bool whole = true;
  bool framed = false;
  // The highest change number whose head could be read: the next change's
  // number follows it.
  uint64_t lastNumber = 0;
};
// Where the newest entry of the first `size` bytes starts, found from its end
// (its mark stepped over) and checked by its frame; nothing when the file
// holds no entry. A tail that is no whole entry is a failure of kind
// kDamaged: a reader going back from the end stops there.
Result<std::optional<uint64_t>> lastEntryStart(const ReadAt& read, uint64_t size);

// data.txt after the newest change, when the history ends in a mark whose
// checksum holds: the quick look of every access, a few bytes read. Nothing
// otherwise (no mark, a short file), and readNewestEntry tells the rest.
Result<std::optional<DataState>> trailingMark(const ReadAt& read, uint64_t size);

// Reads the tail of a history of `size` bytes. A tail that is no whole entry
// nor a mark (an entry cut off while it was written) gives `whole` false and
// `start` where the whole entries end; its head, when that much of it is
// whole, is in `head` (number 0 otherwise).
Result<std::optional<NewestEntry>> readNewestEntry(const ReadAt& read, uint64_t size);

}  // namespace quorvan
