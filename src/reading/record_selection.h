// Records named on a command line, by their number or by their ID, found in
// one read of the register and checked again, under the lock, before a
// change is made to them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "files/file_system.h"
#include "register/data_file.h"
#include "register/student_record.h"
#include "reading/register_reader.h"

namespace quorvan {

// --record N (from 1) or --id ID.
struct RecordSelector {
  enum class Kind { kNumber, kId };
  Kind kind = Kind::kNumber;
  uint64_t number = 0;
  std::string id;
};

// A record as it was read: its place (from 0) and its 200 bytes.
struct SelectedRecord {
  uint64_t index = 0;
  studentRecord image{};
};

struct Selection {
  std::vector<SelectedRecord> records;  // in file order, each once
  // Why a selector names no single record: "no record 9: data.txt holds 5
  // records", "no record has ID "S9"", "ID "S1" is held by more than one
  // record: 2 5 (name one with --record)". The records are then not to be
  // changed.
  std::vector<std::string> refusals;
};

// Reads the register once, a block at a time under its lock, and finds the
// record each selector names. An ID must be held by exactly one record; at
// most ten numbers of the records holding a repeated ID are shown. Memory
// grows with the selectors only. `source` is the register to read: its
// data.txt, or its database's snapshot.
Result<Selection> selectRecords(FileSystem& fs, const std::vector<RecordSelector>& selectors,
                                const RecordSource& source = RecordSource::theRegister());

// Reads the register once, a block at a time under its lock, and gives
// `visit` each record `matches` holds for, in file order; stops at the first
// failure of `visit`. A missing register is a kNotFound failure.
Status forEachMatching(FileSystem& fs, const std::function<bool(const char*)>& matches,
                       const std::function<Status(const SelectedRecord&)>& visit,
                       const RecordSource& source = RecordSource::theRegister());

// Under the lock of `reg`: fails, naming the record, when a selected record
// is no longer what was read ("record 4 was changed or deleted since it was
// read").
Status checkUnchanged(const OpenRegister& reg, const std::vector<SelectedRecord>& records);

}  // namespace quorvan
