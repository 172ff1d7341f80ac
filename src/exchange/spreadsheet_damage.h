// What a spreadsheet does to a field it was given as text and saved back:
// digits lose their leading zeros, texts that look like numbers come back
// as the number the cell shows, and UTF-8 read as a legacy code page comes
// back as the code page's characters in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

// Why `now` is `stored` as a spreadsheet would have damaged it: "leading
// zeros lost", "turned into a number" or "read in the wrong encoding"; nothing
// when `now` is `stored` or a change of another kind (an edit).
std::optional<std::string_view> spreadsheetDamage(std::string_view stored, std::string_view now);

// The text a spreadsheet shows for `text` taken as a number in its General
// format ("0002" as "2", "1E5" as "100000", "12.50" as "12.5"); nothing when
// `text` is no number, or one shown with an exponent.
std::optional<std::string> shownAsNumber(std::string_view text);

}  // namespace quorvan
