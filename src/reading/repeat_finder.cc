#include "reading/repeat_finder.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/text_hash.h"

namespace quorvan {

namespace {

void appendBigEndian(std::string& out, uint64_t v, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

uint64_t bigEndianAt(std::string_view s, size_t at, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A text's item: its key, hash and text, a zero, the record number and the
// label, so that the sort brings equal texts together in file order.
constexpr size_t kHashBytes = 8, kIndexBytes = 4, kCountBytes = 8;
constexpr size_t kTextStart = 1 + kHashBytes;
constexpr size_t kLongestLabel = 255;

// The item up to its text's zero: what equal texts share.
size_t groupEnd(std::string_view item) { return item.find('\0', kTextStart) + 1; }
std::string_view groupOfItem(std::string_view item) { return item.substr(0, groupEnd(item)); }
uint32_t indexOfItem(std::string_view item) {
  return static_cast<uint32_t>(bigEndianAt(item, groupEnd(item), kIndexBytes));
}
std::string_view labelOfItem(std::string_view item) { return item.substr(groupEnd(item) + kIndexBytes); }

// A repeat's item: its key and first record (what it is sorted by), its
// count, the numbers kept and their labels (each after its length), and the
// text.
constexpr size_t kFoundHead = 1 + kIndexBytes + kCountBytes + 1;

}  // namespace

RepeatFinder::RepeatFinder(size_t textBytes, size_t foundBytes) : texts_(textBytes), found_(foundBytes) {}

Status RepeatFinder::add(uint8_t key, uint64_t index, std::string_view text, std::string_view label) {
  if (index > UINT32_MAX) return Status::Failure("check", "more records than a check can number");
  label = label.substr(0, kLongestLabel);
  item_.clear();
  item_ += static_cast<char>(key);
  // Sorting by the hash first spreads the texts, so that almost every
  // comparison is settled by the first bytes of two items; equal texts still
  // meet, as equal hashes.
  appendBigEndian(item_, textHash(text), kHashBytes);
  item_ += text;
  item_ += '\0';
  appendBigEndian(item_, index, kIndexBytes);
  item_ += label;
  return texts_.add(item_);
}

Status RepeatFinder::drain(const std::function<Status(const Repeat&)>& visit) {
  // The texts in order: each run of one text becomes a repeat when it has
  // more than one record.
  std::string group, found;
  std::array<uint32_t, kRecordsKept> kept{};
  std::array<std::string, kRecordsKept> keptLabels;
  size_t keptCount = 0;
  uint64_t count = 0;
  const auto close = [&]() -> Status {
    if (count < 2) return Status::Ok();
    found.clear();
    found += group[0];
    appendBigEndian(found, kept[0], kIndexBytes);
    appendBigEndian(found, count, kCountBytes);
    found += static_cast<char>(keptCount);
    for (size_t i = 0; i < keptCount; ++i) {
      appendBigEndian(found, kept[i], kIndexBytes);
      found += static_cast<char>(keptLabels[i].size());
      found += keptLabels[i];
    }
    found += group.substr(kTextStart, group.size() - kTextStart - 1);
    return found_.add(found);
  };
  Status s = texts_.drain([&](std::string_view item) -> Status {
    if (count > 0 && groupOfItem(item) == group) {
      ++count;
      if (keptCount < kRecordsKept) {
        keptLabels[keptCount].assign(labelOfItem(item));
        kept[keptCount++] = indexOfItem(item);
      }
      return Status::Ok();
    }
    Status st = close();
    if (!st.ok()) return st;
    group.assign(groupOfItem(item));
    kept[0] = indexOfItem(item);
    keptLabels[0].assign(labelOfItem(item));
    keptCount = 1;
    count = 1;
    return Status::Ok();
  });
  if (s.ok()) s = close();
  if (!s.ok()) return s;

  // The repeats in the order of their first record, key by key.
  std::array<uint32_t, kRecordsKept> first{};
  std::array<std::string_view, kRecordsKept> labels;
  return found_.drain([&](std::string_view item) {
    const size_t n = static_cast<unsigned char>(item[kFoundHead - 1]);
    size_t at = kFoundHead;
    for (size_t i = 0; i < n; ++i) {
      first[i] = static_cast<uint32_t>(bigEndianAt(item, at, kIndexBytes));
      const size_t length = static_cast<unsigned char>(item[at + kIndexBytes]);
      labels[i] = item.substr(at + kIndexBytes + 1, length);
      at += kIndexBytes + 1 + length;
    }
    Repeat r{static_cast<uint8_t>(item[0]), item.substr(at), bigEndianAt(item, 1 + kIndexBytes, kCountBytes),
             std::span<const uint32_t>(first.data(), n), std::span<const std::string_view>(labels.data(), n)};
    return visit(r);
  });
}

}  // namespace quorvan
