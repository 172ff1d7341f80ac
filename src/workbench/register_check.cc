#include "workbench/register_check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "register/fields.h"
#include "workbench/record_notices.h"
#include "workbench/record_text.h"
#include "workbench/register_reader.h"

namespace quorvan {

namespace {

constexpr size_t kDamageShown = 100;
constexpr size_t kNumbersShown = 10;
constexpr size_t kBuckets = 256;

// The two keys searched for repeats.
struct Key {
  const char* label;
  const Field& field;
};
const std::array<Key, 2> kKeys{{{"ID", kIdField}, {"Full Name", kFullNameField}}};

// A record number with a 96-bit fingerprint of one of its fields: texts with
// equal fingerprints are taken to be equal. After compaction a run of many
// equal fingerprints keeps its first kNumbersShown numbers, and one more
// entry whose `index` is kCountFlag and the number of the others.
struct Entry {
  uint64_t hash;
  uint32_t check;
  uint32_t index;
};
static_assert(sizeof(Entry) == 16);
constexpr uint32_t kCountFlag = uint32_t{1} << 31;
constexpr uint64_t kMostRecords = kCountFlag - 1;  // record numbers fit in 31 bits

bool isCount(const Entry& e) { return (e.index & kCountFlag) != 0; }
uint64_t countOf(const Entry& e) { return isCount(e) ? e.index & ~kCountFlag : 1; }

__extension__ using Wide = unsigned __int128;

uint64_t mix(uint64_t a, uint64_t b) {
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// A fast 64-bit hash of a short text, eight bytes at a time.
uint64_t hashOf(std::string_view text, uint64_t seed) {
  uint64_t h = seed ^ (text.size() * 0x9E3779B97F4A7C15ull);
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = mix(h ^ word, 0xA0761D6478BD642Full);
  }
  uint64_t last = 0;
  std::memcpy(&last, text.data() + i, text.size() - i);
  return mix(h ^ last, 0xE7037ED1A0B428DBull) * 0x8EBC6AF09C88C6E3ull;
}

Entry entryOf(std::string_view text, uint64_t index) {
  return Entry{hashOf(text, 0x2D358DCCAA6C78A5ull), static_cast<uint32_t>(hashOf(text, 0x4B33A62ED433D4A3ull)),
               static_cast<uint32_t>(index)};
}

size_t bucketOf(uint64_t hash) { return static_cast<size_t>(hash >> 56); }

bool sameText(const Entry& a, const Entry& b) { return a.hash == b.hash && a.check == b.check; }

std::string_view textOf(const char* record, const Field& f) { return fieldText(record + f.offset, f.width); }

std::string quoted(std::string_view text) { return "\"" + escapeControls(text, true) + "\""; }

std::string describe(uint64_t index, const char* record) {
  return "record " + std::to_string(index + 1) + " (offset " + std::to_string(index * kRecordSize) + ", ID " +
         quoted(textOf(record, kIdField)) + ")";
}

// Sorts by fingerprint, then record number with count entries last, and
// shrinks every run of one text to its first numbers and a count.
void compact(std::vector<Entry>& entries) {
  // In place, by the top byte of the hash first (an American flag sort),
  // then each bucket on its own, small enough to stay in the cache. A count
  // entry's flag puts it after the record numbers of its run.
  std::array<size_t, kBuckets + 1> start{};
  for (const Entry& e : entries) ++start[bucketOf(e.hash) + 1];
  for (size_t b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
  std::array<size_t, kBuckets> next;
  std::copy(start.begin(), start.end() - 1, next.begin());
  for (size_t b = 0; b < kBuckets; ++b) {
    while (next[b] < start[b + 1]) {
      Entry& e = entries[next[b]];
      const size_t home = bucketOf(e.hash);
      if (home == b)
        ++next[b];
      else
        std::swap(e, entries[next[home]++]);
    }
  }
  for (size_t b = 0; b < kBuckets; ++b)
    std::sort(entries.begin() + static_cast<ptrdiff_t>(start[b]), entries.begin() + static_cast<ptrdiff_t>(start[b + 1]),
              [](const Entry& x, const Entry& y) {
                if (x.hash != y.hash) return x.hash < y.hash;
                if (x.check != y.check) return x.check < y.check;
                return x.index < y.index;
              });
  size_t out = 0;
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    uint64_t others = 0;
    size_t kept = 0;
    for (; j < entries.size() && sameText(entries[j], entries[i]); ++j) {
      if (isCount(entries[j])) {
        others += countOf(entries[j]);
      } else if (kept < kNumbersShown) {
        entries[out++] = entries[j];
        ++kept;
      } else {
        ++others;
      }
    }
    if (others > 0) entries[out++] = Entry{entries[i].hash, entries[i].check, kCountFlag | static_cast<uint32_t>(others)};
    i = j;
  }
  entries.resize(out);
}

// A repeated text: its entries [begin, begin + length) of a compacted table,
// the first of them its first record.
struct Run {
  uint32_t first;
  uint32_t begin;
  uint32_t length;
};

class Checker final {
 public:
  Checker(RecordFile& file, const ReportLines& emit, size_t tableBytes)
      : file_(file), emit_(emit),
        capacity_(std::max<size_t>(tableBytes / sizeof(Entry) / kKeys.size(), 4 * kNumbersShown)) {}

