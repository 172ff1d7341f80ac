// The bytes of "history.txt", the register's history: a file header, then one
// entry for every change made to "data.txt", oldest first, each appended as
// its change is made.
//
// File header (33 bytes): kHistoryHeader, the number the next change takes
// when the file holds no entry (8 bytes), and an FNV-1a 64-bit checksum of
// the 25 bytes before it. Numbers are never reused: once every entry is
// forgotten, the header still says where the numbers go on.
//
// Entry: a head, its items, and an end.
//   head:  "QVCH", the head's length (4 bytes), the change's number (8), its
//          time in seconds since 1970 UTC (8, signed), the operation (1), how
//          data.txt was changed (1), the change it undoes (8; 0 for none),
//          data.txt before it (exists (1), device, inode and size (8 each)),
//          the user's name and the backup's name (each: its length (2), its
//          bytes), and an FNV-1a checksum of the head (8).
//   item:  its kind (1: 'C' a record changed in place, 'R' removed,
//          'I' inserted), its record number from 1 (8), then the image
//          before ('C', 'R') and the image after ('C', 'I'), 200 bytes each.
//          A removed record's number counts in data.txt before the change;
//          an inserted one's in data.txt after it.
//   end:   'E', the number of items (8), data.txt after the change (as in
//          the head: the new file of a replacement is known only once it is
//          written), the entry's length from "QVCH" to the end (8), and an
//          FNV-1a checksum of every byte of the entry before it (8).
// Numbers are little-endian. The end lets the newest entry be found from
// the end of the file; the head's own checksum lets its head be trusted
// without reading a large entry whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "register/student_record.h"

namespace quorvan {

inline constexpr std::string_view kHistoryHeader = "QUORVAN HISTORY1\n";
inline constexpr size_t kHistoryHeaderSize = kHistoryHeader.size() + 16;
inline constexpr std::string_view kEntryMagic = "QVCH";
inline constexpr size_t kEntryEndSize = 1 + 8 + 25 + 16;

enum class Operation : uint8_t {
  kAdd = 1,
  kModify,
  kDelete,
  kImport,
  kReplace,
  kRestore,
  kEdit,
  kUndo,
};
// "add", "modify", "delete", "import", "replace", "restore", "edit", "undo".
std::string_view operationName(Operation op);

// How a change reached data.txt, which tells how a cut is settled.
enum class Applied : uint8_t {
  kReplaced = 1,  // a new file renamed over it
  kAppended,      // records written at its end
  kInPlace,       // records rewritten where they were
};

// Which file data.txt was, and how long.
struct DataIdentity {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  bool sameFile(const DataIdentity& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
};

struct ChangeHead {
  uint64_t number = 0;
  int64_t time = 0;  // seconds since 1970 UTC
  Operation op = Operation::kAdd;
  Applied applied = Applied::kReplaced;
  uint64_t undoes = 0;  // an undo's change; 0 for any other
  DataIdentity before;
  DataIdentity after;  // stored in the entry's end
  std::string user;
  std::string backup;  // the backup of the register from before, if one was made
};

enum class ItemKind : char { kChanged = 'C', kRemoved = 'R', kInserted = 'I' };

struct ChangeItem {
  ItemKind kind = ItemKind::kChanged;
  uint64_t number = 0;  // from 1
  studentRecord before{};  // kChanged, kRemoved
  studentRecord after{};   // kChanged, kInserted
  bool hasBefore() const { return kind != ItemKind::kInserted; }
  bool hasAfter() const { return kind != ItemKind::kRemoved; }
};

std::string encodeHistoryHeader(uint64_t nextNumber);
// The next number a header holds, or nothing when these are no such bytes.
std::optional<uint64_t> decodeHistoryHeader(std::string_view bytes);

// Writes one entry as a stream of pieces, so an entry of a million records
// never sits in memory whole.
class ChangeEncoder final {
 public:
  // The head's bytes.
  std::string begin(const ChangeHead& head);
  // Appends an item's bytes to `out`.
  void item(const ChangeItem& item, std::string& out);
  // The end's bytes, with data.txt as the change leaves it.
  std::string end(const DataIdentity& after);
  uint64_t items() const { return items_; }

 private:
  void took(std::string_view bytes);
  uint64_t checksum_ = 0;
  uint64_t length_ = 0;
  uint64_t items_ = 0;
};

// A whole entry at once, for the small ones.
std::string encodeChange(const ChangeHead& head, const ChangeItem* items, size_t count);

// Reads `n` bytes at `offset`; fewer only at the end of the file.
using ReadAt = std::function<Status(char* buf, size_t n, uint64_t offset, size_t& got)>;

// Reads the entries of a history forward, in bounded memory.
class HistoryReader final {
 public:
  // `size` is the length of the file to read.
  HistoryReader(ReadAt read, uint64_t size);
  // Reads the file header. An empty file is an empty history.
  Status start();
  uint64_t nextNumberWhenEmpty() const { return nextNumber_; }

  // The next entry's head, or nothing after the last. A damaged entry is a
  // failure that names its byte offset.
  Result<std::optional<ChangeHead>> nextHead();
  // The next item of the entry whose head came last, or nothing after its
  // last, once its checksum has been found to hold. An entry's items need
  // not be read: the next nextHead() skips them (checking them all the same).
  Result<std::optional<ChangeItem>> nextItem();

  // Where the entry whose head came last starts, and (once its items are
  // read) data.txt after its change.
  uint64_t entryStart() const { return entryStart_; }
  const DataIdentity& entryAfter() const { return after_; }
  uint64_t position() const { return pos_; }
  // Starts at an entry known to begin at `offset` (from lastEntryStart).
  void seek(uint64_t offset) { pos_ = offset; inEntry_ = false; }

 private:
  Status fill(size_t n);
  Status take(size_t n, std::string& out);
  Status damaged(std::string_view what) const;

  ReadAt read_;
  uint64_t size_;
  uint64_t nextNumber_ = 1;
  uint64_t pos_ = 0;
  uint64_t entryStart_ = 0;
  bool inEntry_ = false;
  uint64_t checksum_ = 0;
  uint64_t items_ = 0;
  DataIdentity after_;
  std::string buf_;      // bytes of the file from bufStart_
  uint64_t bufStart_ = 0;
};

// Where the newest entry starts, found from the end of the file and checked
// by its head's checksum; nothing when the file holds no entry. A tail that is
// no whole entry (the start of one, cut off while it was written) is a
// failure with the error code EILSEQ.
Result<std::optional<uint64_t>> lastEntryStart(const ReadAt& read, uint64_t size);
// data.txt after the newest entry's change, read from its end (once
// lastEntryStart has found the entry whole).
Result<DataIdentity> lastEntryAfter(const ReadAt& read, uint64_t size);

// Where the last whole entry ends, reading forward: the length a history
// damaged at its tail by a cut is cut back to.
Result<uint64_t> wholeEntriesEnd(const ReadAt& read, uint64_t size);

}  // namespace quorvan
