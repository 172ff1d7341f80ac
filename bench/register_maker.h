// Deterministic registers for the benchmarks and long tests: realistic names,
// with the last record's name unique so a search for it scans the whole file.
#pragma once

#include <cstdint>
#include <string>

#include "register/student_record.h"

namespace quorvan::bench {

inline constexpr const char* kLastName = "Zelda Quorvanova";
inline constexpr const char* kTwinName = "Twin Record";
inline constexpr const char* kAbsentName = "Nobody Has This Name";

// Record i of a register of `count`. With `everyOtherTwin`, every second
// record is named kTwinName.
studentRecord benchRecord(uint64_t i, uint64_t count, bool everyOtherTwin = false);

// Writes "data.txt"-style bytes of `count` records to `path` in large blocks.
void writeRegister(const std::string& path, uint64_t count, bool everyOtherTwin = false);

}  // namespace quorvan::bench
