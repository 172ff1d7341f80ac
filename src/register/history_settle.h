// Whether the newest change of the history reached data.txt: after a power
// cut or a kill, the history's last entry may describe a change that never
// happened or happened in part, since every entry is made durable before its
// change is made. Decided from the entry and from what data.txt holds now,
// by content, never guessed from which file it is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "register/history_format.h"

namespace quorvan {

enum class ChangeFate {
  kMade,     // data.txt is as the change left it
  kNotMade,  // data.txt is as it was before it: the entry goes again
  kMixed,    // between the two, as a cut leaves it: taken back from the entry
  kUnknown,  // neither: left as it is, for check to report
};

// data.txt as it is: whether it exists, its size, and a reader of its bytes.
struct DataNow {
  bool exists = false;
  uint64_t size = 0;
  ReadAt read;
};

// Calls `visit` with each of the entry's items in turn.
using EachItem = std::function<Status(const std::function<Status(const ChangeItem&)>& visit)>;

// The content sum of [at, at + length) of data.txt; a run that data.txt does
// not hold whole sums to nothing.
Result<std::optional<uint64_t>> sumOfRun(const DataNow& now, uint64_t at, uint64_t length);
// Whether data.txt is in `state`: exists as it says, of its size, and with the
// run it names summing to its sum.
Result<bool> holdsState(const DataNow& now, const DataState& state);

// `items` are needed only for a change made in place. An import's end does
// not know what it appended: without its mark, `head.after` does not exist.
Result<ChangeFate> fateOfChange(const ChangeHead& head, const EachItem& items, const DataNow& now);

// Where an append started: the old register's whole records end there.
inline uint64_t appendStart(const ChangeHead& head) { return head.before.at + head.before.length; }

}  // namespace quorvan
