// Deleting chosen records from the register: the others are kept in their
// order, through the register's replacement, after a backup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "register/register_change.h"
#include "register/data_file.h"
#include "register/history_format.h"
#include "files/file_system.h"
#include "reading/record_selection.h"
#include "changes/register_backup.h"

namespace quorvan {

struct RecordDeletion {
  Outcome outcome = Outcome::Done();
  std::string backupName;
  // What went, as it was read: the register's history is written from this.
  std::vector<SelectedRecord> deleted;
  uint64_t change = 0;  // its number in the history, once made
};

// Takes the register's lock, refuses (nothing done) when a record is no
// longer what was read, or when "data.txt" has other hard links; else backs
// up the register as backup does, then replaces it with every whole record
// but those, keeping its mode, owner and group. A partial record at the end
// goes with the old file. The delete is recorded in the history, as made by
// `user`, with every record it removed.
RecordDeletion deleteSelected(FileSystem& fs, const std::vector<SelectedRecord>& records, const BackupPlace& place,
                              std::string_view user = {});

// deleteSelected on a register the caller has opened for a replacement,
// recorded as `op`; with `imagesForgotten` the entry names the records
// removed without their images (a forget).
RecordDeletion deleteFromRegister(RegisterChange& change, const std::vector<SelectedRecord>& records, Operation op,
                                  bool imagesForgotten);

// How a delete is made and recorded.
struct DeletionKind {
  // Where the backup of the register goes; none is made without one.
  const BackupPlace* backup = nullptr;
  Operation op = Operation::kDelete;
  // The history names the records removed without their images (a forget).
  bool imagesForgotten = false;
  std::string_view user;
};

// deleteSelected on a register already open and locked by the caller.
RecordDeletion deleteFromRegister(const OpenRegister& reg, const std::vector<SelectedRecord>& records,
                                  const DeletionKind& kind);

}  // namespace quorvan
