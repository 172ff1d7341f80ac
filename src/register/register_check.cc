#include "register/register_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "register/record_text.h"
#include "register/register_reader.h"
#include "register/fields.h"

namespace quorvan {

namespace {

constexpr size_t kDamageShown = 100;
constexpr size_t kNumbersShown = 10;
constexpr size_t kBuckets = 256;
// Runs confirmed under one taking of the lock.
constexpr size_t kRunsPerRead = 1000;

// The two keys searched for repeats.
struct Key {
  const char* label;
  Field field;
};
constexpr std::array<Key, 2> kKeys{{{"ID", kIdField}, {"Full Name", kFullNameField}}};

// A record number with the hash of one of its fields. After compaction a run
// of many equal hashes keeps its first kNumbersShown numbers, and one more
// entry whose `index` carries kCountFlag and the number of the others.
struct Entry {
  uint64_t hash;
  uint64_t index;
};
constexpr uint64_t kCountFlag = uint64_t{1} << 63;

uint64_t hashOf(std::string_view text) {
  // FNV-1a, then a final mix so the top byte (the bucket) is well spread.
  uint64_t h = 14695981039346656037ull;
  for (char ch : text) {
    h ^= static_cast<unsigned char>(ch);
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

std::string_view textOf(const char* record, const Field& f) { return fieldText(record + f.offset, f.width); }

std::string quoted(std::string_view text) { return "\"" + escapeControls(text, true) + "\""; }

std::string describe(uint64_t index, const char* record) {
  return "record " + std::to_string(index + 1) + " (offset " + std::to_string(index * kRecordSize) + ", ID " +
         quoted(textOf(record, kIdField)) + ")";
}

// A run's record numbers in order, its count entry last.
bool byHashThenIndex(const Entry& a, const Entry& b) {
  const auto order = [](const Entry& e) { return (e.index & kCountFlag) ? UINT64_MAX : e.index; };
  return a.hash != b.hash ? a.hash < b.hash : order(a) < order(b);
}

// Sorts and shrinks every run of equal hashes to its first numbers and a count.
void compact(std::vector<Entry>& entries) {
  std::sort(entries.begin(), entries.end(), byHashThenIndex);
  size_t out = 0;
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    uint64_t others = 0;
    size_t kept = 0;
    for (; j < entries.size() && entries[j].hash == entries[i].hash; ++j) {
      if (entries[j].index & kCountFlag) {
        others += entries[j].index & ~kCountFlag;
      } else if (kept < kNumbersShown) {
        entries[out++] = entries[j];
        ++kept;
      } else {
        ++others;
      }
    }
    if (others > 0) entries[out++] = Entry{entries[i].hash, kCountFlag | others};
    i = j;
  }
  entries.resize(out);
}

// A run of equal hashes in a sorted table: entries [begin, begin + length),
// the first of them the run's first record.
struct Run {
  uint64_t first;
  uint32_t begin;
  uint32_t length;
};

class Checker final {
 public:
  Checker(FileSystem& fs, std::string_view name, bool locked, const ReportLines& emit, size_t tableBytes)
      : fs_(fs), name_(name), locked_(locked), emit_(emit),
        capacity_(std::max<size_t>(tableBytes / sizeof(Entry) / kKeys.size(), 4 * kNumbersShown)) {}

  Result<RegisterReport> run() {
    Status s = firstPass();
    if (!s.ok()) return s;
    if (report_.missing) return report_;
    s = emit_(std::string(name_) + ": " + std::to_string(report_.records) +
              (report_.records == 1 ? " record" : " records"));
    if (s.ok() && report_.tailBytes > 0)
      s = emit_("partial tail: " + std::to_string(report_.tailBytes) + " bytes after record " +
                std::to_string(report_.records));
    for (size_t i = 0; s.ok() && i < damage_.size(); ++i) s = emit_(damage_[i]);
    if (s.ok() && report_.damaged > damage_.size())
      s = emit_("... and " + std::to_string(report_.damaged - damage_.size()) + " more damaged fields");
    if (!s.ok()) return s;
    damage_.clear();
    damage_.shrink_to_fit();

    // Slices of the hash range, each a run of buckets whose entries fit the
    // table: one pass over the file for each.
    for (size_t first = 0, last = 0; first < kBuckets; first = last) {
      uint64_t ids = 0, names = 0;
      do {
        ids += buckets_[0][last];
        names += buckets_[1][last];
        ++last;
      } while (last < kBuckets && std::max(ids + buckets_[0][last], names + buckets_[1][last]) <= capacity_);
      s = slicePass(first, last, {ids, names});
      if (!s.ok()) return s;
    }
    return report_;
  }

 private:
  static size_t bucketOf(uint64_t hash) { return static_cast<size_t>(hash >> 56); }

  Status firstPass() {
    RecordBlocks blocks(fs_, std::string(name_), locked_);
    for (;;) {
      Result<bool> more = blocks.next();
      if (!more.ok()) return more.status();
      if (!*more) break;
      for (size_t i = 0; i < blocks.records(); ++i) {
        const char* record = blocks.record(i);
        const uint64_t index = blocks.firstIndex() + i;
        ++report_.records;
        for (size_t f = 0; f < kFields.size(); ++f) {
          const char* field = record + kFields[f].offset;
          const char* fault = nullptr;
          if (std::memchr(field, 0, kFields[f].width) == nullptr)
            fault = " has no terminating zero";
          else if (std::memchr(field, '\n', std::strlen(field)) != nullptr)
            fault = " holds a line feed";
          if (fault == nullptr) continue;
          if (++report_.damaged <= kDamageShown)
            damage_.push_back(describe(index, record) + ": " + std::string(kFields[f].column) + fault);
        }
        for (size_t k = 0; k < kKeys.size(); ++k) ++buckets_[k][bucketOf(hashOf(textOf(record, kKeys[k].field)))];
      }
    }
    report_.missing = blocks.missing();
    report_.tailBytes = blocks.tailBytes();
    return Status::Ok();
  }

  // `expected` is each key's count of entries in the slice, from the first
  // pass: the tables take no more than that, unless the file grew.
  Status slicePass(size_t first, size_t last, const std::array<uint64_t, kKeys.size()>& expected) {
    std::array<std::vector<Entry>, kKeys.size()> tables;
    for (size_t k = 0; k < kKeys.size(); ++k)
      tables[k].reserve(static_cast<size_t>(std::min<uint64_t>(expected[k], capacity_)));
    RecordBlocks blocks(fs_, std::string(name_), locked_);
    for (;;) {
      Result<bool> more = blocks.next();
      if (!more.ok()) return more.status();
      if (!*more) break;
      for (size_t i = 0; i < blocks.records(); ++i) {
        for (size_t k = 0; k < kKeys.size(); ++k) {
          const uint64_t h = hashOf(textOf(blocks.record(i), kKeys[k].field));
          const size_t b = bucketOf(h);
          if (b < first || b >= last) continue;
          // A run of repeats longer than a slice's share, or a file grown
          // since the first pass: runs shrink to what is shown.
          if (tables[k].size() >= capacity_) compact(tables[k]);
          if (tables[k].size() >= capacity_) return Status::Failure("check", "too many different values to check");
          tables[k].push_back(Entry{h, blocks.firstIndex() + i});
        }
      }
    }
    for (size_t k = 0; k < kKeys.size(); ++k) {
      compact(tables[k]);
      Status s = reportRuns(kKeys[k], tables[k]);
      if (!s.ok()) return s;
      tables[k] = {};
    }
    return Status::Ok();
  }

  // Reports the runs of one key's table (sorted by hash), in the order of
  // their first record.
  Status reportRuns(const Key& key, const std::vector<Entry>& table) {
    std::vector<Run> runs;
    for (size_t i = 0; i < table.size();) {
      size_t j = i;
      uint64_t count = 0;
      for (; j < table.size() && table[j].hash == table[i].hash; ++j)
        count += (table[j].index & kCountFlag) ? table[j].index & ~kCountFlag : 1;
      if (count > 1) runs.push_back(Run{table[i].index, static_cast<uint32_t>(i), static_cast<uint32_t>(j - i)});
      i = j;
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    for (size_t from = 0; from < runs.size(); from += kRunsPerRead) {
      std::vector<std::string> lines;
      Status s = confirm(key, table, runs, from, std::min(runs.size(), from + kRunsPerRead), lines);
      // The lock is released before the lines go out.
      for (size_t i = 0; s.ok() && i < lines.size(); ++i) s = emit_(lines[i]);
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }

  // Reads the listed records of runs [from, to) again, keeps those whose text
  // is the first one's, and words a line for each run still repeated.
  Status confirm(const Key& key, const std::vector<Entry>& table, const std::vector<Run>& runs, size_t from,
                 size_t to, std::vector<std::string>& lines) {
    std::vector<uint64_t> indices;
    for (size_t r = from; r < to; ++r)
      for (uint32_t e = runs[r].begin; e < runs[r].begin + runs[r].length; ++e)
        if (!(table[e].index & kCountFlag)) indices.push_back(table[e].index);
    std::vector<char> records(indices.size() * kRecordSize);
    std::vector<bool> found;
    Status s = readRecordsAt(fs_, name_, locked_, indices, records.data(), found);
    if (!s.ok()) return s;

    size_t at = 0;
    for (size_t r = from; r < to; ++r) {
      std::string text;
      std::string numbers;
      uint64_t count = 0;
      bool more = false;
      for (uint32_t e = runs[r].begin; e < runs[r].begin + runs[r].length; ++e) {
        if (table[e].index & kCountFlag) {
          count += table[e].index & ~kCountFlag;
          more = true;
          continue;
        }
        const size_t i = at++;
        if (!found[i]) continue;
        const std::string_view t = textOf(records.data() + i * kRecordSize, key.field);
        if (count == 0) text = t;
        if (t != text) continue;
        ++count;
        numbers += " " + std::to_string(table[e].index + 1);
      }
      if (count < 2) continue;
      ++report_.repeats;
      lines.push_back(std::string("duplicate ") + key.label + " " + quoted(text) + " in " + std::to_string(count) +
                      " records:" + numbers + (more ? " ..." : ""));
    }
    return Status::Ok();
  }

  FileSystem& fs_;
  std::string_view name_;
  bool locked_;
  const ReportLines& emit_;
  size_t capacity_;  // entries per key's table
  RegisterReport report_;
  std::vector<std::string> damage_;
  std::array<std::array<uint64_t, kBuckets>, kKeys.size()> buckets_{};
};

}  // namespace

Result<RegisterReport> checkRecordFile(FileSystem& fs, std::string_view name, bool locked, const ReportLines& emit,
                                       size_t tableBytes) {
  return Checker(fs, name, locked, emit, tableBytes).run();
}

}  // namespace quorvan
