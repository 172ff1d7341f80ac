/*
 * Checks a register in one pass: each record is examined for damage and notices while its ID and
 * name go to the repeat finder. After the pass the summary and the damage are emitted, and then
 * the finder is drained, giving one line for each repeated text. Lines go out through the caller's
 * function, and its failure stops the check. The returned report carries the full counts, though
 * the lines kept for damage and notices are capped. A separate step value tells the caller whether
 * a failure arose in the sorting.
 */
#include "reading/register_check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "register/fields.h"
#include "reading/record_notices.h"
#include "text/record_text.h"
#include "reading/register_reader.h"
#include "reading/repeat_finder.h"

namespace quorvan {

namespace {

// Applies to damaged fields and to notices separately, and bounds the memory that a badly damaged
// register can take.
constexpr size_t kDamageShown = 100;

// The two keys searched for repeats.
struct Key {
  const char* label;
  const Field& field;
};
// An entry's position is the key number given to the finder and returned in each repeat, so the
// order must match the add() calls in run().
const std::array<Key, 2> kKeys{{{"ID", kIdField}, {"Full Name", kFullNameField}}};

std::string_view textOf(const char* record, const Field& f) { return fieldText(record + f.offset, f.width); }

std::string quoted(std::string_view text) { return "\"" + escapeControls(text, true) + "\""; }

// Index 3 reads "record 4 (offset 600, ID "S4")": people count from 1, offsets from 0.
std::string describe(uint64_t index, const char* record) {
  return "record " + std::to_string(index + 1) + " (offset " + std::to_string(index * kRecordSize) + ", ID " +
         quoted(textOf(record, kIdField)) + ")";
}

// Holds references to the file and to the emit function, so both must outlive it. Each part of the
// memory is raised to what a sort needs at least: 400000 bytes give 300000 for the texts and
// 131584, not 100000, for the repeats, so a small budget can be exceeded.
class Checker final {
 public:
  // Three quarters of the memory for the texts, the rest for the repeats.
  Checker(RecordFile& file, const ReportLines& emit, size_t sortBytes, CheckStep* failedAt)
      : file_(file), emit_(emit), failedAt_(failedAt),
        finder_(std::max(sortBytes / 4 * 3, ExternalSort::kSmallestSortMemory),
                std::max(sortBytes / 4, ExternalSort::kSmallestSortMemory)) {}

  Result<RegisterReport> run() {

    if (file_.missing()) {
      report_.missing = true;
      return report_;
    }
    // The one read of the file, as it was when it was opened: counts, damage,
    // and each key's text with its record number for the search for repeats.
    RecordBlocks blocks(file_);
    Status read = blocks.forEach([this](uint64_t index, const char* record) {
      countDamage(index, record);
      // An ID's records are shown with their names, a name's by number.
      Status s = finder_.add(0, index, textOf(record, kIdField), textOf(record, kFullNameField));
      if (s.ok()) s = finder_.add(1, index, textOf(record, kFullNameField));
      // Marks the failure as the sort's here, because forEach() returns it just like a failed
      // read.
      return s.ok() ? s : sortFailed(s);
    });
    if (!read.ok()) return read;
    report_.missing = blocks.missing();
    report_.tailBytes = blocks.tailBytes();
    if (report_.missing) return report_;
    // Has to wait for the end of the pass, since its first line states the record count.
    Status s = reportDamage();
    if (!s.ok()) return s;
    // drain() returns its own failures and those of the emit function alike. This flag separates
    // them, so that a line that could not be written is not blamed on the sort.
    bool emitted = true;
    s = finder_.drain([&](const RepeatFinder::Repeat& r) {
      Status line = reportRepeat(r);
      emitted = line.ok();
      return line;
    });
    if (!s.ok()) return emitted ? sortFailed(s) : s;
    return report_;
  }

 private:
  Status sortFailed(Status s) {
    if (failedAt_) *failedAt_ = CheckStep::kSort;
    return s;
  }

