// The modify journal of the earlier format, now retired: the history's
// entry holds a rewrite's two images (history_log.h), and no "journal.txt"
// is written any more. One that a cut left behind for this very data.txt is
// settled once, by the next change under the lock, and then removed: a
// record found torn between the two images gets its old image back, and a
// record found whole, old or new, is left as it is. Any other file of that
// name is left alone, untouched.
//
// The journal is 456 bytes: the 16-byte header kJournalHeader; the device,
// inode and size of the "data.txt" it was written for and the record's byte
// offset in it (8 bytes each, little-endian); the old image and the new image
// (200 bytes each); and an FNV-1a 64-bit checksum of all that precedes it (8
// bytes, little-endian).
//
// A journal is applied only to the register it was written for, and only
// where it can be right: it must belong to the owner of "data.txt" and be
// writable by nobody else, name that very file, and name a record within it;
// and the record must really be torn, every byte of it equal to the same
// byte of the old or of the new image. A journal that fails any of these is
// never applied, nor removed: it is left as it is.
//
// The journal is settled and removed only through the open, locked register
// (OpenRegister), so no code can touch it without the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "files/file_system.h"
#include "register/student_record.h"

namespace quorvan {

class OpenRegister;

inline constexpr std::string_view kJournalHeader = "QUORVAN MODIFY2\n";
inline constexpr size_t kJournalSize = kJournalHeader.size() + 4 * 8 + 2 * kRecordSize + 8;
// The modify journal: only its owner may read it, as it holds two records.
inline constexpr mode_t kJournalMode = 0600;

struct ModifyJournal {
  // The "data.txt" it was written for.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  studentRecord oldImage{};
  studentRecord newImage{};
};

std::string encodeJournal(const ModifyJournal& journal);

// What a "journal.txt" holds.
enum class JournalState {
  kComplete,    // a whole journal whose checksum holds
  kIncomplete,  // the start of a journal, cut while it was written
  kOther,       // not a journal of this format
};
JournalState decodeJournal(std::string_view bytes, ModifyJournal& journal);

// What the settling of a journal found.
struct JournalRecovery {
  enum class Found {
    kNone,        // no journal
    kIncomplete,  // the start of one, which names no data.txt: left as it is
    kWhole,       // the record was whole, old or new; the journal was removed
    kRestored,    // the record was torn; its old image was put back
    kStale,       // "data.txt" holds no record at the offset; the journal was removed
    kRefused,     // failed a check: left as it is, never applied (`reason` says why)
    kUnreadable,  // could not be read: left as it is (`reason` says why)
    kPending,     // the record is torn, but its old image could not be written back
  };
  Found found = Found::kNone;
  uint64_t offset = 0;
  std::string reason;  // for kRefused, kUnreadable and kPending
  // Whether nothing may be written to the register until it is settled: a
  // torn record not yet put back, or a journal that might say one is torn.
  bool blocksWriting() const { return found == Found::kPending || found == Found::kUnreadable; }
  std::string description() const;
};

// Settles a journal left in "journal.txt"; called by a change once the lock
// is taken. The record is compared through the register's own locked
// descriptor (open for reading at least), and "data.txt" is opened for
// writing only when a torn record is to be restored. A journal that cannot
// be read or fails a check is reported, not a failure: the access goes on.
// Fails only when the register itself cannot be read.
Result<JournalRecovery> recoverModifyJournal(const OpenRegister& reg);

}  // namespace quorvan
