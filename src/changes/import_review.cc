#include "changes/import_review.h"

#include <algorithm>
#include <array>

#include "register/fields.h"
#include "text/record_text.h"
#include "reading/register_reader.h"
#include "exchange/spreadsheet_damage.h"
#include "text/text_hash.h"

namespace quorvan {

namespace {

constexpr size_t kFaultsKept = 100;
constexpr size_t kBuckets = 256;
// Rows whose records are read back together.
constexpr size_t kPendingRows = 512;

// A record number with a 96-bit fingerprint of its ID or its image: texts
// with equal fingerprints are taken to be equal.
struct Entry {
  uint64_t hash;
  uint32_t check;
  uint32_t index;
};
static_assert(sizeof(Entry) == 16);
constexpr uint64_t kMostRecords = UINT32_MAX;

Entry entryOf(std::string_view text, uint64_t index) {
  return Entry{textHash(text), static_cast<uint32_t>(textHash(text, 0x4B33A62ED433D4A3ull)),
               static_cast<uint32_t>(index)};
}
size_t bucketOf(uint64_t hash) { return static_cast<size_t>(hash >> 56); }
bool before(const Entry& x, const Entry& y) {
  if (x.hash != y.hash) return x.hash < y.hash;
  if (x.check != y.check) return x.check < y.check;
  return x.index < y.index;
}
bool sameText(const Entry& a, const Entry& b) { return a.hash == b.hash && a.check == b.check; }

std::string_view idOf(const char* record) { return fieldText(record, kIdField); }
std::string_view imageOf(const studentRecord& r) { return {reinterpret_cast<const char*>(&r), kRecordSize}; }
std::string quoted(std::string_view text) { return "\"" + escapeControls(text, true) + "\""; }

// The two keys a row is looked up by.
enum Key { kById, kByImage, kKeys };

struct Slice {
  size_t first, last;  // buckets [first, last)
  bool holds(uint64_t hash) const { return bucketOf(hash) >= first && bucketOf(hash) < last; }
};

// A row waiting for its record to be read back, to be told and compared.
struct Pending {
  uint64_t line;
  studentRecord row;
  bool known;
  std::optional<uint64_t> index;  // the record it is matched to, for a replace
};

class Review final {
 public:
  Review(FileSystem& fs, const CsvOpener& openCsv, const ReviewRequest& request, const ReviewLines& emit)
      : fs_(fs), openCsv_(openCsv), request_(request), emit_(emit) {
    used_[kById] = request.replace ? request.dryRun || !request.acceptChanges : request.dryRun;
    used_[kByImage] = !request.replace && !request.allowDuplicates;
    const size_t keys = static_cast<size_t>(used_[kById]) + static_cast<size_t>(used_[kByImage]);
    // Each entry of the ID table has its count of matched rows beside it.
    const size_t perEntry = sizeof(Entry) + sizeof(uint32_t);
    capacity_ = std::max<size_t>(request.tableBytes / perEntry / std::max<size_t>(keys, 1), 16);
  }

  Result<ReviewOutcome> run() {
    if (!used_[kById] && !used_[kByImage]) return outcome();
    // The register is opened once: every pass reads it as it was then.
    Result<RecordFile> opened = RecordFile::open(fs_, source());
    if (!opened.ok()) return opened.status();
    register_.emplace(std::move(*opened));
    const uint64_t records = register_->size() / kRecordSize;
    if (records > kMostRecords) return Status::Failure("import", "more records than an import can compare");
    std::vector<Slice> slices;
    if (records <= capacity_) {
      slices.push_back({0, kBuckets});
    } else {
      Status s = planSlices(slices);
      if (!s.ok()) return s;
    }
    for (size_t k = 0; k < kKeys; ++k)
      if (used_[k]) tables_[k].reserve(static_cast<size_t>(std::min<uint64_t>(records, capacity_)));
    for (size_t i = 0; i < slices.size(); ++i) {
      Status s = slicePass(slices[i], i == 0);
      if (!s.ok()) return s;
      if (headerRefused_) break;
    }
    return outcome();
  }

