/*
 * Keeps the register in a folder by handing each operation, with the store's one file system, to
 * the free function that does the work, and returning its result unchanged.
 */
#include "store/folder_store.h"

#include "register/history_log.h"

namespace quorvan {

Result<std::optional<uint64_t>> FolderStore::findRecord(std::string_view name, studentRecord& c) {
  // Without quorvan:: the name would find this member, which hides the free function.
  return quorvan::findRecord(fs_, name, c);
}

Status FolderStore::appendRecord(const studentRecord& record, std::string_view user) {
  return quorvan::appendRecord(fs_, record, user);
}

Status FolderStore::checkTakesChanges() { return checkHistoryTakesChanges(fs_); }

Outcome FolderStore::changeRecord(uint64_t place, const studentRecord& original, const studentRecord& updated,
                                  std::string_view user, Operation op) {
  return quorvan::changeRecord(fs_, place, original, updated, user, op);
}

DeleteResult FolderStore::deleteRecords(std::string_view name, studentRecord& c, std::string_view user) {
  return quorvan::deleteRecords(fs_, name, c, user);
}

}  // namespace quorvan
