#include "register/history_settle.h"

#include <cstring>
#include <memory>

#include "register/content_sum.h"

namespace quorvan {

namespace {

bool sameImage(const studentRecord& a, const studentRecord& b) { return std::memcmp(&a, &b, kRecordSize) == 0; }

// Whether every byte of `current` is the same byte of `a` or of `b`.
bool tornBetween(const studentRecord& current, const studentRecord& a, const studentRecord& b) {
  const auto* c = reinterpret_cast<const unsigned char*>(&current);
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  for (size_t i = 0; i < kRecordSize; ++i)
    if (c[i] != x[i] && c[i] != y[i]) return false;
  return true;
}

constexpr size_t kSumBlock = 1 << 20;

}  // namespace

Result<std::optional<uint64_t>> sumOfRun(const DataNow& now, uint64_t at, uint64_t length) {
  if (!now.exists || at > now.size || now.size - at < length) return std::optional<uint64_t>();
  ContentSum sum;
  const size_t block = length < kSumBlock ? static_cast<size_t>(length) : kSumBlock;
  auto buf = std::make_unique_for_overwrite<char[]>(block > 0 ? block : 1);
  for (uint64_t done = 0; done < length;) {
    const size_t n = length - done < block ? static_cast<size_t>(length - done) : block;
    size_t got = 0;
    Status s = now.read(buf.get(), n, at + done, got);
    if (!s.ok()) return s;
    if (got < n) return std::optional<uint64_t>();
    sum.add(buf.get(), n);
    done += n;
  }
  return std::optional<uint64_t>(sum.value());
}

Result<bool> holdsState(const DataNow& now, const DataState& state) {
  if (now.exists != state.exists) return false;
  if (!now.exists) return true;
  if (now.size != state.size) return false;
  Result<std::optional<uint64_t>> sum = sumOfRun(now, state.at, state.length);
  if (!sum.ok()) return sum.status();
  return sum->has_value() && **sum == state.sum;
}

Result<ChangeFate> fateOfChange(const ChangeHead& head, const EachItem& items, const DataNow& now) {
  switch (head.applied) {
    case Applied::kReplaced:
    case Applied::kTruncated: {
      // The rename (or the cut) is the moment the change is made: data.txt
      // holds either the old state or the new one.
      Result<bool> after = holdsState(now, head.after);
      if (!after.ok()) return after.status();
      if (*after) return ChangeFate::kMade;
      Result<bool> before = holdsState(now, head.before);
      if (!before.ok()) return before.status();
      // A replacement made for a register that was absent: the absent one.
      if (*before || (!head.before.exists && (!now.exists || now.size == 0))) return ChangeFate::kNotMade;
      return ChangeFate::kUnknown;
    }

    case Applied::kAppended: {
      // The records before the append must be as they were.
      const uint64_t start = appendStart(head);
      if (!now.exists) return head.before.exists ? ChangeFate::kUnknown : ChangeFate::kNotMade;
      if (head.before.exists) {
        Result<std::optional<uint64_t>> sum = sumOfRun(now, head.before.at, head.before.length);
        if (!sum.ok()) return sum.status();
        if (!sum->has_value() || **sum != head.before.sum) return ChangeFate::kUnknown;
      }
      if (head.after.exists) {
        Result<bool> after = holdsState(now, head.after);
        if (!after.ok()) return after.status();
        if (*after) return ChangeFate::kMade;
      }
      // A cut append leaves the old records, and part of the new ones past them.
      if (now.size == head.before.size || now.size == start) return ChangeFate::kNotMade;
      if (now.size < start) return ChangeFate::kUnknown;
      if (head.after.exists && now.size > head.after.size) return ChangeFate::kUnknown;
      // What an add appended is known: a cut leaves of each byte the new one
      // or nothing (a zero where the size grew before the data came). An
      // import's mark was never synced, so it never said it was done.
      bool torn = true;
      Status s = items([&](const ChangeItem& item) -> Status {
        if (item.kind != ItemKind::kInserted || item.number == 0 || item.forgotten) return Status::Ok();
        const uint64_t at = (item.number - 1) * kRecordSize;
        if (at >= now.size) return Status::Ok();
        studentRecord r{};
        size_t got = 0;
        Status read = now.read(reinterpret_cast<char*>(&r), kRecordSize, at, got);
        if (!read.ok()) return read;
        const auto* c = reinterpret_cast<const unsigned char*>(&r);
        const auto* a = reinterpret_cast<const unsigned char*>(&item.after);
        for (size_t i = 0; i < got; ++i) torn = torn && (c[i] == a[i] || c[i] == 0);
        return Status::Ok();
      });
      if (!s.ok()) return s;
      return torn ? ChangeFate::kMixed : ChangeFate::kUnknown;
    }

    case Applied::kInPlace: {
      // A forget in place changes no record (its students were only in the
      // history and the backups): made while data.txt is as it found it.
      if (head.op == Operation::kForget)
        return now.exists == head.before.exists && (!now.exists || now.size == head.before.size) ? ChangeFate::kMade
                                                                                                  : ChangeFate::kUnknown;
      if (!now.exists || now.size != head.before.size) return ChangeFate::kUnknown;
      bool allAfter = true, allBefore = true, other = false, forgotten = false;
      // The records the items name, summed as the states sum their images:
      // what tells a change whose images a forget erased.
      ContentSum records;
      Status s = items([&](const ChangeItem& item) -> Status {
        if (item.kind != ItemKind::kChanged || item.number == 0) {
          other = true;
          return Status::Ok();
        }
        studentRecord r{};
        size_t got = 0;
        Status read = now.read(reinterpret_cast<char*>(&r), kRecordSize, (item.number - 1) * kRecordSize, got);
        if (!read.ok()) return read;
        records.add(reinterpret_cast<const char*>(&r), kRecordSize);
        if (item.forgotten) {
          forgotten = true;
          if (got < kRecordSize) other = true;
          return Status::Ok();
        }
        const bool after = got == kRecordSize && sameImage(r, item.after);
        const bool before = got == kRecordSize && sameImage(r, item.before);
        if (got < kRecordSize || (!after && !before && !tornBetween(r, item.before, item.after))) other = true;
        allAfter = allAfter && after;
        allBefore = allBefore && before;
        return Status::Ok();
      });
      if (!s.ok()) return s;
      if (other) return ChangeFate::kUnknown;
      if (forgotten) {
        // Without the images a mix cannot be taken back: only the sums decide.
        if (records.value() == head.after.sum) return ChangeFate::kMade;
        if (records.value() == head.before.sum) return ChangeFate::kNotMade;
        return ChangeFate::kUnknown;
      }
      // Images alike on both sides change nothing: the change counts as made.
      if (allAfter) return ChangeFate::kMade;
      if (allBefore) return ChangeFate::kNotMade;
      return ChangeFate::kMixed;
    }
  }
  return ChangeFate::kUnknown;
}

}  // namespace quorvan
