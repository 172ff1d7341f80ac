#include "changes/import_review.h"

#include <algorithm>
#include <array>

#include "register/fields.h"
#include "text/record_text.h"
#include "reading/external_sort.h"
#include "reading/register_reader.h"
#include "exchange/spreadsheet_damage.h"
#include "text/text_hash.h"

namespace quorvan {

namespace {

constexpr size_t kFaultsKept = 100;
constexpr size_t kBuckets = 256;
// Rows whose records are read back together.
constexpr size_t kPendingRows = 512;
// Records that would go read back in one read, when they are neighbours.
constexpr size_t kGoneRead = 256;

// A record number with a 96-bit fingerprint of its ID: texts with equal
// fingerprints are taken to be equal until the record is read back.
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
std::string quoted(std::string_view text) { return "\"" + escapeControls(text, true) + "\""; }
// "ID "A1", "Ann Lee"": how a record or a row is named in the dry run.
std::string named(const char* record) {
  return "ID " + quoted(idOf(record)) + ", " + quoted(fieldText(record, kFullNameField));
}

void appendBigEndian(std::string& out, uint64_t v) {
  for (size_t i = 8; i-- > 0;) out += static_cast<char>(v >> (8 * i) & 0xFF);
}
uint64_t bigEndianAt(std::string_view s, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The two keys a record is looked up by: its ID, and the ID as a
// spreadsheet would show it read as a number, when that is another text
// ("0002" as "2").
enum Key { kById, kByShown, kKeys };

struct Slice {
  size_t first, last;                 // buckets [first, last)
  std::array<uint64_t, kKeys> held;   // at most so many fingerprints of each key
  bool holds(uint64_t hash) const { return bucketOf(hash) >= first && bucketOf(hash) < last; }
};

// A row waiting for its record to be read back, to be told and compared.
struct Pending {
  uint64_t line;
  uint64_t number;  // of the file's good rows, from 1: its record number after a replace
  studentRecord row;
  bool known;                     // its ID's fingerprint is the register's
  std::optional<uint64_t> index;  // the record it is matched to
  std::optional<uint64_t> shown;  // else a record whose ID a spreadsheet shows as the row's
};

class Review final {
 public:
  Review(FileSystem& fs, const CsvOpener& openCsv, const ReviewRequest& request, const ReviewLines& emit)
      : fs_(fs), openCsv_(openCsv), request_(request), emit_(emit) {
    // A replace that takes every change has nothing to refuse; an append
    // that allows every ID has nothing to refuse but damage.
    const bool used = request.dryRun || !request.acceptChanges || (!request.replace && !request.allowDuplicates);
    used_[kById] = used;
    used_[kByShown] = used && !request.acceptChanges;
    size_t tableBytes = request.tableBytes;
    if (!request.replace && !request.allowDuplicates) {
      // A quarter for the sort of the file's IDs.
      fileIds_.emplace(std::max(tableBytes / 4, ExternalSort::kSmallestSortMemory));
      tableBytes = tableBytes / 4 * 3;
    }
    // Each entry of the ID table has its count of matched rows beside it;
    // the two tables share the memory.
    const size_t perEntry = sizeof(Entry) + sizeof(uint32_t);
    capacity_ = std::max<size_t>(tableBytes / perEntry, 32);
  }

  Result<ReviewOutcome> run() {
    if (!used_[kById]) return outcome();
    // The register is opened once: every pass reads it as it was then.
    Result<RecordFile> opened = RecordFile::open(fs_, source());
    if (!opened.ok()) return opened.status();
    register_.emplace(std::move(*opened));
    const uint64_t records = register_->size() / kRecordSize;
    if (records > kMostRecords) return Status::Failure("import", "more records than an import can compare");
    std::vector<Slice> slices;
    const uint64_t keys = uint64_t{used_[kById]} + uint64_t{used_[kByShown]};
    if (records * keys <= capacity_) {
      slices.push_back({0, kBuckets, {records, used_[kByShown] ? records : 0}});
    } else {
      Status s = planSlices(slices);
      if (!s.ok()) return s;
    }
    for (size_t k = 0; k < kKeys; ++k) {
      uint64_t most = 0;
      for (const Slice& slice : slices) most = std::max(most, slice.held[k]);
      tables_[k].reserve(static_cast<size_t>(most));
    }
    for (size_t i = 0; i < slices.size(); ++i) {
      Status s = slicePass(slices[i], i == 0);
      if (!s.ok()) return s;
      if (headerRefused_) return outcome();
    }
    Status s = reportRepeatedIds();
    if (!s.ok()) return s;
    return outcome();
  }

 private:
  ReviewOutcome outcome() {
    std::stable_sort(faults_.begin(), faults_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ReviewOutcome out = counts_;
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
    if (request_.database) return RecordSource::inDatabase(*request_.database);
    return request_.locked ? RecordSource::theRegister() : RecordSource::file(std::string(kDataFile));
  }

  // The fingerprints a record is held by, for each key used: its ID's, and
  // that of the ID a spreadsheet would show for it, when another.
  std::array<std::optional<Entry>, kKeys> entriesOf(const char* record, uint64_t index) const {
    std::array<std::optional<Entry>, kKeys> e{};
    const std::string_view id = idOf(record);
    e[kById] = entryOf(id, index);
    if (!used_[kByShown]) return e;
    const std::optional<std::string> shown = shownAsNumber(id);
    if (shown && *shown != id) e[kByShown] = entryOf(*shown, index);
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
        if (e[k]) ++count[k][bucketOf(e[k]->hash)];
      return Status::Ok();
    });
    if (!read.ok()) return read;
    for (size_t first = 0, last = 0; first < kBuckets; first = last) {
      std::array<uint64_t, kKeys> held{};
      const auto fits = [&](size_t b) {
        return held[kById] + count[kById][b] + held[kByShown] + count[kByShown][b] <= capacity_;
      };
      if (!fits(first)) return Status::Failure("import", "too many records to compare");
      while (last < kBuckets && fits(last)) {
        for (size_t k = 0; k < kKeys; ++k) held[k] += count[k][last];
        ++last;
      }
      slices.push_back({first, last, held});
    }
    return Status::Ok();
  }

  // The register's fingerprints in the slice, sorted; then every row of the
  // file looked up in them, and the records no row was matched to. The
  // faults the reader finds are taken on the first pass only.
  Status slicePass(Slice slice, bool first) {
    for (std::vector<Entry>& t : tables_) t.clear();
    RecordBlocks blocks(*register_);
    Status read = blocks.forEach([&](uint64_t index, const char* record) {
      const auto e = entriesOf(record, index);
      for (size_t k = 0; k < kKeys; ++k) {
        if (!e[k] || !slice.holds(e[k]->hash)) continue;
        // A register that grew since it was counted.
        if (tables_[k].size() >= slice.held[k]) return Status::Failure("import", "the register changed meanwhile");
        tables_[k].push_back(*e[k]);
      }
      return Status::Ok();
    });
    if (!read.ok()) return read;
    for (std::vector<Entry>& t : tables_) std::sort(t.begin(), t.end(), before);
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
    uint64_t number = 0;
    for (;;) {
      Result<std::optional<CsvRow>> row = reader.next();
      if (!row.ok()) return row.status();
      if (!row->has_value()) break;
      const CsvRow& r = **row;
      if (r.fault) {
        if (first) addFault(r.line, *r.fault);
        continue;
      }
      s = lookUp(slice, r, ++number);
      if (!s.ok()) return s;
    }
    s = flushPending();
    if (s.ok() && request_.replace) s = tellGone();
    return s;
  }

  // The run of equal fingerprints `e` has in table `k`: [begin, end).
  std::pair<size_t, size_t> runOf(size_t k, const Entry& e) const {
    const std::vector<Entry>& t = tables_[k];
    const auto lo = std::lower_bound(t.begin(), t.end(), Entry{e.hash, e.check, 0}, before);
    auto hi = lo;
    while (hi != t.end() && sameText(*hi, e)) ++hi;
    return {static_cast<size_t>(lo - t.begin()), static_cast<size_t>(hi - t.begin())};
  }

  Status lookUp(Slice slice, const CsvRow& r, uint64_t number) {
    const std::string_view id = fieldText(r.record, kIdField);
    const Entry e = entryOf(id, 0);
    if (!slice.holds(e.hash)) return Status::Ok();
    const auto [begin, end] = runOf(kById, e);
    Pending p{r.line, number, r.record, begin < end, std::nullopt, std::nullopt};
    // An ID the register lacks, as a spreadsheet shows a number: perhaps
    // one it made of a record's ID (its fingerprint is the same text's, in
    // the same slice).
    if (begin == end && used_[kByShown] && shownAsNumber(id) == id) {
      const auto [from, to] = runOf(kByShown, e);
      if (from < to) p.shown = tables_[kByShown][from].index;
    }
    if (begin < end) {
      // The n-th row of an ID goes with the n-th record of it; appended,
      // the rows past its records with its first.
      const uint32_t n = matched_[begin]++;
      if (begin + n < end) {
        p.index = tables_[kById][begin + n].index;
      } else if (!request_.replace) {
        p.index = tables_[kById][begin].index;
      }
    }
    pending_.push_back(p);
    return pending_.size() >= kPendingRows ? flushPending() : Status::Ok();
  }

  // Reads back the records the waiting rows are matched to, and tells and
  // compares the rows in their order.
  Status flushPending() {
    std::vector<uint64_t> indices;
    for (const Pending& p : pending_) {
      if (p.index) indices.push_back(*p.index);
      if (p.shown) indices.push_back(*p.shown);
    }
    std::vector<char> records(indices.size() * kRecordSize);
    std::vector<bool> found;
    Status s = readBack(indices, records.data(), found);
    if (!s.ok()) return s;
    size_t next = 0;
    const auto take = [&](const std::optional<uint64_t>& index) -> const char* {
      if (!index) return nullptr;
      const size_t at = next++;
      return found[at] ? records.data() + at * kRecordSize : nullptr;
    };
    for (const Pending& p : pending_) {
      const std::string_view id = fieldText(p.row, kIdField);
      const char* stored = take(p.index);
      const char* shown = take(p.shown);
      // The fingerprints confirmed: the record holds the row's ID, or one a
      // spreadsheet shows as it and damages so.
      if (stored && idOf(stored) != id) stored = nullptr;
      if (shown && (shownAsNumber(idOf(shown)) != id || !spreadsheetDamage(idOf(shown), id))) shown = nullptr;
      if (shown) compare(p, shown);
      s = request_.replace ? tellReplaced(p, stored) : tellAppended(p, stored);
      if (!s.ok()) return s;
    }
    pending_.clear();
    return Status::Ok();
  }

  // Reads the records at `indices`, each under the register's lock; `found`
  // tells which were there (a register may shrink meanwhile in a dry run).
  // Neighbours in the register are read together.
  Status readBack(const std::vector<uint64_t>& indices, char* out, std::vector<bool>& found) {
    found.assign(indices.size(), false);
    if (indices.empty() || register_->missing()) return Status::Ok();
    for (size_t i = 0; i < indices.size();) {
      size_t n = 1;
      while (i + n < indices.size() && n < kGoneRead && indices[i + n] == indices[i] + n) ++n;
      size_t got = 0;
      Status s = register_->read(out + i * kRecordSize, n * kRecordSize, indices[i] * kRecordSize, got);
      if (!s.ok()) return s;
      for (size_t k = 0; k < n; ++k) found[i + k] = got >= (k + 1) * kRecordSize;
      i += n;
    }
    return Status::Ok();
  }

  // The fields of a matched row that differ from its record, as
  // `Roll No. "051" -> "51"`, refusing those a spreadsheet damaged.
  std::string compare(const Pending& p, const char* stored) {
    std::string changes;
    for (const Field& f : kFields) {
      const std::string_view was = fieldText(stored, f);
      const std::string_view now = fieldText(p.row, f);
      if (was == now) continue;
      if (!changes.empty()) changes += ", ";
      changes += std::string(f.column) + " " + quoted(was) + " -> " + quoted(now);
      const std::optional<std::string_view> damage =
          request_.acceptChanges ? std::nullopt : spreadsheetDamage(was, now);
      if (damage)
        addFault(p.line, "line " + std::to_string(p.line) + ", column \"" + std::string(f.column) + "\": " +
                             quoted(now) + " was " + quoted(was) + " (" + std::string(*damage) + ")");
    }
    return changes;
  }

  Status tellAppended(const Pending& p, const char* stored) {
    const std::string line = "line " + std::to_string(p.line);
    const std::string id = quoted(fieldText(p.row, kIdField));
    if (stored && !request_.allowDuplicates)
      addFault(p.line, line + ": ID " + id + " is already in the register (record " + std::to_string(*p.index + 1) +
                           "): to change records use import --replace; to add it anyway, --allow-duplicates");
    if (stored) compare(p, stored);
    // A repeat of an ID the register holds is told as that.
    if (!stored && fileIds_) {
      Status s = noteFileId(fieldText(p.row, kIdField), p.line);
      if (!s.ok()) return s;
    }
    if (!request_.dryRun) return Status::Ok();
    return emit_(line + ": ID " + id + (stored ? " is already in the register" : " is new"));
  }

  Status tellReplaced(const Pending& p, const char* stored) {
    const std::string line = "line " + std::to_string(p.line);
    if (!stored) {
      ++counts_.come;
      if (!request_.dryRun) return Status::Ok();
      const char* row = reinterpret_cast<const char*>(&p.row);
      return emit_(line + ": " + named(row) + " would come as record " + std::to_string(p.number));
    }
    const std::string changes = compare(p, stored);
    if (changes.empty()) {
      ++counts_.stay;
      return Status::Ok();
    }
    ++counts_.change;
    if (!request_.dryRun) return Status::Ok();
    return emit_(line + ": record " + std::to_string(*p.index + 1) + ", " + named(stored) + " would change: " + changes);
  }

  // The slice's records no row was matched to, in the register's order.
  Status tellGone() {
    // Their numbers are gathered at the front of matched_, whose counts are
    // read at each run's start, before that place is written.
    const std::vector<Entry>& table = tables_[kById];
    size_t gone = 0;
    for (size_t begin = 0; begin < table.size();) {
      size_t end = begin + 1;
      while (end < table.size() && sameText(table[end], table[begin])) ++end;
      for (size_t i = begin + std::min<size_t>(matched_[begin], end - begin); i < end; ++i)
        matched_[gone++] = table[i].index;
      begin = end;
    }
    counts_.go += gone;
    if (!request_.dryRun) return Status::Ok();
    std::sort(matched_.begin(), matched_.begin() + static_cast<ptrdiff_t>(gone));
    std::vector<char> records(kPendingRows * kRecordSize);
    std::vector<bool> found;
    std::vector<uint64_t> batch;
    for (size_t at = 0; at < gone; at += kPendingRows) {
      batch.assign(matched_.begin() + static_cast<ptrdiff_t>(at),
                   matched_.begin() + static_cast<ptrdiff_t>(std::min(gone, at + kPendingRows)));
      Status s = readBack(batch, records.data(), found);
      for (size_t i = 0; s.ok() && i < batch.size(); ++i) {
        const std::string record = "record " + std::to_string(batch[i] + 1);
        s = emit_(found[i] ? record + ", " + named(records.data() + i * kRecordSize) + " would go"
                           : record + " would go");
      }
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }

  // An appended row's ID the register does not hold, sorted with its line
  // (its hash first, so the sort's comparisons end early): equal IDs meet
  // in the order of their lines.
  Status noteFileId(std::string_view id, uint64_t line) {
    item_.clear();
    appendBigEndian(item_, textHash(id));
    item_ += id;
    item_ += '\0';
    appendBigEndian(item_, line);
    return fileIds_->add(item_);
  }

  Status reportRepeatedIds() {
    if (!fileIds_) return Status::Ok();
    std::string group;
    uint64_t firstLine = 0;
    return fileIds_->drain([&](std::string_view item) {
      const std::string_view idGroup = item.substr(0, item.size() - 8);
      const uint64_t line = bigEndianAt(item, item.size() - 8);
      if (group != idGroup) {
        group.assign(idGroup);
        firstLine = line;
        return Status::Ok();
      }
      const std::string_view id = idGroup.substr(8, idGroup.size() - 9);
      addFault(line, "line " + std::to_string(line) + ": ID " + quoted(id) + " is also on line " +
                         std::to_string(firstLine) + ": to add it anyway, --allow-duplicates");
      return Status::Ok();
    });
  }

  FileSystem& fs_;
  std::optional<RecordFile> register_;  // opened once by run()
  const CsvOpener& openCsv_;
  const ReviewRequest& request_;
  const ReviewLines& emit_;
  std::array<bool, kKeys> used_{};
  size_t capacity_ = 0;  // entries of the two tables
  std::array<std::vector<Entry>, kKeys> tables_;
  std::vector<uint32_t> matched_;  // rows matched so far to each ID's run, at its first entry
  std::vector<Pending> pending_;
  std::optional<ExternalSort> fileIds_;  // appended rows' IDs, for their repeats
  std::string item_;
  std::vector<std::pair<uint64_t, std::string>> faults_;
  uint64_t faultCount_ = 0;
  ReviewOutcome counts_;
  bool headerRefused_ = false;
};

}  // namespace

Result<ReviewOutcome> reviewImport(FileSystem& fs, const CsvOpener& openCsv, const ReviewRequest& request,
                                   const ReviewLines& emit) {
  return Review(fs, openCsv, request, emit).run();
}

}  // namespace quorvan
