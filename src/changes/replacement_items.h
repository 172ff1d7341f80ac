// What a replacement of the whole register (import --replace, restore) did
// to its records, for its history entry: each record that went ('R', its
// number in the old file), came ('I', its number in the new one) or changed
// ('C', both images, its number in the old file). Records are paired by ID
// as the import's review pairs them: the n-th record of an ID in the old
// file with the n-th of it in the new one. A record that is the same in
// both files, at the same place or another, is not an item.
//
// Memory does not grow with the registers: the records go through a sort
// by ID that spills to a scratch file (those the same as the other file's
// record at their place without their images, so an unchanged register
// costs little scratch), and the items through another that puts them in
// order: those of the old file's numbers first, ascending, then the
// records that came, ascending.
#pragma once

#include <cstdint>
#include <functional>

#include "base/status.h"
#include "files/file_system.h"
#include "register/history_format.h"
#include "register/register_change.h"

namespace quorvan {

using ItemSink = std::function<Status(const ChangeItem&)>;

// Compares the first `oldSize` bytes of `before` with the first `newSize`
// of `after` (whole records only) and hands every item to `sink` in order.
Status replacementItems(const File& before, uint64_t oldSize, const File& after, uint64_t newSize,
                        const ItemSink& sink);

// The comparison a replacement of `change`'s whole register makes once the
// new file is written: its items added to the change's entry.
WrittenReplacement itemsInto(RegisterChange& change);

}  // namespace quorvan
