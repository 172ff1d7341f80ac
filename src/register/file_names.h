// The files of a register's folder.
#pragma once

#include <string_view>

namespace quorvan {

// The register: a headerless run of 200-byte records.
inline constexpr std::string_view kDataFile = "data.txt";
// Scratch: the register being rewritten by a delete, an import or a
// restore (and the history being rewritten by a forgetting). Never a journal.
inline constexpr std::string_view kScratchFile = "temp.txt";
// The journal of a modify.
inline constexpr std::string_view kJournalFile = "journal.txt";
// Every change made to the register (history_log.h).
inline constexpr std::string_view kHistoryFile = "history.txt";

}  // namespace quorvan
