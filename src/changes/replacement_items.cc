#include "changes/replacement_items.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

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
// each in its order.
Status addRecord(ExternalSort& sort, std::string& item, const char* record, bool fromNew, uint64_t index) {
  const std::string_view id = fieldText(record, kIdField);
  item.clear();
  appendBigEndian(item, id.size(), 2);
  item += id;
  item += fromNew ? '\1' : '\0';
  appendBigEndian(item, index);
  item.append(record, kRecordSize);
  return sort.add(item);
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
    // place stays, and only the rest need pairing.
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
        if (o && n && std::memcmp(o, n, kRecordSize) == 0) continue;
        Status s = Status::Ok();
        if (o) s = addRecord(pairs, item, o, false, first + i);
        if (s.ok() && n) s = addRecord(pairs, item, n, true, first + i);
        if (!s.ok()) return s;
      }
    }
  }

  ExternalSort items(kItemSortBytes);
  std::string itemBytes;
  std::string group;
  std::deque<std::pair<uint64_t, studentRecord>> held;  // the group's old records not yet paired
  const auto gone = [&](uint64_t index, const studentRecord& image) {
    return addItem(items, itemBytes, {ItemKind::kRemoved, index + 1, image, {}});
  };
  const auto endGroup = [&]() -> Status {
    for (const auto& [index, image] : held) {
      Status s = gone(index, image);
      if (!s.ok()) return s;
    }
    held.clear();
    return Status::Ok();
  };
  Status s = pairs.drain([&](std::string_view bytes) -> Status {
    const size_t idLength = static_cast<size_t>(bigEndianAt(bytes, 0, 2));
    const std::string_view key = bytes.substr(0, 2 + idLength);
    const bool fromNew = bytes[2 + idLength] != '\0';
    const uint64_t index = bigEndianAt(bytes, 3 + idLength);
    studentRecord image{};
    std::memcpy(&image, bytes.data() + 11 + idLength, kRecordSize);
    if (key != group) {
      Status ended = endGroup();
      if (!ended.ok()) return ended;
      group.assign(key);
    }
    if (!fromNew) {
      if (held.size() < kHeldOfOneId) {
        held.emplace_back(index, image);
        return Status::Ok();
      }
      return gone(index, image);
    }
    if (held.empty()) return addItem(items, itemBytes, {ItemKind::kInserted, index + 1, {}, image});
    const auto [oldIndex, oldImage] = held.front();
    held.pop_front();
    if (std::memcmp(&oldImage, &image, kRecordSize) == 0) return Status::Ok();
    return addItem(items, itemBytes, {ItemKind::kChanged, oldIndex + 1, oldImage, image});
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
