#include "register/earlier_history.h"

#include <fcntl.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "register/checksum.h"
#include "register/content_sum.h"
#include "register/file_names.h"
#include "register/history_format.h"
#include "register/history_log.h"
#include "register/register_replacement.h"

namespace quorvan {

namespace {

// The earlier layout: a 33-byte header as this version's; then entries of a
// head ("QVCH", its length (4), number, time (8 each), operation, applied
// (1 each), undoes (8), data.txt before (exists (1), device, inode, size (8
// each)), user and backup (2 + bytes each), an FNV-1a checksum (8)), items
// as this version's, and an end ('E', the items (8), data.txt after (25),
// the entry's length (8), an FNV-1a checksum of the entry before it (8)).
constexpr std::string_view kEarlierMagic = "QUORVAN HISTORY1\n";
constexpr size_t kIdentity = 25;
constexpr size_t kHeadFixed = 4 + 4 + 8 + 8 + 1 + 1 + 8 + kIdentity;
constexpr size_t kEndSize = 1 + 8 + kIdentity + 16;

uint64_t number(const char* p, int bytes = 8) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// data.txt as the earlier entry named it, by its size alone.
DataState stateOf(const char* p) {
  return {p[0] != 0, number(p + 17), 0, 0, ContentSum().value()};
}

size_t itemSize(char kind) {
  switch (kind) {
    case 'C':
      return 1 + 8 + 2 * kRecordSize;
    case 'R':
    case 'I':
      return 1 + 8 + kRecordSize;
    default:
      return 0;
  }
}

// The bytes of the earlier file at any offset, read a large block at a time.
class Bytes final {
 public:
  Bytes(const File& file, uint64_t size) : file_(file), size_(size) {}
  uint64_t size() const { return size_; }
  // The `n` bytes at `at`, or nothing past the end.
  Result<std::optional<std::string_view>> at(uint64_t at, size_t n) {
    if (at > size_ || size_ - at < n) return std::optional<std::string_view>();
    if (at < start_ || at + n > start_ + buf_.size()) {
      buf_.resize(n > kBlock ? n : kBlock);
      size_t got = 0;
      Status s = file_.readFull(buf_.data(), buf_.size(), at, got);
      if (!s.ok()) return s;
      buf_.resize(got);
      start_ = at;
      if (got < n) return std::optional<std::string_view>();
    }
    return std::optional<std::string_view>(std::string_view(buf_).substr(at - start_, n));
  }

 private:
  static constexpr size_t kBlock = 256 * 1024;
  const File& file_;
  uint64_t size_;
  std::string buf_;
  uint64_t start_ = 0;
};

// One earlier entry, read and checked: its head, where its items lie, and
// where it ends. Nothing when the bytes at `at` are no whole entry.
struct Earlier {
  ChangeHead head;
  uint64_t items = 0;       // how many
  uint64_t itemsFrom = 0;   // where the first starts
  uint64_t end = 0;
};

Result<std::optional<Earlier>> readEntry(Bytes& bytes, uint64_t at) {
  const auto none = std::optional<Earlier>();
  Result<std::optional<std::string_view>> start = bytes.at(at, 8);
  if (!start.ok()) return start.status();
  if (!start->has_value() || (*start)->substr(0, 4) != "QVCH") return none;
  const size_t headLength = number((*start)->data() + 4, 4);
  if (headLength < kHeadFixed + 12 || headLength > kHeadFixed + 12 + 2 * 0xffff) return none;
  Result<std::optional<std::string_view>> h = bytes.at(at, headLength);
  if (!h.ok()) return h.status();
  if (!h->has_value()) return none;
  const std::string headBytes(**h);
  const char* p = headBytes.data();
  if (checksumOf(std::string_view(headBytes).substr(0, headLength - 8)) != number(p + headLength - 8)) return none;
  Earlier e;
  ChangeHead& head = e.head;
  head.number = number(p + 8);
  head.time = static_cast<int64_t>(number(p + 16));
  head.op = static_cast<Operation>(static_cast<unsigned char>(p[24]));
  head.applied = static_cast<Applied>(static_cast<unsigned char>(p[25]));
  head.undoes = number(p + 26);
  head.before = stateOf(p + 34);
  const char* q = p + 34 + kIdentity;
  const char* headEnd = p + headLength - 8;
  for (std::string* text : {&head.user, &head.backup}) {
    if (headEnd - q < 2) return none;
    const size_t n = number(q, 2);
    q += 2;
    if (static_cast<size_t>(headEnd - q) < n) return none;
    text->assign(q, n);
    q += n;
  }
  if (!head.backup.empty()) head.backupSize = head.before.size;
  // The items, summed as they are passed, and the end that checks them.
  uint64_t sum = checksumOf(headBytes);
  e.itemsFrom = at + headLength;
  for (uint64_t i = e.itemsFrom;;) {
    Result<std::optional<std::string_view>> kind = bytes.at(i, 1);
    if (!kind.ok()) return kind.status();
    if (!kind->has_value()) return none;
    if ((**kind)[0] == 'E') {
      Result<std::optional<std::string_view>> end = bytes.at(i, kEndSize);
      if (!end.ok()) return end.status();
      if (!end->has_value()) return none;
      const char* x = (*end)->data();
      sum = checksumOf((*end)->substr(0, kEndSize - 8), sum);
      if (number(x + 1) != e.items || number(x + 9 + kIdentity) != i + kEndSize - at ||
          number(x + 17 + kIdentity) != sum)
        return none;
      head.after = stateOf(x + 9);
      e.end = i + kEndSize;
      return std::optional<Earlier>(std::move(e));
    }
    const size_t n = itemSize((**kind)[0]);
    if (n == 0) return none;
    Result<std::optional<std::string_view>> item = bytes.at(i, n);
    if (!item.ok()) return item.status();
    if (!item->has_value()) return none;
    sum = checksumOf(**item, sum);
    ++e.items;
    i += n;
  }
}

}  // namespace

Status convertEarlierHistory(const OpenRegister& reg) {
  FileSystem& fs = reg.fileSystem();
  Result<File> file = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.ok()) return file.status().isNotFound() ? Status::Ok() : Status(file.status()).about(kHistoryFile);
  Result<FileInfo> info = file->stat();
  if (!info.ok()) return info.status();
  if (info->type != FileType::kRegular || info->size < kHistoryHeaderSize) return Status::Ok();
  std::string header(kHistoryHeaderSize, '\0');
  size_t got = 0;
  Status s = file->readFull(header.data(), header.size(), 0, got);
  if (!s.ok()) return s;
  if (got < kHistoryHeaderSize || !header.starts_with(kEarlierMagic)) return Status::Ok();
  if (checksumOf(std::string_view(header).substr(0, 25)) != number(header.data() + 25)) return Status::Ok();

