// The aligned table for people: columns two spaces apart, each as wide as
// its widest cell in display columns, and the whole within a width when one
// is given (a terminal's): the wide columns (names, addresses) are then cut
// with "…", the narrow ones (Record, ID, Class, Roll No.) kept whole as long
// as the wide ones can give way.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "exchange/record_format.h"

namespace quorvan {

// What a column needs: its widest cell, and whether it is kept whole first.
struct ColumnNeed {
  size_t widest;
  bool narrow;
};

// The width of each column so a line of them, two spaces apart, takes at
// most `limit` display columns: every column as wide as its widest cell
// when they fit (or without a limit), else the wide columns share what the
// narrow ones leave, none cut more than it must and none below a few
// columns; only when that is not enough are the narrow ones cut too, and
// then all, down to one column each (so a limit below that is passed).
std::vector<size_t> fitColumns(const std::vector<ColumnNeed>& columns, std::optional<size_t> limit);

std::unique_ptr<RecordLayout> makeTableLayout(const LayoutRequest& request);

}  // namespace quorvan
