#include "text/text_fold.h"

#include <unicase.h>
#include <uninorm.h>
#include <unictype.h>
#include <unistr.h>
#include <uniwidth.h>

#include <cstdlib>
#include <memory>

namespace quorvan {

namespace {

std::string foldAscii(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

const uint8_t* bytes(std::string_view text) { return reinterpret_cast<const uint8_t*>(text.data()); }

using Owned = std::unique_ptr<uint8_t, decltype(&std::free)>;

}  // namespace

bool isAscii(std::string_view text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

std::string foldForSearch(std::string_view text) {
  // Most fields are plain ASCII: no need for the library's tables.
  if (isAscii(text) || u8_check(bytes(text), text.size()) != nullptr) return foldAscii(text);
  size_t length = 0;
  Owned folded(u8_casefold(bytes(text), text.size(), nullptr, UNINORM_NFD, nullptr, &length), &std::free);
  if (!folded) return foldAscii(text);
  std::string bare;
  bare.reserve(length);
  for (size_t i = 0; i < length;) {
    ucs4_t c = 0;
    const int n = u8_mbtouc(&c, folded.get() + i, length - i);
    if (!uc_is_general_category(c, UC_CATEGORY_Mn)) bare.append(reinterpret_cast<const char*>(folded.get()) + i, n);
    i += static_cast<size_t>(n);
  }
  if (isAscii(bare)) return bare;
  // Composed again, so what decomposition split and no mark joins (a Hangul
  // syllable) is one character again, not a run that parts of others match.
  Owned composed(u8_normalize(UNINORM_NFC, bytes(bare), bare.size(), nullptr, &length), &std::free);
  if (!composed) return bare;
  return std::string(reinterpret_cast<const char*>(composed.get()), length);
}

size_t displayWidth(std::string_view text) {
  if (isAscii(text)) return text.size();
  if (u8_check(bytes(text), text.size()) != nullptr) return text.size();
  const int width = u8_width(bytes(text), text.size(), "UTF-8");
  return width < 0 ? text.size() : static_cast<size_t>(width);
}

std::string fitToWidth(std::string_view text, size_t columns) {
  if (displayWidth(text) <= columns) return std::string(text);
  if (columns == 0) return {};
  const size_t room = columns - 1;  // one for the ellipsis
  size_t keep = 0;
  if (isAscii(text) || u8_check(bytes(text), text.size()) != nullptr) {
    // Not UTF-8: a byte is a column, as displayWidth counts it.
    keep = room;
  } else {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
      ucs4_t c = 0;
      const int n = u8_mbtouc(&c, bytes(text) + i, text.size() - i);
      const int w = uc_width(c, "UTF-8");
      const size_t cw = w < 0 ? 1 : static_cast<size_t>(w);
      if (width + cw > room) break;
      width += cw;
      i += static_cast<size_t>(n);
      keep = i;
    }
  }
  return std::string(text.substr(0, keep)) + "\xE2\x80\xA6";  // …
}

}  // namespace quorvan
