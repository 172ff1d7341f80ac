// Unicode case folding and display width for the helper tools, which show
// and search records written by people in many languages. Text that is not
// valid UTF-8 is treated byte by byte: ASCII letters folded, every other byte
// one column wide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvan {

// The text as a search compares it, with case differences and accents
// removed: "Siobhán", "SIOBHAN" and "siobhan" fold alike, and so do "Müller"
// and "MULLER", "Σ", "σ" and "ς", "ß" and "ss". Folded, decomposed (NFD),
// its nonspacing marks dropped and composed again (NFC), so a text stored
// composed or decomposed folds alike.
std::string foldForSearch(std::string_view text);

// Whether every byte of the text is ASCII.
bool isAscii(std::string_view text);

// The columns the text takes on a terminal (a wide character takes two, a
// combining mark none).
size_t displayWidth(std::string_view text);

// The text cut to at most `columns` display columns: whole when it fits,
// else its longest start of whole characters that leaves a column for "…",
// and "…".
std::string fitToWidth(std::string_view text, size_t columns);

}  // namespace quorvan
