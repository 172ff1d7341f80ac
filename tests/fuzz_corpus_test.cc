// Replays the fuzzers' corpora (seeds and every finding kept as a regression
// case) through the fuzz targets' bodies, in the ordinary test builds.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz_session.h"

namespace quorvan::testing {
namespace {

void replay(const std::string& folder, void (*target)(const uint8_t*, size_t)) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string bytes = readFile(entry.path());
    SCOPED_TRACE(entry.path().string());
    target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  EXPECT_GT(files, 0) << folder;
}

TEST(FuzzCorpus, SessionInputsRunCleanly) { replay(QUORVAN_FUZZ_CORPUS "/session", fuzz::fuzzSession); }
TEST(FuzzCorpus, DataFilesRunCleanly) { replay(QUORVAN_FUZZ_CORPUS "/data_file", fuzz::fuzzDataFile); }
TEST(FuzzCorpus, CsvImportsRunCleanly) { replay(QUORVAN_FUZZ_CORPUS "/csv_import", fuzz::fuzzCsvImport); }
TEST(FuzzCorpus, WorkbookImportsRunCleanly) {
  replay(QUORVAN_FUZZ_CORPUS "/workbook_import", fuzz::fuzzWorkbookImport);
}

}  // namespace
}  // namespace quorvan::testing
