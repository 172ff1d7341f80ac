// Records laid out in process as a command would: measured first where the
// layout asks, then begun, fed each record with its number, and ended; and
// two records in every field, one with a comma and one beyond ASCII.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "register/student_record.h"
#include "support/fakes.h"
#include "exchange/record_format.h"

namespace quorvan::testing {

using NumberedRecords = std::vector<std::pair<uint64_t, studentRecord>>;

inline std::string layOutRecords(RecordLayout& layout, const NumberedRecords& rows) {
  std::string out;
  if (layout.measures())
    for (const auto& [n, r] : rows) layout.measure(n, reinterpret_cast<const char*>(&r));
  layout.begin(out);
  for (const auto& [n, r] : rows) layout.row(n, reinterpret_cast<const char*>(&r), out);
  layout.end(out);
  return out;
}

inline const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "1 Main St, Flat 2", "ann@x", "7", "555");
inline const studentRecord kZoe = makeRecord("B2", "Zoë Σίσυφος", "11", "Électrique", "Gade 3", "zoe@x", "8", "556");

}  // namespace quorvan::testing
