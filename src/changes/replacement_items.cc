#include "changes/replacement_items.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "register/data_file.h"
#include "register/file_names.h"
#include "register/fields.h"
#include "reading/external_sort.h"

namespace quorvan {

namespace {

constexpr size_t kPairSortBytes = size_t{8} << 20;
constexpr size_t kItemSortBytes = size_t{8} << 20;
// Old records of one ID held while the new ones of it are met; past so many,
// the rest of them are told as gone and their partners as come.
constexpr size_t kHeldOfOneId = 4096;

void appendBigEndian(std::string& out, uint64_t v, size_t bytes = 8) {
  for (size_t i = bytes; i-- > 0;) out += static_cast<char>(v >> (8 * i) & 0xFF);
}
uint64_t bigEndianAt(std::string_view s, size_t at, size_t bytes = 8) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

const char* bytesOf(const studentRecord& r) { return reinterpret_cast<const char*>(&r); }

// A record of either file, sorted by its ID (length first, so equal IDs
// meet whatever bytes they hold), then the old file's before the new one's,
// each in its order. A record the same as the other file's at its place
// goes without its image, read back in the rare case it is needed.
Status addRecord(ExternalSort& sort, std::string& item, const char* record, bool fromNew, uint64_t index, bool same) {
  const std::string_view id = fieldText(record, kIdField);
  item.clear();
  appendBigEndian(item, id.size(), 2);
  item += id;
  item += fromNew ? '\1' : '\0';
  appendBigEndian(item, index);
  item += same ? '\1' : '\0';
  if (!same) item.append(record, kRecordSize);
  return sort.add(item);
}

// A record of the old or new file, as the pairing meets it.
struct Met {
  uint64_t index = 0;
  bool same = false;  // the same as the other file's record at its place; no image
  studentRecord image{};
};

Status readRecord(const File& file, uint64_t index, studentRecord& image) {
  size_t got = 0;
  Status s = file.readFull(&image, kRecordSize, index * kRecordSize, got);
  if (!s.ok()) return s;
  if (got < kRecordSize)
    return Status::Failure(ErrorKind::kConflict, "read data.txt", "a register was cut short while it was compared");
  return Status::Ok();
}

// An item, sorted by where it goes: the old file's numbers first, then the
// new one's.
Status addItem(ExternalSort& sort, std::string& bytes, const ChangeItem& item) {
  bytes.clear();
  bytes += item.kind == ItemKind::kInserted ? '\1' : '\0';
  appendBigEndian(bytes, item.number);
  bytes += static_cast<char>(item.kind);
  bytes.append(bytesOf(item.before), kRecordSize);
  bytes.append(bytesOf(item.after), kRecordSize);
  return sort.add(bytes);
}

// Reads a block of whole records at record `first`; fewer at the end.
Result<size_t> readBlock(const File& file, uint64_t records, uint64_t first, char* buf) {
  if (first >= records) return size_t{0};
  const uint64_t n = std::min<uint64_t>(kBlockRecords, records - first);
  size_t got = 0;
  Status s = file.readFull(buf, static_cast<size_t>(n * kRecordSize), first * kRecordSize, got);
  if (!s.ok()) return s;
  if (got < n * kRecordSize)
    return Status::Failure(ErrorKind::kConflict, "read data.txt", "a register was cut short while it was compared");
  return static_cast<size_t>(n);
}

}  // namespace

Status replacementItems(const File& before, uint64_t oldSize, const File& after, uint64_t newSize,
                        const ItemSink& sink) {
  const uint64_t oldRecords = oldSize / kRecordSize, newRecords = newSize / kRecordSize;
  ExternalSort pairs(kPairSortBytes);
  std::string item;
  {
    // Both files in step: a record the same as the other file's at its
    // place is sorted without its image.
    auto oldBuf = std::make_unique_for_overwrite<char[]>(kBlockBytes);
    auto newBuf = std::make_unique_for_overwrite<char[]>(kBlockBytes);
    for (uint64_t first = 0; first < oldRecords || first < newRecords; first += kBlockRecords) {
      Result<size_t> nOld = readBlock(before, oldRecords, first, oldBuf.get());
      if (!nOld.ok()) return nOld.status();
      Result<size_t> nNew = readBlock(after, newRecords, first, newBuf.get());
      if (!nNew.ok()) return Status(nNew.status()).about(kScratchFile);
      for (size_t i = 0; i < std::max(*nOld, *nNew); ++i) {
        const char* o = i < *nOld ? oldBuf.get() + i * kRecordSize : nullptr;
        const char* n = i < *nNew ? newBuf.get() + i * kRecordSize : nullptr;
        const bool same = o && n && std::memcmp(o, n, kRecordSize) == 0;
        Status s = Status::Ok();
        if (o) s = addRecord(pairs, item, o, false, first + i, same);
        if (s.ok() && n) s = addRecord(pairs, item, n, true, first + i, same);
        if (!s.ok()) return s;
      }
    }
  }

  ExternalSort items(kItemSortBytes);
  std::string itemBytes;
  std::string group;
  std::deque<Met> held;  // the group's old records not yet paired
  // A record's image, read back when it was sorted without it.
  const auto imageOf = [&](Met& met, bool fromNew) {
    if (!met.same) return Status::Ok();
    met.same = false;
    return readRecord(fromNew ? after : before, met.index, met.image);
  };
  const auto gone = [&](Met& met) {
    Status s = imageOf(met, false);
    if (!s.ok()) return s;
    return addItem(items, itemBytes, {ItemKind::kRemoved, met.index + 1, met.image, {}});
  };
  const auto endGroup = [&]() -> Status {
    for (Met& met : held) {
      Status s = gone(met);
      if (!s.ok()) return s;
    }
    held.clear();
    return Status::Ok();
  };
  Status s = pairs.drain([&](std::string_view bytes) -> Status {
    const size_t idLength = static_cast<size_t>(bigEndianAt(bytes, 0, 2));
    const std::string_view key = bytes.substr(0, 2 + idLength);
    const bool fromNew = bytes[2 + idLength] != '\0';
    Met met;
    met.index = bigEndianAt(bytes, 3 + idLength);
    met.same = bytes[11 + idLength] != '\0';
    if (!met.same) std::memcpy(&met.image, bytes.data() + 12 + idLength, kRecordSize);
    if (key != group) {
      Status ended = endGroup();
      if (!ended.ok()) return ended;
      group.assign(key);
    }
    if (!fromNew) {
      if (held.size() < kHeldOfOneId) {
        held.push_back(met);
        return Status::Ok();
      }
      return gone(met);
    }
    if (held.empty()) {
      Status read = imageOf(met, true);
      if (!read.ok()) return read;
      return addItem(items, itemBytes, {ItemKind::kInserted, met.index + 1, {}, met.image});
    }
    Met old = held.front();
    held.pop_front();
    // Paired with the record at its own place, the same as it: unchanged.
    if (old.same && met.same && old.index == met.index) return Status::Ok();
    Status read = imageOf(old, false);
    if (read.ok()) read = imageOf(met, true);
    if (!read.ok()) return read;
    if (std::memcmp(&old.image, &met.image, kRecordSize) == 0) return Status::Ok();
    return addItem(items, itemBytes, {ItemKind::kChanged, old.index + 1, old.image, met.image});
  });
  if (s.ok()) s = endGroup();
  if (!s.ok()) return s;

  return items.drain([&](std::string_view bytes) -> Status {
    ChangeItem out;
    out.number = bigEndianAt(bytes, 1);
    out.kind = static_cast<ItemKind>(bytes[9]);
    std::memcpy(&out.before, bytes.data() + 10, kRecordSize);
    std::memcpy(&out.after, bytes.data() + 10 + kRecordSize, kRecordSize);
    return sink(out);
  });
}

WrittenReplacement itemsInto(RegisterChange& change) {
  return [&change](const File& written, uint64_t size) {
    return replacementItems(change.file(), change.info().size, written, size,
                            [&change](const ChangeItem& item) { return change.add(item); });
  };
}

}  // namespace quorvan