  // First the whole entries, checked; then each written out anew, its items
  // as they are (the earlier items are this version's), a large entry a
  // block at a time.
  Bytes bytes(*file, info->size);
  std::vector<Earlier> entries;
  for (uint64_t at = kHistoryHeaderSize;;) {
    Result<std::optional<Earlier>> e = readEntry(bytes, at);
    if (!e.ok()) return e.status();
    if (!e->has_value()) break;
    at = (*e)->end;
    entries.push_back(std::move(**e));
  }
  HistoryReplacement replacement(reg);
  s = replacement.create(kHistoryMode, &*info);
  const std::string newHeader = encodeHistoryHeader(number(header.data() + kEarlierMagic.size()));
  if (s.ok()) s = replacement.append(newHeader.data(), newHeader.size());
  for (const Earlier& e : entries) {
    if (!s.ok()) break;
    ChangeEncoder encoder;
    std::string piece = encoder.begin(e.head);
    const uint64_t itemBytes = e.end - kEndSize - e.itemsFrom;
    piece.replace(0, kFrameSize, encodeFrame(piece.size() + itemBytes + kEntryEndSize));
    for (uint64_t i = e.itemsFrom; s.ok() && i < e.end - kEndSize;) {
      Result<std::optional<std::string_view>> kind = bytes.at(i, 1);
      if (!kind.ok() || !kind->has_value()) {
        s = kind.ok() ? Status::Failure(ErrorKind::kConflict, "convert history.txt", "history.txt changed meanwhile")
                      : kind.status();
        break;
      }
      const size_t n = itemSize((**kind)[0]);
      Result<std::optional<std::string_view>> raw = bytes.at(i, n);
      if (!raw.ok() || !raw->has_value()) {
        s = raw.ok() ? Status::Failure(ErrorKind::kConflict, "convert history.txt", "history.txt changed meanwhile")
                     : raw.status();
        break;
      }
      ChangeItem item;
      item.kind = static_cast<ItemKind>((**raw)[0]);
      item.number = number((*raw)->data() + 1);
      const char* images = (*raw)->data() + 9;
      if (item.hasBefore()) {
        std::memcpy(&item.before, images, kRecordSize);
        images += kRecordSize;
      }
      if (item.hasAfter()) std::memcpy(&item.after, images, kRecordSize);
      encoder.item(item, piece);
      i += n;
      if (piece.size() >= 512 * 1024) {
        s = replacement.append(piece.data(), piece.size());
        piece.clear();
      }
    }
    if (!s.ok()) break;
    piece += encoder.end(e.head.before, e.head.after);
    piece += encodeMark(e.head.number, e.head.after);
    s = replacement.append(piece.data(), piece.size());
  }
  if (!s.ok()) return s;
  const Outcome done = replacement.commit();
  return done.made() ? Status::Ok() : done.status();
}

}  // namespace quorvan
