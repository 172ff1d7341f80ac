// What a spreadsheet does to a text field is told from an edit: leading
// zeros lost, a text taken for a number, UTF-8 read as a legacy code page.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "reading/record_notices.h"
#include "exchange/spreadsheet_damage.h"
#include "support/fakes.h"

namespace quorvan::testing {
namespace {

struct DamageCase {
  const char* stored;
  const char* now;
  std::optional<std::string_view> reason;
};

TEST(SpreadsheetDamage, IsToldFromAnEdit) {
  const std::optional<std::string_view> edit;
  const DamageCase cases[] = {
      {"051", "51", "leading zeros lost"},
      {"0871234567", "871234567", "leading zeros lost"},
      {"00017", "17", "leading zeros lost"},
      {"000", "0", "leading zeros lost"},
      {"1E5", "100000", "turned into a number"},
      {"123456789012", "1.23457E+11", "turned into a number"},
      {"123456789012", "1.23457e+11", "turned into a number"},
      {"12.50", "12.5", "turned into a number"},
      {"+353871234567", "3.53871E+11", "turned into a number"},
      {"+353871234567", "353871234567", "turned into a number"},
      {"0871234567", "8.71235E+08", "turned into a number"},
      {"Siobhán", "SiobhÃ¡n", "read in the wrong encoding"},
      {"Zoë Ørsted", "ZoÃ« Ã˜rsted", "read in the wrong encoding"},  // Windows-1252: 0x98 is "˜"
      {"Zoë Ørsted", "ZoÃ« Ã\xC2\x98rsted", "read in the wrong encoding"},  // Latin-1: 0x98 is U+0098
      {"Łódź", "Å\xC2\x81Ã³dÅº", "read in the wrong encoding"},  // 0x81 has no Windows-1252 character
      // Edits, and changes no spreadsheet makes.
      {"051", "051", edit},
      {"051", "52", edit},
      {"051", "0051", edit},
      {"51", "+51", edit},
      {"51", "051", edit},
      {"0871234567", "0871234568", edit},
      {"0871234567", "871234568", edit},
      {"125", "130", edit},
      {"123456789012", "1.23456E+11", edit},
      {"1E5", "100001", edit},
      {"A051", "A51", edit},
      {"Siobhán", "Siobhan", edit},
      {"Siobhan", "Siobhan2", edit},
      {"Siobhán", "SiobhÃ¡n Ní", edit},
      {"", "0", edit},
      {"0", "", edit},
  };
  for (const DamageCase& c : cases)
    EXPECT_EQ(spreadsheetDamage(c.stored, c.now), c.reason) << '"' << c.stored << "\" -> \"" << c.now << '"';
}

// The text an ID comes back as, so that a row of it finds its record.
TEST(SpreadsheetDamage, ATextIsShownAsANumberAsASpreadsheetShowsIt) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"0002", "2"},       {"000", "0"},         {"2", "2"},           {"1E5", "100000"},
      {"12.50", "12.5"},   {"+51", "51"},        {"-0", "0"},          {"0871234567", "871234567"},
      {"S001", std::nullopt}, {"", std::nullopt}, {"1 2", std::nullopt}, {"0x1F", std::nullopt},
      {"1E300", std::nullopt},  // shown with an exponent: not a text a row of the ID would hold
      {"inf", std::nullopt},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shownAsNumber(text), shown) << '"' << text << '"';
}

struct NoticeCase {
  const char* label;
  studentRecord record;
  std::vector<std::string> notices;
};

TEST(RecordNotices, NameWhatAnImportWouldRefuse) {
  studentRecord zeros{};
  studentRecord loose{};
  loose.address[5] = 'x';
  studentRecord noZero = makeRecord("A1", "Ann");
  std::memset(noZero.fullName, 'N', sizeof noZero.fullName);  // damage, told by the check itself
  const NoticeCase cases[] = {
      {"a plain record", makeRecord("A1", "Ann Lee", "10", "CS", "1 Main St,\tFlat 2", "ann@x", "7", "555"), {}},
      {"empty fields, a byte after a zero", loose, {}},
      {"every byte zero", zeros, {"every byte is zero"}},
      {"a leading blank", makeRecord("A1", " Ann"), {"Full Name has a leading or trailing blank"}},
      {"a trailing tab", makeRecord("A1", "Ann\t"), {"Full Name has a leading or trailing blank"}},
      {"blanks in the token fields",
       makeRecord("A 1", "Ann", "", "", "", "", "7\t", "555 1"),
       {"ID has a blank", "Roll No. has a blank", "Phone No. has a blank"}},
      {"a blank inside a free field", makeRecord("A1", "Ann Lee", "1 0", " CS "), {}},
      {"control bytes", makeRecord("\x1b[2J", "Ann\x07", "", "", "a\x7f"),
       {"ID has the control byte \\x1b", "Full Name has the control byte \\x07", "Address has the control byte \\x7f"}},
      {"bytes that are not UTF-8", makeRecord("A1", "Caf\xe9", "", "", "", "\xff"),
       {"Full Name has bytes that are not UTF-8", "Email Address has bytes that are not UTF-8"}},
      {"a field without its zero", noZero, {}},
      {"a line feed", makeRecord("A1", "Ann\nLee", "", "", "x\x01"), {"Address has the control byte \\x01"}},
  };
  for (const NoticeCase& c : cases)
    EXPECT_EQ(recordNotices(reinterpret_cast<const char*>(&c.record)), c.notices) << c.label;
}

}  // namespace
}  // namespace quorvan::testing
