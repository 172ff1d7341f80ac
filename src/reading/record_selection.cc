/*
 * Resolves selectors to copies of records, and later compares those copies with the register
 * before a change. If every selector is a number, the records are read directly by position; a
 * single ID among them makes the whole register be scanned instead. Both ways fill the same
 * per-selector slots and record count, from which one final pass builds the records and refusals.
 * A record's image is its full bytes, which is what lets checkUnchanged() detect a change by plain
 * comparison.
 */
#include "reading/record_selection.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "register/fields.h"
#include "text/record_text.h"
#include "reading/register_reader.h"

namespace quorvan {

namespace {

constexpr size_t kNumbersShown = 10;

// The records found so far for one --id.
struct IdMatches {
  // Counts all matches, including those beyond the shown numbers; a count above 1 makes the ID
  // ambiguous.
  uint64_t count = 0;
  std::vector<uint64_t> shown;  // the first kNumbersShown indices
  SelectedRecord first;
};

std::string quoted(std::string_view text) { return "\"" + escapeControls(text, true) + "\""; }

}  // namespace

// Records named by their numbers alone are read where they are, one read
// each, without a scan of the register.
Result<std::optional<Selection>> selectByNumbers(FileSystem& fs, const std::vector<RecordSelector>& selectors,
                                                 std::vector<std::optional<SelectedRecord>>& numbered,
                                                 uint64_t& records, const RecordSource& source) {
  // An empty optional tells the caller that a scan is needed. It is returned before the register
  // is opened.
  for (const RecordSelector& sel : selectors)
    if (sel.kind != RecordSelector::Kind::kNumber) return std::optional<Selection>();
  Result<RecordFile> file = RecordFile::open(fs, source);
  if (!file.ok()) return file.status();
  if (file->missing()) return Status::FromErrno("open data.txt", ENOENT);
  // Division drops a partial record at the end: 1050 bytes hold 5 records of 200.
  records = file->size() / kRecordSize;
  for (size_t s = 0; s < selectors.size(); ++s) {
    const uint64_t number = selectors[s].number;
    // Leaves the slot empty, which later becomes a refusal. Testing for 0 also keeps number - 1
    // from wrapping round.
    if (number == 0 || number > records) continue;
    SelectedRecord found{number - 1, {}};
    size_t got = 0;
    Status read = file->read(&found.image, kRecordSize, found.index * kRecordSize, got);
    if (!read.ok()) return read;
    // A short read, as when the file was cut after its size was taken, likewise leaves the slot
    // empty.
    if (got == kRecordSize) numbered[s] = found;
  }
  // The selection is empty and serves only as a sign that no scan is needed; the results are in
  // `numbered`.
  return std::optional<Selection>(Selection());
}

Result<Selection> selectRecords(FileSystem& fs, const std::vector<RecordSelector>& selectors,
                                const RecordSource& source) {
  // Both vectors run parallel to `selectors`: entry s belongs to selector s, whichever kind it is.
  std::vector<IdMatches> ids(selectors.size());
  std::vector<std::optional<SelectedRecord>> numbered(selectors.size());
  uint64_t records = 0;
  Result<std::optional<Selection>> byNumbers = selectByNumbers(fs, selectors, numbered, records, source);
  if (!byNumbers.ok()) return byNumbers.status();
  std::optional<RecordBlocks> blocks;
  if (!byNumbers->has_value()) blocks.emplace(fs, source);
  Status read = !blocks ? Status::Ok() : blocks->forEach([&](uint64_t index, const char* record) {
    // The scan counts the records itself, as the refusal for a number that is too high quotes the
    // total.
    ++records;
    for (size_t s = 0; s < selectors.size(); ++s) {
      const RecordSelector& sel = selectors[s];
      SelectedRecord found{index, {}};
      if (sel.kind == RecordSelector::Kind::kNumber) {
        if (sel.number != index + 1) continue;
        std::memcpy(&found.image, record, kRecordSize);
        numbered[s] = found;
        continue;
      }
      if (fieldText(record, kIdField) != sel.id) continue;
      IdMatches& m = ids[s];
      // Only the first match's image is copied, since an ID held by more records is refused
      // anyway.
      if (m.count++ == 0) {
        std::memcpy(&found.image, record, kRecordSize);
        m.first = found;
      }
      if (m.shown.size() < kNumbersShown) m.shown.push_back(index);
    }
    return Status::Ok();
  });
  if (!read.ok()) return read;
  if (blocks && blocks->missing()) return Status::FromErrno("open data.txt", ENOENT);

  Selection out;
  for (size_t s = 0; s < selectors.size(); ++s) {
    const RecordSelector& sel = selectors[s];
    if (sel.kind == RecordSelector::Kind::kNumber) {
      if (numbered[s]) {
        out.records.push_back(*numbered[s]);
      } else {
        out.refusals.push_back("no record " + std::to_string(sel.number) + ": data.txt holds " +
                               std::to_string(records) + (records == 1 ? " record" : " records"));
      }
      continue;
    }
    const IdMatches& m = ids[s];
    if (m.count == 0) {
      out.refusals.push_back("no record has ID " + quoted(sel.id));
    } else if (m.count > 1) {
      std::string numbers;
      for (uint64_t index : m.shown) numbers += " " + std::to_string(index + 1);
      // With 12 matches, ten numbers are listed and the dots stand for the other two.
      if (m.count > m.shown.size()) numbers += " ...";
      out.refusals.push_back("ID " + quoted(sel.id) + " is held by " + std::to_string(m.count) + " records:" + numbers +
                             " (name one with --record)");
    } else {
      out.records.push_back(m.first);
    }
  }
  // Two selectors can name one record, say by number and by its ID. Sorting puts such pairs side
  // by side, which std::unique needs to remove them, and gives file order.
  std::sort(out.records.begin(), out.records.end(),
            [](const SelectedRecord& a, const SelectedRecord& b) { return a.index < b.index; });
  out.records.erase(std::unique(out.records.begin(), out.records.end(),
                                [](const SelectedRecord& a, const SelectedRecord& b) { return a.index == b.index; }),
                    out.records.end());
  return out;
}

Status forEachMatching(FileSystem& fs, const std::function<bool(const char*)>& matches,
                       const std::function<Status(const SelectedRecord&)>& visit, const RecordSource& source) {
  RecordBlocks blocks(fs, source);
  // The bytes are copied before the visit, so the visitor gets a record of its own rather than a
  // pointer into the block being read.
  Status read = blocks.forEach([&](uint64_t index, const char* record) {
    if (!matches(record)) return Status::Ok();
    SelectedRecord found{index, {}};
    std::memcpy(&found.image, record, kRecordSize);
    return visit(found);
  });
  if (!read.ok()) return read;
  if (blocks.missing()) return Status::FromErrno("open data.txt", ENOENT);
  return Status::Ok();
}

// Reads each record again at its old position and compares all its bytes. A register that is not
// open leaves `got` at 0, so any selected record then counts as changed, while an empty list
// succeeds.
Status checkUnchanged(const OpenRegister& reg, const std::vector<SelectedRecord>& records) {
  for (const SelectedRecord& r : records) {
    studentRecord now{};
    size_t got = 0;
    if (reg.file.isOpen()) {
      Status s = reg.file.readFull(&now, kRecordSize, r.index * kRecordSize, got);
      if (!s.ok()) return s;
    }
    if (got != kRecordSize || std::memcmp(&now, &r.image, kRecordSize) != 0)
      return Status::Failure("select", "record " + std::to_string(r.index + 1) +
                                           " was changed or deleted since it was read");
  }
  return Status::Ok();
}

}  // namespace quorvan
