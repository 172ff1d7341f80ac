// A history of the earlier version ("QUORVAN HISTORY1"), converted once to
// this version by the first change under the lock. Its entries named data.txt
// by device, inode and size, not by content: converted, each keeps its size
// (with an empty run, so only the size is compared), a replace's or a
// restore's backup keeps its name with the size of the register it held and
// no content sum (an undo then compares the size only), and each gets its
// mark: the earlier version settled its history at every access, so its
// newest entry is taken as made. A tail that is no whole entry (a cut) is
// left out.
#pragma once

#include "base/status.h"
#include "register/data_file.h"

namespace quorvan {

// Whether "history.txt" is of the earlier version, and if so, rewrites it in
// this version's format through "temp.txt" (renamed over it, the folder
// synced), keeping its mode. Anything else is left as it is.
Status convertEarlierHistory(const OpenRegister& reg);

}  // namespace quorvan