  Result<RegisterReport> run() {
    // A register whose every entry fits the tables is read once for all;
    // a larger one is first counted per bucket, then read once a slice.
    // Every pass reads the one file as it was when it was opened.
    if (file_.journal().found != JournalRecovery::Found::kNone) report_.journal = file_.journal().description();
    if (file_.missing()) {
      report_.missing = true;
      return report_;
    }
    const bool onePass = file_.size() / kRecordSize <= capacity_;
    std::array<std::vector<Entry>, kKeys.size()> tables;
    Status s = readPass(onePass ? &tables : nullptr, {0, kBuckets}, true);
    if (!s.ok()) return s;
    if (report_.missing) return report_;
    if (report_.records > kMostRecords) return Status::Failure("check", "more records than a check can number");
    s = reportDamage();
    if (!s.ok()) return s;
    if (onePass) {
      s = reportSlice(tables);
      if (!s.ok()) return s;
      return report_;
    }
    // Slices of the hash range, each a run of buckets whose entries fit.
    for (size_t first = 0, last = 0; first < kBuckets; first = last) {
      uint64_t ids = 0, names = 0;
      do {
        ids += buckets_[0][last];
        names += buckets_[1][last];
        ++last;
      } while (last < kBuckets && std::max(ids + buckets_[0][last], names + buckets_[1][last]) <= capacity_);
      s = slicePass({first, last}, {ids, names});
      if (!s.ok()) return s;
    }
    return report_;
  }

 private:
  struct Slice {
    size_t first, last;  // buckets [first, last)
  };

  // Adds a record's entry to a table, compacting the table when it is full:
  // a run of repeats longer than its share, or a file grown meanwhile.
  Status add(std::vector<Entry>& table, const Entry& e) {
    if (table.size() >= capacity_) compact(table);
    if (table.size() >= capacity_) return Status::Failure("check", "too many different values to check");
    table.push_back(e);
    return Status::Ok();
  }

  // Reads the file once. The first time (`counting`) it counts records,
  // damage and each bucket's entries; with `tables` it also adds the entries
  // of the slice's buckets.
  Status readPass(std::array<std::vector<Entry>, kKeys.size()>* tables, Slice slice, bool counting) {
    RecordBlocks blocks(file_);
    for (;;) {
      Result<bool> more = blocks.next();
      if (!more.ok()) return more.status();
      if (!*more) break;
      for (size_t i = 0; i < blocks.records(); ++i) {
        const char* record = blocks.record(i);
        const uint64_t index = blocks.firstIndex() + i;
        if (counting) countDamage(index, record);
        for (size_t k = 0; k < kKeys.size(); ++k) {
          const Entry e = entryOf(textOf(record, kKeys[k].field), index);
          const size_t b = bucketOf(e.hash);
          if (counting) ++buckets_[k][b];
          if (tables && b >= slice.first && b < slice.last) {
            Status s = add((*tables)[k], e);
            if (!s.ok()) return s;
          }
        }
      }
    }
    if (counting) {
      report_.missing = blocks.missing();
      report_.tailBytes = blocks.tailBytes();
    }
    return Status::Ok();
  }

  void countDamage(uint64_t index, const char* record) {
    ++report_.records;
    // Most records end every field in zeros and hold no line feed at all.
    const bool lineFeed = std::memchr(record, '\n', kRecordSize) != nullptr;
    for (size_t f = 0; f < kFields.size(); ++f) {
      const char* field = record + kFields[f].offset;
      if (field[kFields[f].width - 1] == '\0' && !lineFeed) continue;
      const char* fault = nullptr;
      const void* zero = std::memchr(field, 0, kFields[f].width);
      if (zero == nullptr)
        fault = " has no terminating zero";
      else if (std::memchr(field, '\n', static_cast<size_t>(static_cast<const char*>(zero) - field)) != nullptr)
        fault = " holds a line feed";
      if (fault == nullptr) continue;
      if (++report_.damaged <= kDamageShown)
        damage_.push_back(describe(index, record) + ": " + std::string(kFields[f].column) + fault);
    }
    for (std::string& notice : recordNotices(record))
      if (++report_.notices <= kDamageShown) notices_.push_back("record " + std::to_string(index + 1) + ": " + notice);
  }

