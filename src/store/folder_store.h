// The register in its folder: data.txt and history.txt, through the file
// seam (data_file.h does the work).
#pragma once

#include "files/file_system.h"
#include "store/register_store.h"

namespace quorvan {

class FolderStore final : public RegisterStore {
 public:
  explicit FolderStore(FileSystem& fs) : fs_(fs) {}

  Result<std::optional<uint64_t>> findRecord(std::string_view name, studentRecord& c) override;
  Status appendRecord(const studentRecord& record, std::string_view user) override;
  Status checkTakesChanges() override;
  Outcome changeRecord(uint64_t place, const studentRecord& original, const studentRecord& updated,
                       std::string_view user, Operation op) override;
  DeleteResult deleteRecords(std::string_view name, studentRecord& c, std::string_view user) override;

 private:
  FileSystem& fs_;
};

}  // namespace quorvan
