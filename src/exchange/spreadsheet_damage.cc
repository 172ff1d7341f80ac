#include "exchange/spreadsheet_damage.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace quorvan {

namespace {

bool isDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// "051" read as a number and shown again: "51" ("000" becomes "0").
bool lostLeadingZeros(std::string_view stored, std::string_view now) {
  if (!isDigits(stored) || stored[0] != '0') return false;
  const size_t first = stored.find_first_not_of('0');
  const std::string_view kept = first == std::string_view::npos ? std::string_view("0") : stored.substr(first);
  return now == kept;
}

// The text as a spreadsheet reads a number: an optional sign, digits with at
// most one decimal point, an optional exponent; nothing else.
std::optional<double> asNumber(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (err != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Significant digits of a number's text: those of its mantissa, from the
// first that is not zero.
int significantDigits(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  if (e != std::string_view::npos) s = s.substr(0, e);
  int digits = 0;
  bool started = false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') continue;
    started = started || ch != '0';
    digits += started;
  }
  return digits;
}

// The same number shown otherwise: "1E5" as "100000", "12.50" as "12.5", or
// rounded to the digits a general format shows, "123456789012" as
// "1.23457E+11". Only a shown fraction or exponent is taken for rounding,
// so "125" edited to "130" is an edit.
bool turnedIntoNumber(std::string_view stored, std::string_view now) {
  // A spreadsheet shows a number without a plus sign or leading zeros.
  std::string_view digits = now.starts_with('-') ? now.substr(1) : now;
  if (digits.starts_with('+') || (digits.size() > 1 && digits[0] == '0' && digits[1] >= '0' && digits[1] <= '9'))
    return false;
  const std::optional<double> was = asNumber(stored), is = asNumber(now);
  if (!was || !is) return false;
  if (*was == *is) return true;
  if (now.find_first_of(".eE") == std::string_view::npos) return false;
  const int shown = significantDigits(now);
  if (shown == 0 || shown >= significantDigits(stored)) return false;
  char rounded[64];
  std::snprintf(rounded, sizeof rounded, "%.*e", shown - 1, *was);
  const std::optional<double> again = asNumber(rounded);
  return again && *again == *is;
}

// `text` taken as bytes of `codePage` and converted to UTF-8; nothing when a
// byte has no character there.
std::optional<std::string> reencoded(std::string_view text, const char* codePage) {
  const iconv_t cd = ::iconv_open("UTF-8", codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 3, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* to = out.data();
  size_t outLeft = out.size();
  const size_t done = ::iconv(cd, &in, &inLeft, &to, &outLeft);
  ::iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

bool readInWrongEncoding(std::string_view stored, std::string_view now) {
  bool ascii = true;
  for (char ch : stored) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii || now.size() <= stored.size()) return false;
  for (const char* codePage : {"WINDOWS-1252", "ISO-8859-1"}) {
    const std::optional<std::string> misread = reencoded(stored, codePage);
    if (misread && *misread == now) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> shownAsNumber(std::string_view text) {
  const std::optional<double> value = asNumber(text);
  if (!value) return std::nullopt;
  char shown[64];
  std::snprintf(shown, sizeof shown, "%.15g", *value == 0 ? 0.0 : *value);
  if (std::string_view(shown).find('e') != std::string_view::npos) return std::nullopt;
  return std::string(shown);
}

std::optional<std::string_view> spreadsheetDamage(std::string_view stored, std::string_view now) {
  if (stored == now) return std::nullopt;
  if (lostLeadingZeros(stored, now)) return "leading zeros lost";
  if (turnedIntoNumber(stored, now)) return "turned into a number";
  if (readInWrongEncoding(stored, now)) return "read in the wrong encoding";
  return std::nullopt;
}

}  // namespace quorvan
