// The register in numbers: its records, and how many there are per Class and
// per Branch.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "exchange/record_format.h"

namespace quorvan {

struct RegisterStats {
  uint64_t records = 0;
  // Field text -> records holding it, in byte order of the text.
  std::map<std::string, uint64_t> classes;
  std::map<std::string, uint64_t> branches;

  void add(const char* record);
};

// The numbers laid out as `layout` (table, csv, json or html), each group's
// texts in the order a list sorted by its field shows them: the locale's
// collation with runs of digits compared as numbers (7A, 9C, 10A, 12A). The
// program's LC_COLLATE must be set first. For a `terminal`, the texts of CSV,
// JSON and HTML show every byte that could steer it as \xHH, as the table's
// do.
std::string formatStats(const RegisterStats& stats, Layout layout, const PageHeading& heading, bool terminal = false);

}  // namespace quorvan
