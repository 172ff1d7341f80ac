// Fuzzes the CSV import: the bytes are the CSV. Whatever they hold, an import
// either refuses them and leaves the register as it was, or replaces it with
// records that a register can hold (UTF-8 text, no control byte but tab), and
// those records exported and imported again are the same register.
#include <cstddef>
#include <cstdint>

#include "fuzz_session.h"
#include "exchange/record_format.h"
#include "register/fields.h"
#include "text/record_text.h"
#include "changes/register_import.h"

namespace quorvan::fuzz {

namespace {

ImportOutcome importInto(testing::MemoryFileSystem& files, std::string csv) {
  StringSource source(std::move(csv));
  ImportRequest request;
  request.replace = true;
  request.backup = {"backups", "20261222-101500"};
  return importCsv(files, source, request);
}

}  // namespace

void fuzzCsvImport(const uint8_t* bytes, size_t size) {
  const std::string before = testing::bytesOf(testing::makeRecord("OLD", "Old Record"));
  testing::MemoryFileSystem files;
  files.put("data.txt", before);
  const ImportOutcome first = importInto(files, std::string(reinterpret_cast<const char*>(bytes), size));
  if (files.get("temp.txt") != nullptr) std::abort();
  const std::string after = *files.get("data.txt");
  if (first.faultCount > 0) {
    if (after != before || first.outcome.made()) std::abort();
    return;
  }
  if (!first.outcome.durable()) std::abort();  // nothing in memory fails
  if (after.size() != first.rows * kRecordSize) std::abort();
  std::string csv;
  const std::unique_ptr<RecordLayout> layout = makeRecordLayout(Layout::kCsv, false, {});
  layout->begin(csv);
  for (size_t at = 0; at < after.size(); at += kRecordSize) {
    const char* record = after.data() + at;
    for (const Field& f : kFields) {
      const std::string_view text = fieldText(record, f);
      if (!isUtf8(text) || escapeControls(text, false) != text) std::abort();
    }
    layout->row(0, record, csv);
  }
  const ImportOutcome again = importInto(files, csv);
  if (!again.outcome.durable() || again.faultCount > 0 || *files.get("data.txt") != after) std::abort();
}

}  // namespace quorvan::fuzz

#ifdef QUORVAN_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  quorvan::fuzz::fuzzCsvImport(bytes, size);
  return 0;
}
#endif