 private:
  ReviewOutcome outcome() {
    std::stable_sort(faults_.begin(), faults_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ReviewOutcome out;
    out.faultCount = faultCount_;
    for (size_t i = 0; i < faults_.size() && i < kFaultsKept; ++i) out.faults.push_back(std::move(faults_[i].second));
    return out;
  }

  // Keeps the faults of the first lines: once twice as many are held, the
  // later half goes.
  void addFault(uint64_t line, std::string text) {
    ++faultCount_;
    faults_.emplace_back(line, std::move(text));
    if (faults_.size() >= 2 * kFaultsKept) {
      std::stable_sort(faults_.begin(), faults_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      faults_.resize(kFaultsKept);
    }
  }

  // The register: under its lock for each reading, or as a plain file when
  // the caller holds the lock.
  RecordSource source() const {
    return request_.locked ? RecordSource::theRegister() : RecordSource::file(std::string(kDataFile));
  }

  // The fingerprints a record is held by, for each key used.
  std::array<Entry, kKeys> entriesOf(const char* record, uint64_t index) const {
    std::array<Entry, kKeys> e{};
    if (used_[kById]) e[kById] = entryOf(idOf(record), index);
    if (used_[kByImage]) {
      const studentRecord image = recordImage(*reinterpret_cast<const studentRecord*>(record));
      e[kByImage] = entryOf(imageOf(image), index);
    }
    return e;
  }

  // Counts each key's fingerprints per bucket and cuts the buckets into
  // slices whose fingerprints fit the tables.
  Status planSlices(std::vector<Slice>& slices) {
    std::array<std::array<uint64_t, kBuckets>, kKeys> count{};
    RecordBlocks blocks(*register_);
    Status read = blocks.forEach([&](uint64_t index, const char* record) {
      const auto e = entriesOf(record, index);
      for (size_t k = 0; k < kKeys; ++k)
        if (used_[k]) ++count[k][bucketOf(e[k].hash)];
      return Status::Ok();
    });
    if (!read.ok()) return read;
    for (size_t first = 0, last = 0; first < kBuckets; first = last) {
      std::array<uint64_t, kKeys> held{};
      const auto fits = [&](size_t b) {
        for (size_t k = 0; k < kKeys; ++k)
          if (held[k] + count[k][b] > capacity_) return false;
        return true;
      };
      if (!fits(first)) return Status::Failure("import", "too many records to compare");
      while (last < kBuckets && fits(last)) {
        for (size_t k = 0; k < kKeys; ++k) held[k] += count[k][last];
        ++last;
      }
      slices.push_back({first, last});
    }
    return Status::Ok();
  }

  // The register's fingerprints in the slice, sorted; then every row of the
  // file looked up in them. The faults the reader finds are taken on the
  // first pass only.
  Status slicePass(Slice slice, bool first) {
    for (size_t k = 0; k < kKeys; ++k) tables_[k].clear();
    RecordBlocks blocks(*register_);
    Status read = blocks.forEach([&](uint64_t index, const char* record) {
      const auto e = entriesOf(record, index);
      for (size_t k = 0; k < kKeys; ++k) {
        if (!used_[k] || !slice.holds(e[k].hash)) continue;
        // A register that grew since it was counted.
        if (tables_[k].size() >= capacity_) return Status::Failure("import", "the register changed meanwhile");
        tables_[k].push_back(e[k]);
      }
      return Status::Ok();
    });
    if (!read.ok()) return read;
    for (size_t k = 0; k < kKeys; ++k) std::sort(tables_[k].begin(), tables_[k].end(), before);
    matched_.assign(tables_[kById].size(), 0);

    Result<std::unique_ptr<ByteSource>> source = openCsv_();
    if (!source.ok()) return source.status();
    CsvRecordReader reader(**source, request_.separator);
    std::vector<std::string> headerFaults;
    Status s = reader.readHeader(headerFaults);
    if (!s.ok()) return s;
    if (!headerFaults.empty()) {
      for (std::string& f : headerFaults) addFault(1, std::move(f));
      headerRefused_ = true;
      return Status::Ok();
    }
    for (;;) {
      Result<std::optional<CsvRow>> row = reader.next();
      if (!row.ok()) return row.status();
      if (!row->has_value()) break;
      const CsvRow& r = **row;
      if (r.fault) {
        if (first) addFault(r.line, *r.fault);
        continue;
      }
      s = lookUp(slice, r);
      if (!s.ok()) return s;
    }
    return flushPending();
  }

  // The run of equal fingerprints `e` has in table `k`: [begin, end).
  std::pair<size_t, size_t> runOf(size_t k, const Entry& e) const {
    const std::vector<Entry>& t = tables_[k];
    const auto lo = std::lower_bound(t.begin(), t.end(), Entry{e.hash, e.check, 0}, before);
    auto hi = lo;
    while (hi != t.end() && sameText(*hi, e)) ++hi;
    return {static_cast<size_t>(lo - t.begin()), static_cast<size_t>(hi - t.begin())};
  }

  Status lookUp(Slice slice, const CsvRow& r) {
    const char* bytes = reinterpret_cast<const char*>(&r.record);
    const auto e = entriesOf(bytes, 0);
    if (used_[kByImage] && slice.holds(e[kByImage].hash)) {
      const auto [begin, end] = runOf(kByImage, e[kByImage]);
      if (begin < end)
        addFault(r.line, "line " + std::to_string(r.line) + ": this row is already in the register (record " +
                             std::to_string(uint64_t{tables_[kByImage][begin].index} + 1) + ")");
    }
    if (!used_[kById] || !slice.holds(e[kById].hash)) return Status::Ok();
    const auto [begin, end] = runOf(kById, e[kById]);
    Pending p{r.line, r.record, begin < end, std::nullopt};
    if (request_.replace && begin < end) {
      // The n-th row of an ID goes with the n-th record of it.
      const uint32_t n = matched_[begin]++;
      if (begin + n < end) p.index = tables_[kById][begin + n].index;
    }
    pending_.push_back(p);
    return pending_.size() >= kPendingRows ? flushPending() : Status::Ok();
  }

  // Reads back the records the waiting rows are matched to, and tells and
  // compares the rows in their order.
  Status flushPending() {
    std::vector<uint64_t> indices;
    for (const Pending& p : pending_)
      if (p.index) indices.push_back(*p.index);
    std::vector<char> records(indices.size() * kRecordSize);
    std::vector<bool> found;
    Status s = readBack(indices, records.data(), found);
    if (!s.ok()) return s;
    size_t next = 0;
    for (const Pending& p : pending_) {
      const char* stored = nullptr;
      if (p.index) {
        if (found[next]) stored = records.data() + next * kRecordSize;
        ++next;
      }
      s = tell(p, stored);
      if (!s.ok()) return s;
    }
    pending_.clear();
    return Status::Ok();
  }

  // Reads the records at `indices`, each under the register's lock; `found`
  // tells which were there (a register may shrink meanwhile in a dry run).
  Status readBack(const std::vector<uint64_t>& indices, char* out, std::vector<bool>& found) {
    found.assign(indices.size(), false);
    if (indices.empty()) return Status::Ok();
    if (register_->missing()) return Status::Ok();
    for (size_t i = 0; i < indices.size(); ++i) {
      size_t got = 0;
      Status s = register_->read(out + i * kRecordSize, kRecordSize, indices[i] * kRecordSize, got);
      if (!s.ok()) return s;
      found[i] = got == kRecordSize;
    }
    return Status::Ok();
  }

  Status tell(const Pending& p, const char* stored) {
    const std::string line = "line " + std::to_string(p.line);
    const std::string id = quoted(fieldText(p.row, kIdField));
    bool changed = false;
    if (stored) {
      for (const Field& f : kFields) {
        const std::string_view was = fieldText(stored, f);
        const std::string_view now = fieldText(p.row, f);
        if (was == now) continue;
        changed = true;
        if (request_.dryRun) {
          Status s = emit_(line + ": ID " + id + " (record " + std::to_string(*p.index + 1) + "): " +
                           std::string(f.column) + " " + quoted(was) + " -> " + quoted(now));
          if (!s.ok()) return s;
        }
        const std::optional<std::string_view> damage =
            request_.acceptChanges ? std::nullopt : spreadsheetDamage(was, now);
        if (damage)
          addFault(p.line, line + ", column \"" + std::string(f.column) + "\": " + quoted(now) + " was " + quoted(was) +
                               " (" + std::string(*damage) + ")");
      }
    }
    if (!request_.dryRun || changed) return Status::Ok();
    return emit_(line + ": ID " + id + (p.known ? " is already in the register" : " is new"));
  }

  FileSystem& fs_;
  std::optional<RecordFile> register_;  // opened once by run()
  const CsvOpener& openCsv_;
  const ReviewRequest& request_;
  const ReviewLines& emit_;
  std::array<bool, kKeys> used_{};
  size_t capacity_ = 0;  // entries per key's table
  std::array<std::vector<Entry>, kKeys> tables_;
  std::vector<uint32_t> matched_;  // rows matched so far to each ID's run, at its first entry
  std::vector<Pending> pending_;
  std::vector<std::pair<uint64_t, std::string>> faults_;
  uint64_t faultCount_ = 0;
  bool headerRefused_ = false;
};

}  // namespace

Result<ReviewOutcome> reviewImport(FileSystem& fs, const CsvOpener& openCsv, const ReviewRequest& request,
                                   const ReviewLines& emit) {
  return Review(fs, openCsv, request, emit).run();
}

}  // namespace quorvan
