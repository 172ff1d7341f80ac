// Whether the newest change of the history reached data.txt: after a power
// cut or a kill, the history's last entry may describe a change that never
// happened, since every entry is made durable before its change is made.
// Decided from the entry and data.txt as it is now, never guessed.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "register/history_format.h"

namespace quorvan {

enum class ChangeFate {
  kMade,     // data.txt is as the change left it
  kNotMade,  // data.txt is as it was before it: the entry goes again
  kUnknown,  // neither: left as it is, for check to report
};

// The record of data.txt at a number (from 1), or nothing past its last whole
// record.
using RecordAt = std::function<Result<std::optional<studentRecord>>(uint64_t number)>;

// `items` are the entry's items: all of them for a change made in place or
// appended (such an entry is small), none needed for a replacement, which
// is told by the file data.txt is. `now` is data.txt as it is.
Result<ChangeFate> fateOfChange(const ChangeHead& head, std::span<const ChangeItem> items, const DataIdentity& now,
                                const RecordAt& recordAt);

}  // namespace quorvan
