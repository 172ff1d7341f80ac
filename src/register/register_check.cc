/*
 * Goes through the register once with forEachRecord, whose callback counts the records, notes
 * damaged fields and gathers the positions of every ID and Full Name. Only after that pass are the
 * two maps turned into lines about repeated values, so memory grows with the number of records. A
 * failed read returns its status alone, without the partial report.
 */
#include "register/register_check.h"

#include <cstring>
#include <map>

#include "register/data_file.h"
#include "register/record_text.h"
#include "register/fields.h"

namespace quorvan {

namespace {

// Records are numbered from 1 for people.
std::string describe(uint64_t index, const char* record) {
  // The index counts from 0: with records of 200 bytes, index 2 reads as record 3 at offset 400.
  return "record " + std::to_string(index + 1) + " (offset " + std::to_string(index * kRecordSize) +
         ", ID \"" + std::string(fieldText(record, kIdField)) + "\")";
}

void listDuplicates(const std::map<std::string, std::vector<uint64_t>>& seen, const char* what,
                    std::vector<std::string>& out) {
  for (const auto& [text, where] : seen) {
    if (where.size() < 2) continue;
    std::string line = std::string(what) + " \"" + text + "\" in " + std::to_string(where.size()) + " records:";
    // At most ten positions are listed: a value in 12 records shows the count 12, ten numbers and
    // then dots.
    for (size_t i = 0; i < where.size() && i < 10; ++i) line += " " + std::to_string(where[i] + 1);
    if (where.size() > 10) line += " ...";
    out.push_back(line);
  }
}

}  // namespace

Result<RegisterReport> checkRegister(FileSystem& fs) {
  RegisterReport report;
  std::map<std::string, std::vector<uint64_t>> ids, names;
  JournalRecovery recovered;
  Status s = forEachRecord(
      fs,
      [&](const char* record, uint64_t index) {
        ++report.records;
        // A field gets at most one line: the line feed is looked for only when a zero was found
        // within the field's width.
        for (size_t f = 0; f < kFields.size(); ++f) {
          const char* field = record + kFields[f].offset;
          const std::string label(kFields[f].column);
          if (std::memchr(field, 0, kFields[f].width) == nullptr)
            report.damage.push_back(describe(index, record) + ": " + label + " has no terminating zero");
          else if (fieldText(record, kFields[f]).find('\n') != std::string_view::npos)
            report.damage.push_back(describe(index, record) + ": " + label + " holds a line feed");
        }
        // Damaged records are gathered too, and an empty ID is a value like others, so two empty
        // ones are listed as repeated.
        ids[std::string(fieldText(record, kIdField))].push_back(index);
        names[std::string(fieldText(record, kFullNameField))].push_back(index);
      },
      report.tailBytes, &recovered);
  if (!s.ok()) return s;
  report.journal = recovered.description();
  listDuplicates(ids, "ID", report.duplicates);
  listDuplicates(names, "Full Name", report.duplicates);
  return report;
}

}  // namespace quorvan