  void countDamage(uint64_t index, const char* record) {
    ++report_.records;
    // Most records end every field in zeros and hold no line feed at all.
    const bool lineFeed = std::memchr(record, '\n', kRecordSize) != nullptr;
    for (size_t f = 0; f < kFields.size(); ++f) {
      const char* field = record + kFields[f].offset;
      // A zero in the last byte proves that the field is terminated, and without a line feed in
      // the record nothing else can be wrong, so most fields need no search.
      if (field[kFields[f].width - 1] == '\0' && !lineFeed) continue;
      const char* fault = nullptr;
      // Only the text before the first zero is searched for a line feed; one lying after it is not
      // reported.
      const void* zero = std::memchr(field, 0, kFields[f].width);
      if (zero == nullptr)
        fault = " has no terminating zero";
      else if (std::memchr(field, '\n', static_cast<size_t>(static_cast<const char*>(zero) - field)) != nullptr)
        fault = " holds a line feed";
      if (fault == nullptr) continue;
      // Counts every fault but keeps the text of the first hundred; the difference becomes the
      // "more damaged fields" line.
      if (++report_.damaged <= kDamageShown)
        damage_.push_back(describe(index, record) + ": " + std::string(kFields[f].column) + fault);
    }
    for (std::string& notice : recordNotices(record))
      if (++report_.notices <= kDamageShown) notices_.push_back("record " + std::to_string(index + 1) + ": " + notice);
  }

  Status reportDamage() {
    Status s = emit_(file_.name() + ": " + std::to_string(report_.records) +
                (report_.records == 1 ? " record" : " records"));
    if (s.ok() && report_.tailBytes > 0)
      s = emit_("partial tail: " + std::to_string(report_.tailBytes) + " bytes after record " +
                std::to_string(report_.records));
    for (size_t i = 0; s.ok() && i < damage_.size(); ++i) s = emit_(damage_[i]);
    // With 130 damaged fields, 100 lines are followed by "... and 30 more damaged fields".
    if (s.ok() && report_.damaged > damage_.size())
      s = emit_("... and " + std::to_string(report_.damaged - damage_.size()) + " more damaged fields");
    for (size_t i = 0; s.ok() && i < notices_.size(); ++i) s = emit_(notices_[i]);
    if (s.ok() && report_.notices > notices_.size())
      s = emit_("... and " + std::to_string(report_.notices - notices_.size()) + " more notices");
    // Gives the kept lines' memory back before the repeats are worked out.
    damage_ = {};
    notices_ = {};
    return s;
  }

  // One line, built in place: there may be millions of them.
  Status reportRepeat(const RepeatFinder::Repeat& r) {
    // assign() replaces the previous line but can reuse its storage, which spares an allocation
    // for each repeat.
    line_.assign("duplicate ");
    line_ += kKeys[r.key].label;
    line_ += " \"";
    line_ += escapeControls(r.text, true);
    line_ += "\" in ";
    appendNumber(r.count);
    line_ += " records:";
    // An ID's records with their names: "1 "Ann Lee", 3 "Ann Lee"".
    const bool named = &kKeys[r.key].field == &kIdField;
    for (size_t i = 0; i < r.first.size(); ++i) {
      if (i > 0 && named) line_ += ',';
      line_ += ' ';
      // Widened to 64 bits before 1 is added, so the largest index of a narrower type would not
      // wrap to 0.
      appendNumber(uint64_t{r.first[i]} + 1);
      if (!named) continue;
      line_ += " \"";
      line_ += escapeControls(r.labels[i], true);
      line_ += '"';
    }
    // The count covers all the records, while `first` may list fewer of them.
    if (r.count > r.first.size()) line_ += " ...";
    ++report_.repeats;
    return emit_(line_);
  }

  void appendNumber(uint64_t n) {
    // The largest 64-bit number has 20 digits, so the conversion cannot run out of room and its
    // error code needs no test.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    line_.append(digits, end);
  }

  RecordFile& file_;
  const ReportLines& emit_;
  CheckStep* failedAt_;
  RepeatFinder finder_;
  std::string line_;
  RegisterReport report_;
  std::vector<std::string> damage_;
  std::vector<std::string> notices_;  // what an import would refuse
};

}  // namespace

Result<RegisterReport> checkRecordFile(FileSystem& fs, const RecordSource& source, const ReportLines& emit,
                                       size_t sortBytes, CheckStep* failedAt) {
  // Set before opening, so that a failure to open is reported as one of reading.
  if (failedAt) *failedAt = CheckStep::kRead;
  Result<RecordFile> file = RecordFile::open(fs, source);
  if (!file.ok()) return file.status();
  return checkRecordFile(*file, emit, sortBytes, failedAt);
}

Result<RegisterReport> checkRecordFile(RecordFile& file, const ReportLines& emit, size_t sortBytes,
                                       CheckStep* failedAt) {
  // Set here too, for callers that come with a file already open; the checker changes it only when
  // the sort fails.
  if (failedAt) *failedAt = CheckStep::kRead;
  return Checker(file, emit, sortBytes, failedAt).run();
}

}  // namespace quorvan
