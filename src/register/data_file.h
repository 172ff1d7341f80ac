// The data file "data.txt": a headerless run of 200-byte records in the order
// they were added; the four ways the record operations use it (append, scan,
// rewrite in place, rewrite through "temp.txt"), and the whole-register read
// and import of quorvan-records.
//
// Every access holds the register folder's exclusive lock from its open to its
// close, so two copies of the program never interleave; the lock is on the
// folder, not the file, so it still holds across the rename of a delete. Reads
// go in large blocks, and memory does not grow with the file. Whatever a
// function reports as done has been synced to the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "register/file_names.h"
#include "register/file_system.h"
#include "register/modify_journal.h"
#include "register/student_record.h"

namespace quorvan {


// Takes the register's lock; it is released when the returned folder closes.
// First, under the lock, settles a modify journal left by a power cut or a
// kill, and tells what it found in `recovered` when that is given.
Result<File> lockRegister(FileSystem& fs, JournalRecovery* recovered = nullptr);

// Appends the record's image at the end of the last whole record (a damaged
// partial tail is written over), creating "data.txt" with mode 0600 when it is
// absent, and syncs it. On failure the file is put back as it was.
Status appendRecord(FileSystem& fs, const studentRecord& record);

// Scans for the first record whose Full Name is `name`; returns its position
// (record number from 0), or nothing when no record has it. Leaves in `c` the
// record found, or else the last whole record; `c` is untouched by an empty or
// absent file. A missing "data.txt" is an empty register.
Result<std::optional<uint64_t>> findRecord(FileSystem& fs, std::string_view name,
                                           studentRecord& c);

// Writes `updated` over the record that was read as `original` at `index`. If
// another copy has moved it meanwhile, the first identical image is written
// over instead; if none is left, nothing is written and the status says so.
// Both images go to a journal first, so a power cut at any moment leaves the
// record whole, old or new; once this returns success the new one is durable.
Status rewriteRecord(FileSystem& fs, uint64_t index, const studentRecord& original,
                     const studentRecord& updated);

// What a delete did. On failure `readFailed` tells a data file that could not
// be read from a replacement that could not be completed; either way the old
// "data.txt" is left whole and "temp.txt" is gone.
struct DeleteResult {
  Status status = Status::Ok();
  bool readFailed = false;
  uint64_t removed = 0;
};

// Removes every record whose Full Name is `name`. The kept records are copied
// to "temp.txt", which is synced and renamed over "data.txt"; when no record
// matches, nothing is written. Leaves in `c` the last whole record of the old
// file.
DeleteResult deleteRecords(FileSystem& fs, std::string_view name, studentRecord& c);

// Reads every whole record in file order under the lock and hands each to
// `visit` (its 200 bytes and its number from 0). Sets `tailBytes` to the length
// of a partial record at the end. A missing "data.txt" has no records. What
// the settling of a modify journal found goes to `recovered` when given.
Status forEachRecord(FileSystem& fs, const std::function<void(const char*, uint64_t)>& visit,
                     uint64_t& tailBytes, JournalRecovery* recovered = nullptr);

// Appends `records` all in one step: the register with them added is written
// to "temp.txt", synced and renamed over "data.txt", so afterwards either all
// of them are there or none is. Creates "data.txt" (mode 0600) if absent.
Status appendRecordsAtomically(FileSystem& fs, const std::vector<studentRecord>& records);

}  // namespace quorvan
