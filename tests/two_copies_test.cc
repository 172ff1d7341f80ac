// Two real copies of the program on one register at the same time: one adds
// in a loop, the other deletes and modifies. No record may be torn, lost or
// doubled.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kPasswd = QUORVAN_PASSWD_BINARY;
const std::string kLogin = "\nann\nsecret\n\n";

TEST(TwoCopies, TakeTurnsWithoutLosingOrDoublingARecord) {
  TempFolder folder;
  ASSERT_EQ(runPiped({kPasswd}, folder.path(), "ann\nsecret\nsecret\n").exitStatus, 0);

  // Records already there, which the second copy renames one by one.
  const int kPre = 100;
  std::string before;
  for (int k = 0; k < kPre; ++k)
    before += bytesOf(makeRecord("P" + std::to_string(k), "Pre " + std::to_string(k), "C", "B", "A", "E", "1", "2"));
  writeFile(folder.file("data.txt"), before);

  // The first copy adds kAdds records in one long run of the form.
  const int kAdds = 1500;
  std::string adder = kLogin + "1\n";
  for (int i = 0; i < kAdds; ++i) {
    const std::string n = std::to_string(i);
    adder += "A" + n + "\nAdd " + n + "\nC\nB\nA\nE\n" + n + "\n" + n + "\n" + (i + 1 < kAdds ? "y\n" : "n\n");
  }
  adder += "5\n";

  // The second deletes every third added record by name and renames the
  // records that were there before.
  std::vector<int> deleted;
  std::string changer = kLogin;
  for (int j = 0; j < kAdds; j += 3) {
    deleted.push_back(j);
    changer += "3\nAdd " + std::to_string(j) + "\n\n";
    if (j / 3 < kPre) {
      const std::string k = std::to_string(j / 3);
      changer += "2\nPre " + k + "\n\nMod " + k + "\n\n\n\n\n1\n2\n\n";
    }
  }
  changer += "5\n";

  ProcessResult a, b;
  // Without the title pages' pauses the two meet at once; a copy waiting for
  // the other's lock still waits.
  std::thread first([&] { a = runPiped({kQuorvan}, folder.path(), adder, {.skipPauses = true}); });
  std::thread second([&] { b = runPiped({kQuorvan}, folder.path(), changer, {.skipPauses = true}); });
  first.join();
  second.join();
  ASSERT_EQ(a.exitStatus, 0) << a.err;
  ASSERT_EQ(b.exitStatus, 0) << b.err;

  // Which deletes found their record, in the order they ran.
  std::set<int> removed;
  size_t at = 0;
  for (int j : deleted) {
    const size_t yes = b.out.find("Record Deleted Successfully.", at);
    const size_t no = b.out.find("<<--Record Not Found-->>", at);
    ASSERT_TRUE(yes != std::string::npos || no != std::string::npos);
    if (yes < no) removed.insert(j);
    at = std::min(yes, no) + 1;
  }

  const std::string data = readFile(folder.file("data.txt"));
  ASSERT_EQ(data.size() % kRecordSize, 0u) << "a torn record";
  std::map<std::string, std::string> nameOfId;
  for (size_t off = 0; off < data.size(); off += kRecordSize) {
    studentRecord r;
    std::memcpy(&r, data.data() + off, kRecordSize);
    const std::string id(fieldText(r.id));
    EXPECT_TRUE(nameOfId.emplace(id, std::string(fieldText(r.fullName))).second) << id << " twice";
  }
  for (int k = 0; k < kPre; ++k) {
    const std::string id = "P" + std::to_string(k);
    ASSERT_TRUE(nameOfId.count(id)) << id << " lost";
    EXPECT_EQ(nameOfId[id], "Mod " + std::to_string(k));
  }
  for (int i = 0; i < kAdds; ++i) {
    const std::string id = "A" + std::to_string(i);
    EXPECT_EQ(nameOfId.count(id), removed.count(i) ? 0u : 1u) << id;
  }
  EXPECT_EQ(nameOfId.size(), static_cast<size_t>(kPre + kAdds) - removed.size());
  std::cout << removed.size() << " of " << deleted.size()
            << " deletes found their record while the other copy was adding\n";
}

}  // namespace
}  // namespace quorvan::testing
