// The data file "data.txt": a headerless run of 200-byte records in the order
// they were added; the four ways the record operations use it (append, scan,
// rewrite in place, rewrite through "temp.txt").
//
// Every access holds an exclusive lock on "data.txt" itself from its open to
// its close, so two copies of the program never interleave, and only those who
// may open the file can hold it up. "data.txt" must be a regular file of its
// own: a symbolic link, a device, a FIFO or a socket is refused. Reads go in
// large blocks, and memory does not grow with the file. Whatever a function
// reports as done has been synced to the disk; a replacement whose folder
// sync failed reports itself made but not yet durable.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"
#include "register/file_names.h"
#include "register/history_format.h"
#include "register/student_record.h"

namespace quorvan {

// The mode of a register made anew: it holds personal data, so only its owner
// may read it.
inline constexpr mode_t kNewRegisterMode = 0600;
// Records are read 2620 at a time: a read of 512 KiB. Scans keep pace with a
// plain 1 MiB read loop at this size (see bench/), and memory stays modest.
inline constexpr size_t kBlockRecords = 2620;
inline constexpr size_t kBlockBytes = kBlockRecords * kRecordSize;

// What an access of the register will do with it: read it, or change it in
// one of three ways. Only a reader opens it without RegisterChange.
enum class RegisterUse {
  kRead,           // read only: nothing of the register is written
  kChangeInPlace,  // records rewritten where they are, or the last ones cut off
  kAppend,         // records written after the last
  kReplace,        // a new data.txt renamed over it
};

// "data.txt" open and locked for one access; the lock goes with the file.
// Only openRegisterForReading and RegisterChange (register_change.h) make
// one, so holding it proves the lock is taken, and only RegisterChange makes
// one that may write.
class OpenRegister final {
 public:
  OpenRegister(OpenRegister&&) = default;
  OpenRegister& operator=(OpenRegister&&) = default;

  FileSystem& fileSystem() const { return *fs_; }

  File file;      // not open when there is no "data.txt"
  FileInfo info;  // of the open file, taken under the lock
  bool created = false;  // made empty by this access, and still empty
  RegisterUse use = RegisterUse::kRead;

 private:
  friend class RegisterChange;
  friend Result<OpenRegister> openRegisterForReading(FileSystem& fs);
  explicit OpenRegister(FileSystem& fs) : fs_(&fs) {}
  // Opens "data.txt" for `use` and locks it. Waits at most 10 000 ms on the
  // file system's clock for another program to let go of it. When a rename
  // put another file in its place meanwhile, that file is opened and locked
  // instead. A missing file is made (empty, mode 0600) with `create`, and is
  // otherwise no file.
  static Result<OpenRegister> open(FileSystem& fs, RegisterUse use, bool create);
  FileSystem* fs_;
};

// Opens "data.txt" for reading and locks it, as OpenRegister::open does.
// Nothing is written, not even what a cut left behind: that is a writer's to
// settle.
Result<OpenRegister> openRegisterForReading(FileSystem& fs);

// A reader that keeps the register open for a whole command lets go of its
// lock between two reads (releaseRegisterLock), so it never holds the
// register while it writes out, and takes it again on the same descriptor
// before the next (relockRegister), waiting as the open does. The file may
// no longer be the one named "data.txt" (a delete or a restore renamed a
// new one over it): the reader goes on with the file it had.
Status releaseRegisterLock(OpenRegister& reg);
Status relockRegister(OpenRegister& reg);

// Which of the register's own files ("data.txt", "temp.txt", "history.txt")
// `info` (a file opened by other name, say) is, if any: an import or a
// restore from one would replace or remove the very file it reads. Refuses
// with "<shown> is the register's own <name>" when it is one.
Status checkNotRegistersOwn(FileSystem& fs, const FileInfo& info, std::string_view shown);

// Every change below is made through RegisterChange (register_change.h),
// recorded in the history as made by `user`.

// Appends the record's image at the end of the last whole record (a damaged
// partial tail is written over), creating "data.txt" with kNewRegisterMode
// when it is absent, and syncs it. On failure a "data.txt" it created is
// removed again, and an existing one is cut back to the whole records it had
// (a damaged partial tail is not restored), if that truncation succeeds.
Status appendRecord(FileSystem& fs, const studentRecord& record, std::string_view user = {});

// Scans for the first record whose Full Name is `name`; returns its position
// (record number from 0), or nothing when no record has it. Leaves in `c` the
// record found, or else the last whole record; `c` is untouched by an empty or
// absent file. A missing "data.txt" is an empty register.
Result<std::optional<uint64_t>> findRecord(FileSystem& fs, std::string_view name,
                                           studentRecord& c);

// Writes `updated` over the record that was read as `original` at `index`,
// recorded in the history as `op` (a modify, or the workbench's edit). If
// another copy has moved it meanwhile, the first identical image is written
// over instead; if none is left, nothing is written and the status says so.
// Both images go to the history's entry first, so a power cut at any moment
// leaves the record whole, old or new, or torn and put back from the entry.
// Made but not durable when only the record's sync failed: the new record is
// in data.txt and its entry in the history.
Outcome changeRecord(FileSystem& fs, uint64_t index, const studentRecord& original,
                     const studentRecord& updated, std::string_view user = {},
                     Operation op = Operation::kModify);
// The same, for the program's modify, whose screen tells saved or not saved.
Status rewriteRecord(FileSystem& fs, uint64_t index, const studentRecord& original,
                     const studentRecord& updated, std::string_view user = {},
                     Operation op = Operation::kModify);

// What a delete did. When it was not done, `readFailed` tells a data file that
// could not be read from a replacement that could not be completed; either
// way the old "data.txt" is left whole and "temp.txt" is gone. When only the
// folder sync after the rename failed, the new "data.txt" is in place and the
// outcome says it may not yet survive a power cut.
struct DeleteResult {
  Outcome outcome = Outcome::Done();
  bool readFailed = false;
  uint64_t removed = 0;
  // The old "data.txt", still open after it was replaced: closing it frees
  // its space, which takes a moment on a large register, so the screen can
  // show the outcome first.
  File replaced;
};

// Removes every record whose Full Name is `name`. The kept records are copied
// to "temp.txt", which is synced and renamed over "data.txt", keeping its
// mode, owner and group; when no record matches, nothing is written. A
// "data.txt" with other hard links is refused, as they would keep the old
// records. Leaves in `c` the last whole record of the old file.
DeleteResult deleteRecords(FileSystem& fs, std::string_view name, studentRecord& c, std::string_view user = {});

}  // namespace quorvan