  Status reportDamage() {
    Status s = report_.journal.empty() ? Status::Ok() : emit_(report_.journal);
    if (s.ok())
      s = emit_(file_.name() + ": " + std::to_string(report_.records) +
                (report_.records == 1 ? " record" : " records"));
    if (s.ok() && report_.tailBytes > 0)
      s = emit_("partial tail: " + std::to_string(report_.tailBytes) + " bytes after record " +
                std::to_string(report_.records));
    for (size_t i = 0; s.ok() && i < damage_.size(); ++i) s = emit_(damage_[i]);
    if (s.ok() && report_.damaged > damage_.size())
      s = emit_("... and " + std::to_string(report_.damaged - damage_.size()) + " more damaged fields");
    for (size_t i = 0; s.ok() && i < notices_.size(); ++i) s = emit_(notices_[i]);
    if (s.ok() && report_.notices > notices_.size())
      s = emit_("... and " + std::to_string(report_.notices - notices_.size()) + " more notices");
    damage_ = {};
    notices_ = {};
    return s;
  }

  // `expected` is each key's count of entries in the slice, from the first
  // pass: the tables take no more than that, unless the file grew.
  Status slicePass(Slice slice, const std::array<uint64_t, kKeys.size()>& expected) {
    std::array<std::vector<Entry>, kKeys.size()> tables;
    for (size_t k = 0; k < kKeys.size(); ++k)
      tables[k].reserve(static_cast<size_t>(std::min<uint64_t>(expected[k], capacity_)));
    Status s = readPass(&tables, slice, false);
    return s.ok() ? reportSlice(tables) : s;
  }

  Status reportSlice(std::array<std::vector<Entry>, kKeys.size()>& tables) {
    for (size_t k = 0; k < kKeys.size(); ++k) {
      compact(tables[k]);
      Status s = reportRuns(kKeys[k], tables[k]);
      if (!s.ok()) return s;
      tables[k] = {};
    }
    return Status::Ok();
  }

  // Reports the runs of one key's compacted table in the order of their
  // first record. Their texts are read again in one pass over the file: a
  // line goes out as its first record is reached, once the lock is released.
  Status reportRuns(const Key& key, const std::vector<Entry>& table) {
    std::vector<Run> runs;
    for (size_t i = 0; i < table.size();) {
      size_t j = i;
      uint64_t count = 0;
      for (; j < table.size() && sameText(table[j], table[i]); ++j)
        count += countOf(table[j]);
      if (count > 1) runs.push_back(Run{table[i].index, static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)});
      i = j;
    }
    if (runs.empty()) return Status::Ok();
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });

    size_t next = 0;
    RecordBlocks blocks(file_);
    while (next < runs.size()) {
      Result<bool> more = blocks.next();
      if (!more.ok()) return more.status();
      if (!*more) break;  // the file shrank meanwhile: the rest cannot be shown
      const uint64_t end = blocks.firstIndex() + blocks.records();
      for (; next < runs.size() && runs[next].first < end; ++next) {
        const Run& run = runs[next];
        const char* record = blocks.record(run.first - blocks.firstIndex());
        uint64_t count = 0;
        for (uint32_t e = run.begin; e < run.begin + run.length; ++e) count += countOf(table[e]);
        // One line, built in place: there may be millions of them.
        line_.assign("duplicate ");
        line_ += key.label;
        line_ += " \"";
        line_ += escapeControls(textOf(record, key.field), true);
        line_ += "\" in ";
        appendNumber(count);
        line_ += " records:";
        for (uint32_t e = run.begin; e < run.begin + run.length; ++e) {
          if (isCount(table[e])) {
            line_ += " ...";
          } else {
            line_ += ' ';
            appendNumber(uint64_t{table[e].index} + 1);
          }
        }
        ++report_.repeats;
        Status s = emit_(line_);
        if (!s.ok()) return s;
      }
    }
    return Status::Ok();
  }

  void appendNumber(uint64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    line_.append(digits, end);
  }

  RecordFile& file_;
  const ReportLines& emit_;
  std::string line_;
  size_t capacity_;  // entries per key's table
  RegisterReport report_;
  std::vector<std::string> damage_;
  std::vector<std::string> notices_;  // what an import would refuse
  std::array<std::array<uint64_t, kBuckets>, kKeys.size()> buckets_{};
};

}  // namespace

Result<RegisterReport> checkRecordFile(FileSystem& fs, const RecordSource& source, const ReportLines& emit,
                                       size_t tableBytes) {
  Result<RecordFile> file = RecordFile::open(fs, source);
  if (!file.ok()) return file.status();
  return checkRecordFile(*file, emit, tableBytes);
}

Result<RegisterReport> checkRecordFile(RecordFile& file, const ReportLines& emit, size_t tableBytes) {
  return Checker(file, emit, tableBytes).run();
}

}  // namespace quorvan
