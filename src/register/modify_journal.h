// The journal that makes a record's rewrite in place safe against a power
// cut. A disk does not write a record's 200 bytes all or nothing (a record
// often spans two sectors), so before a record is overwritten its old and new
// images go to "temp.txt", synced with its name; after the record is written
// and synced, the journal is removed. Every access to the register, under its
// lock, first settles a journal left behind by a cut: a record found torn gets
// its old image back, and a record found whole, old or new, is left as it is.
//
// The journal is 432 bytes: the 16-byte header kJournalHeader, the record's
// byte offset in "data.txt" (8 bytes, little-endian), the old image, the new
// image (200 bytes each) and an FNV-1a 64-bit checksum of all that precedes it
// (8 bytes, little-endian). "temp.txt" is also the scratch file of the
// register's replacement (a delete, an import, a restore): any "temp.txt"
// that is not a journal, or the start of one, is such a leftover, and is left
// for the next replacement to remove.
//
// The journal is written, settled and removed only through the open, locked
// register (OpenRegister), so no code can touch it without the lock.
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

inline constexpr std::string_view kJournalHeader = "QUORVAN MODIFY1\n";
inline constexpr size_t kJournalSize = kJournalHeader.size() + 8 + 2 * kRecordSize + 8;

struct ModifyJournal {
  uint64_t offset = 0;
  studentRecord oldImage{};
  studentRecord newImage{};
};

std::string encodeJournal(const ModifyJournal& journal);

// What a "temp.txt" holds.
enum class JournalState {
  kComplete,    // a whole journal whose checksum holds
  kIncomplete,  // the start of a journal, cut while it was written
  kOther,       // not a journal
};
JournalState decodeJournal(std::string_view bytes, ModifyJournal& journal);

// What the settling of a journal found.
struct JournalRecovery {
  enum class Found {
    kNone,        // no journal
    kIncomplete,  // removed; "data.txt" had not been touched
    kWhole,       // the record was whole, old or new; the journal was removed
    kRestored,    // the record was torn; its old image was put back
    kStale,       // "data.txt" holds no record at the offset; the journal was removed
  };
  Found found = Found::kNone;
  uint64_t offset = 0;
  std::string description() const;
};

// Settles a journal left in "temp.txt"; called by openRegister once the lock
// is taken. Fails when the journal could not be read or settled; it is then
// left in place for the next access.
Result<JournalRecovery> recoverModifyJournal(const OpenRegister& reg);

// Writes `journal` to "temp.txt" (replacing a leftover) and makes it and its
// name durable. On failure "temp.txt" is removed again.
Status writeModifyJournal(const OpenRegister& reg, const ModifyJournal& journal);

// Removes a journal whose record is settled (synced whole, old or new), and
// makes the removal durable.
Status removeModifyJournal(const OpenRegister& reg);

// Removes the journal of a record synced with its new image, without a sync
// of the folder: a journal a power cut brings back holds the new record as
// its new image, so the next access finds the record whole and only removes
// it; and nothing rewrites a record before the folder is synced again (a
// journal, a rename), which makes the removal final.
Status dropModifyJournal(const OpenRegister& reg);

}  // namespace quorvan
