// Fuzzes the import of a workbook: the bytes are the .xlsx file. Whatever
// they hold, reading them either fails with a reason or gives rows that the
// import refuses, leaving the register as it was, or takes as records a
// register can hold (UTF-8 text, no control byte but tab).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "base/unique_fd.h"
#include "fuzz_session.h"
#include "register/fields.h"
#include "text/record_text.h"
#include "changes/register_import.h"
#include "exchange/workbook_reader.h"

namespace quorvan::fuzz {

void fuzzWorkbookImport(const uint8_t* bytes, size_t size) {
  UniqueFd file(::memfd_create("workbook", MFD_CLOEXEC));
  if (!file.valid()) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(file.get(), bytes + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  Result<std::unique_ptr<ByteSource>> sheet = openWorkbookSheet(file.get());
  if (!sheet.ok()) {
    if (sheet.status().reason().empty()) std::abort();
    return;
  }
  const std::string before = testing::bytesOf(testing::makeRecord("OLD", "Old Record"));
  testing::MemoryFileSystem files;
  files.put("data.txt", before);
  ImportRequest request;
  request.replace = true;
  request.separator = ',';
  request.backup = {"backups", "20261222-101500"};
  const ImportOutcome outcome =
      importCsv(files, **sheet, request);
  if (files.get("temp.txt") != nullptr) std::abort();
  const std::string after = *files.get("data.txt");
  if (!outcome.outcome.made()) {
    if (after != before) std::abort();
    return;
  }
  if (outcome.faultCount > 0 || after.size() != outcome.rows * kRecordSize) std::abort();
  for (size_t at = 0; at < after.size(); at += kRecordSize) {
    for (const Field& f : kFields) {
      const std::string_view text = fieldText(after.data() + at, f);
      if (!isUtf8(text) || escapeControls(text, false) != text) std::abort();
    }
  }
}

}  // namespace quorvan::fuzz

#ifdef QUORVAN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  quorvan::fuzz::fuzzWorkbookImport(bytes, size);
  return 0;
}
#endif
