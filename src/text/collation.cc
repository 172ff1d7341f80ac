#include "text/collation.h"

#include <cstring>

namespace quorvan {

namespace {

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

// The text with each run of ASCII digits written as its count of digits
// (two digits, leading zeros dropped) followed by the digits: "7" becomes
// "017" and "10" "0210", so runs of the same count compare digit by digit
// and a shorter number comes first. Digits collate in their own order in
// every locale, so the whole text is then collated at once and keeps the
// locale's rules across the runs (accents and case weigh less than letters
// anywhere in the text).
std::string withNumbersSpelled(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    if (!isDigit(text[i])) {
      // A zero byte would end the text for strxfrm; a field holds none.
      if (text[i] != '\0') out += text[i];
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isDigit(text[end])) ++end;
    size_t start = i;
    while (start < end && text[start] == '0') ++start;
    const size_t digits = std::min<size_t>(end - start, 99);
    out += static_cast<char>('0' + digits / 10);
    out += static_cast<char>('0' + digits % 10);
    out.append(text, start, digits);
    i = end;
  }
  return out;
}

}  // namespace

void appendCollationKey(std::string& out, std::string_view text) {
  const std::string spelled = withNumbersSpelled(text);
  const size_t start = out.size();
  size_t room = spelled.size() * 4 + 16;
  for (;;) {
    out.resize(start + room);
    const size_t n = std::strxfrm(out.data() + start, spelled.c_str(), room);
    if (n < room) {
      out.resize(start + n);
      return;
    }
    room = n + 1;
  }
}

}  // namespace quorvan
