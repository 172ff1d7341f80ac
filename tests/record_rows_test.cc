// A record goes into a row of the database and comes back without a byte
// changed, and the row's columns hold only what the record shows.
#include <cstring>
#include <gtest/gtest.h>

#include "store/record_rows.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

std::string imageOf(const studentRecord& r) { return std::string(reinterpret_cast<const char*>(&r), kRecordSize); }

TEST(RecordRows, EveryImageComesBackAsItWasAndOnlyLeftoversKeepTheImage) {
  studentRecord clean = makeRecord("0001", "Ann Lee", "10", "Science", "1 Main St", "ann@x.org", "7", "555");
  studentRecord leftover = clean;
  std::memcpy(leftover.fullName, "Al\0xander", 9);  // a modify of an earlier version left "xander"
  studentRecord unterminated = clean;
  std::memset(unterminated.id, '9', sizeof unterminated.id);  // no zero: the whole width
  const studentRecord empty{};

  struct Case {
    const char* label;
    studentRecord record;
    bool keepsImage;
    std::string_view name;
    std::string_view id;
  } cases[] = {
      {"clean", clean, false, "Ann Lee", "0001"},
      {"bytes past a zero", leftover, true, "Al", "0001"},
      {"a field without its zero", unterminated, true, "Ann Lee", "99999999999999"},
      {"all zero", empty, false, "", ""},
  };
  for (const Case& c : cases) {
    const std::string image = imageOf(c.record);
    const RecordRow row = rowOfImage(image.data());
    EXPECT_EQ(row.image.has_value(), c.keepsImage) << c.label;
    EXPECT_EQ(row.fields[1], c.name) << c.label;
    EXPECT_EQ(row.fields[0], c.id) << c.label;
    Result<studentRecord> back = recordOfRow(1, row.fields, row.image);
    ASSERT_TRUE(back.ok()) << c.label;
    EXPECT_EQ(imageOf(*back), image) << c.label;
  }
}

TEST(RecordRows, AFieldPastItsWidthIsDamageNamingTheRecord) {
  std::array<std::string_view, kFields.size()> fields{};
  const std::string longName(30, 'x');
  fields[1] = longName;
  Result<studentRecord> r = recordOfRow(7, fields, std::nullopt);
  ASSERT_TRUE(r.status().is(ErrorKind::kDamaged));
  EXPECT_NE(r.status().reason().find("record 7"), std::string::npos) << r.status().reason();
  EXPECT_NE(r.status().reason().find("Full Name"), std::string::npos) << r.status().reason();
}

}  // namespace
}  // namespace quorvan::testing
