// Long tests, not run by default (ctest -L long): a register past 2 GiB,
// where a 32-bit offset would wrap.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "register_maker.h"
#include "front_screens/screens.h"
#include "support/expected_screens.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

TEST(LongRegister, TheLastRecordPastTwoGibIsFoundModifiedAndDeleted) {
  // 10,737,420 records: 2,147,484,000 bytes, just over 2^31.
  const uint64_t count = 10'737'420;
  TempFolder folder;
  const std::string data = folder.file("data.txt");
  bench::writeRegister(data, count);
  const uint64_t size = count * kRecordSize;
  ASSERT_GT(size, uint64_t{1} << 31);
  const studentRecord last = bench::benchRecord(count - 1, count);
  const std::string last_id(fieldText(last.id));

  Session s(std::string("4\n") + bench::kLastName + "\n\n\n" +   // search
                "2\n" + bench::kLastName + "\n\nRenamed Last\n\n\n\n\n9\n9\n\n" +  // modify
                "3\nRenamed Last\n\n5\n",                       // delete
            folder.path());
  menu(s.state);
  const std::string out = s.output();
  EXPECT_NE(out.find("<<==Search Succesfull==>>"), std::string::npos);
  EXPECT_NE(out.find("\tID      :  " + last_id), std::string::npos);
  EXPECT_NE(out.find("Record Saved !!!"), std::string::npos);
  EXPECT_NE(out.find("Record Deleted Successfully."), std::string::npos);

  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size - kRecordSize);
  // The record before the last is now the last, untouched.
  const studentRecord before = bench::benchRecord(count - 2, count);
  std::string tail(kRecordSize, '\0');
  FILE* f = std::fopen(data.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseeko(f, static_cast<off_t>(size - 2 * kRecordSize), SEEK_SET), 0);
  ASSERT_EQ(std::fread(tail.data(), 1, kRecordSize, f), kRecordSize);
  std::fclose(f);
  EXPECT_EQ(tail, bytesOf(before));
}

}  // namespace
}  // namespace quorvan::testing
