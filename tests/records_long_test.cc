// Long tests of quorvan-records, not run by default (ctest -L long): check and
// a sorted list at 10,000,000 records, 2 GB, in less than 64 MiB of data.
#include <gtest/gtest.h>

#include "register_maker.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

TEST(LongRecords, CheckOfTenMillionRecordsStaysUnder64MiB) {
  const uint64_t count = 10'000'000;
  TempFolder folder;
  bench::writeRegister(folder.file("data.txt"), count);
  ProcessResult r = runPiped({"/usr/bin/prlimit", "--data=" + std::to_string(64 << 20), QUORVAN_RECORDS_BINARY,
                              "check"},
                             folder.path(), "");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("data.txt: 10000000 records\n")) << r.out.substr(0, 200);
  EXPECT_TRUE(r.out.ends_with("data.txt is sound\n"));
  // The register maker's names repeat: every repeat is listed with its count.
  EXPECT_NE(r.out.find("\nduplicate Full Name \""), std::string::npos);
}

TEST(LongRecords, SortedListOfTenMillionRecordsStaysUnder64MiB) {
  const uint64_t count = 10'000'000;
  TempFolder folder;
  bench::writeRegister(folder.file("data.txt"), count);
  ProcessResult r = runPiped({"/bin/sh", "-c", "/usr/bin/prlimit --data=$((64 << 20)) \"$0\" list --sort=name | wc -l",
                              QUORVAN_RECORDS_BINARY},
                             folder.path(), "");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "10000001\n");
}

}  // namespace
}  // namespace quorvan::testing
