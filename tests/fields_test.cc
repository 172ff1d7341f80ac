// The record's field table and the name check that reads it.
#include <gtest/gtest.h>

#include "support/fakes.h"
#include "exchange/csv_import.h"

namespace quorvan::testing {
namespace {

TEST(Fields, EachFieldIsAMemberOfTheRecordInRecordOrder) {
  studentRecord r{};
  const char* base = reinterpret_cast<const char*>(&r);
  const char* members[] = {r.id, r.fullName, r.className, r.branch, r.address, r.email, r.rollNo, r.phoneNo};
  const size_t widths[] = {15, 30, 10, 35, 50, 30, 15, 15};
  ASSERT_EQ(std::size(members), kFields.size());
  for (size_t i = 0; i < kFields.size(); ++i) {
    EXPECT_EQ(kFields[i].offset, static_cast<size_t>(members[i] - base)) << kFields[i].column;
    EXPECT_EQ(kFields[i].width, widths[i]) << kFields[i].column;
  }
}

// A record whose Full Name field holds `field` (no zero added) and whose next
// field, Class, is empty: a check that reads past the name's field finds a zero.
std::string withNameField(const std::string& field) {
  std::string bytes = bytesOf(makeRecord("A1", "", "", "Branch"));
  bytes.replace(kFullNameField.offset, field.size(), field);
  return bytes;
}

TEST(NameMatches, TheCheckEndsAtTheFieldsLastByteAndALongNameIsCutAsItIsStored) {
  const std::string n29(29, 'n');
  const std::string n30(30, 'n');
  // 37 bytes; stored as its first 29, "Máire Ní Mhaoldomhnaigh-Bhr".
  const std::string maire = "M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhreathnach";
  // The 29th byte would split "é": stored as the 28 before it.
  const std::string split = std::string(28, 'e') + "\xC3\xA9" + "tc";
  const struct {
    std::string field, name;
    bool matches;
  } cases[] = {
      {n29 + '\0', n29, true},           // the longest name the field holds, and its zero
      {n30, n29, false},                 // no zero: its first 29 bytes are not the whole field
      {n30, n30, false},                 // nor is any name, however long
      {n29 + '\0', n30, true},           // a longer name is cut as the add form stores it
      {n29 + '\0', n29 + std::string(1000, 'x'), true},
      {maire.substr(0, 29) + '\0', maire, true},
      {maire.substr(0, 29) + '\0', maire.substr(0, 29), true},
      {maire.substr(0, 29) + '\0', maire.substr(0, 28), false},
      {std::string(28, 'e') + '\0', split, true},  // cut on the character boundary
      {std::string(28, 'e') + "\xC3" + '\0', split, false},
      {n29 + '\0', n29.substr(1), false},
      {std::string("Ann") + '\0', "Ann", true},
      {std::string("Ann") + '\0', "An", false},
      {std::string("Ann") + '\0', "Ann ", false},
      {std::string(1, '\0'), "", true},
      {std::string("Ann") + '\0', "", false},
  };
  for (const auto& c : cases) {
    const std::string record = withNameField(c.field);
    ASSERT_EQ(record.size(), kRecordSize);
    EXPECT_EQ(nameMatches(record.data(), c.name), c.matches)
        << c.name.size() << "-byte name against a field of " << c.field.size() << " bytes";
  }
}

// The first row after the header of a CSV.
CsvRow firstRow(const std::string& csv) {
  StringSource source(withAllColumns(csv));
  CsvRecordReader reader(source, std::nullopt);
  std::vector<std::string> faults;
  EXPECT_TRUE(reader.readHeader(faults).ok());
  EXPECT_TRUE(faults.empty());
  Result<std::optional<CsvRow>> row = reader.next();
  EXPECT_TRUE(row.ok() && row->has_value());
  return row.ok() && row->has_value() ? **row : CsvRow{};
}

TEST(CsvImport, AFullNameOf29BytesIsKeptAnd30AreRefused) {
  const std::string n29(29, 'n');
  const CsvRow kept = firstRow("ID,Full Name\r\nA1," + n29 + "\r\n");
  ASSERT_FALSE(kept.fault) << *kept.fault;
  EXPECT_EQ(bytesOf(kept.record), bytesOf(makeRecord("A1", n29)));

  const CsvRow refused = firstRow("ID,Full Name\r\nA1," + n29 + "n\r\n");
  EXPECT_EQ(refused.fault, "line 2, column 2: Full Name is 30 bytes, more than its 29");
}

}  // namespace
}  // namespace quorvan::testing
