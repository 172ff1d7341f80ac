#include "register/history_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "register/checksum.h"

namespace quorvan {

namespace {

void putNumber(std::string& out, uint64_t v, int bytes = 8) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t getNumber(const char* p, int bytes = 8) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::string_view bytesOf(const studentRecord& r) { return {reinterpret_cast<const char*>(&r), kRecordSize}; }

void putIdentity(std::string& out, const DataIdentity& d) {
  out.push_back(d.exists ? 1 : 0);
  putNumber(out, d.device);
  putNumber(out, d.inode);
  putNumber(out, d.size);
}

constexpr size_t kIdentitySize = 25;

DataIdentity getIdentity(const char* p) {
  return {p[0] != 0, getNumber(p + 1), getNumber(p + 9), getNumber(p + 17)};
}

void putText(std::string& out, std::string_view text) {
  // Names longer than a head can hold are cut; none comes near it.
  const size_t n = text.size() < 0xffff ? text.size() : 0xffff;
  putNumber(out, n, 2);
  out.append(text.substr(0, n));
}

// A head's fixed part after the magic and its length, before the names.
constexpr size_t kHeadFixed = 4 + 4 + 8 + 8 + 1 + 1 + 8 + kIdentitySize;

// Reads a head's fields from its bytes (all of them, checksum included).
bool parseHead(std::string_view bytes, ChangeHead& head) {
  if (bytes.size() < kHeadFixed + 4 + 8 || bytes.substr(0, 4) != kEntryMagic) return false;
  const size_t body = bytes.size() - 8;
  if (checksumOf(bytes.substr(0, body)) != getNumber(bytes.data() + body)) return false;
  const char* p = bytes.data() + 8;
  head.number = getNumber(p);
  head.time = static_cast<int64_t>(getNumber(p + 8));
  head.op = static_cast<Operation>(static_cast<unsigned char>(p[16]));
  head.applied = static_cast<Applied>(static_cast<unsigned char>(p[17]));
  head.undoes = getNumber(p + 18);
  p += 26;
  head.before = getIdentity(p);
  p += kIdentitySize;
  const char* end = bytes.data() + body;
  for (std::string* text : {&head.user, &head.backup}) {
    if (end - p < 2) return false;
    const size_t n = getNumber(p, 2);
    p += 2;
    if (static_cast<size_t>(end - p) < n) return false;
    text->assign(p, n);
    p += n;
  }
  const auto op = static_cast<uint8_t>(head.op);
  const auto applied = static_cast<uint8_t>(head.applied);
  return p == end && op >= 1 && op <= 8 && applied >= 1 && applied <= 3;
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

// Reads whatever lies in [offset, offset + n) of the file.
Status readSome(const ReadAt& read, std::string& out, uint64_t offset, size_t n) {
  out.resize(n);
  size_t got = 0;
  Status s = read(out.data(), n, offset, got);
  if (!s.ok()) return s;
  out.resize(got);
  return Status::Ok();
}

Status notAnEntry(uint64_t at) {
  return Status::Failure("read history.txt", "history.txt is damaged at byte " + std::to_string(at), EILSEQ);
}

}  // namespace

std::string_view operationName(Operation op) {
  switch (op) {
    case Operation::kAdd:
      return "add";
    case Operation::kModify:
      return "modify";
    case Operation::kDelete:
      return "delete";
    case Operation::kImport:
      return "import";
    case Operation::kReplace:
      return "replace";
    case Operation::kRestore:
      return "restore";
    case Operation::kEdit:
      return "edit";
    case Operation::kUndo:
      return "undo";
  }
  return "?";
}

std::string encodeHistoryHeader(uint64_t nextNumber) {
  std::string out(kHistoryHeader);
  putNumber(out, nextNumber);
  putNumber(out, checksumOf(out));
  return out;
}

std::optional<uint64_t> decodeHistoryHeader(std::string_view bytes) {
  if (bytes.size() < kHistoryHeaderSize || bytes.substr(0, kHistoryHeader.size()) != kHistoryHeader)
    return std::nullopt;
  const size_t body = kHistoryHeaderSize - 8;
  if (checksumOf(bytes.substr(0, body)) != getNumber(bytes.data() + body)) return std::nullopt;
  return getNumber(bytes.data() + kHistoryHeader.size());
}

void ChangeEncoder::took(std::string_view bytes) {
  checksum_ = checksumOf(bytes, checksum_);
  length_ += bytes.size();
}

std::string ChangeEncoder::begin(const ChangeHead& head) {
  std::string out(kEntryMagic);
  putNumber(out, 0, 4);  // the head's length, filled in below
  putNumber(out, head.number);
  putNumber(out, static_cast<uint64_t>(head.time));
  out.push_back(static_cast<char>(head.op));
  out.push_back(static_cast<char>(head.applied));
  putNumber(out, head.undoes);
  putIdentity(out, head.before);
  putText(out, head.user);
  putText(out, head.backup);
  const size_t length = out.size() + 8;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
  putNumber(out, checksumOf(out));
  checksum_ = kChecksumStart;
  length_ = 0;
  items_ = 0;
  took(out);
  return out;
}

void ChangeEncoder::item(const ChangeItem& item, std::string& out) {
  const size_t from = out.size();
  out.push_back(static_cast<char>(item.kind));
  putNumber(out, item.number);
  if (item.hasBefore()) out += bytesOf(item.before);
  if (item.hasAfter()) out += bytesOf(item.after);
  took(std::string_view(out).substr(from));
  ++items_;
}

std::string ChangeEncoder::end(const DataIdentity& after) {
  std::string out(1, 'E');
  putNumber(out, items_);
  putIdentity(out, after);
  putNumber(out, length_ + kEntryEndSize);
  took(out);
  putNumber(out, checksum_);
  return out;
}

std::string encodeChange(const ChangeHead& head, const ChangeItem* items, size_t count) {
  ChangeEncoder encoder;
  std::string out = encoder.begin(head);
  for (size_t i = 0; i < count; ++i) encoder.item(items[i], out);
  out += encoder.end(head.after);
  return out;
}

HistoryReader::HistoryReader(ReadAt read, uint64_t size) : read_(std::move(read)), size_(size) {}

Status HistoryReader::damaged(std::string_view) const { return notAnEntry(entryStart_); }

// Makes the n bytes at pos_ available in buf_, reading a large block at a
// time. Fails when the file ends before them.
Status HistoryReader::fill(size_t n) {
  if (pos_ >= bufStart_ && pos_ + n <= bufStart_ + buf_.size()) return Status::Ok();
  // A large block, but nothing past the end: a reader of one entry near the
  // end reads only that entry.
  constexpr size_t kBlock = 256 * 1024;
  const size_t left = pos_ < size_ ? static_cast<size_t>(std::min<uint64_t>(size_ - pos_, kBlock)) : 0;
  Status s = readSome(read_, buf_, pos_, std::max(n, left));
  bufStart_ = pos_;
  if (!s.ok()) return s;
  if (buf_.size() < n) return damaged("short");
  return Status::Ok();
}

Status HistoryReader::take(size_t n, std::string& out) {
  Status s = fill(n);
  if (!s.ok()) return s;
  out.assign(buf_, pos_ - bufStart_, n);
  pos_ += n;
  return Status::Ok();
}

Status HistoryReader::start() {
  pos_ = 0;
  if (size_ == 0) return Status::Ok();
  std::string header;
  entryStart_ = 0;
  Status s = take(kHistoryHeaderSize, header);
  if (!s.ok()) return s;
  std::optional<uint64_t> next = decodeHistoryHeader(header);
  if (!next) return Status::Failure("read history.txt", "history.txt is not a history", EILSEQ);
  nextNumber_ = *next;
  return Status::Ok();
}

Result<std::optional<ChangeHead>> HistoryReader::nextHead() {
  while (inEntry_) {
    Result<std::optional<ChangeItem>> skipped = nextItem();
    if (!skipped.ok()) return skipped.status();
  }
  if (pos_ >= size_) return std::optional<ChangeHead>();
  entryStart_ = pos_;
  std::string start;
  Status s = take(8, start);
  if (!s.ok()) return s;
  const size_t length = getNumber(start.data() + 4, 4);
  if (start.substr(0, 4) != kEntryMagic || length < kHeadFixed + 12 || length > 4 + 0x20000)
    return damaged("magic");
  std::string rest;
  s = take(length - 8, rest);
  if (!s.ok()) return s;
  ChangeHead head;
  const std::string bytes = start + rest;
  if (!parseHead(bytes, head)) return damaged("head");
  checksum_ = checksumOf(bytes);
  items_ = 0;
  inEntry_ = true;
  return std::optional<ChangeHead>(std::move(head));
}

Result<std::optional<ChangeItem>> HistoryReader::nextItem() {
  if (!inEntry_) return std::optional<ChangeItem>();
  std::string kind;
  Status s = take(1, kind);
  if (!s.ok()) return s;
  if (kind[0] == 'E') {
    std::string end;
    s = take(kEntryEndSize - 1, end);
    if (!s.ok()) return s;
    inEntry_ = false;
    const uint64_t check = checksumOf(end.substr(0, kEntryEndSize - 9), checksumOf(kind, checksum_));
    if (getNumber(end.data()) != items_ || getNumber(end.data() + 8 + kIdentitySize) != pos_ - entryStart_ ||
        getNumber(end.data() + 16 + kIdentitySize) != check)
      return damaged("end");
    after_ = getIdentity(end.data() + 8);
    return std::optional<ChangeItem>();
  }
  const size_t n = itemSize(kind[0]);
  if (n == 0) return damaged("item");
  std::string body;
  s = take(n - 1, body);
  if (!s.ok()) return s;
  checksum_ = checksumOf(body, checksumOf(kind, checksum_));
  ++items_;
  ChangeItem item;
  item.kind = static_cast<ItemKind>(kind[0]);
  item.number = getNumber(body.data());
  const char* p = body.data() + 8;
  if (item.hasBefore()) {
    std::memcpy(&item.before, p, kRecordSize);
    p += kRecordSize;
  }
  if (item.hasAfter()) std::memcpy(&item.after, p, kRecordSize);
  return std::optional<ChangeItem>(item);
}

Result<std::optional<uint64_t>> lastEntryStart(const ReadAt& read, uint64_t size) {
  if (size <= kHistoryHeaderSize) {
    if (size == 0) return std::optional<uint64_t>();
    std::string header;
    Status s = readSome(read, header, 0, kHistoryHeaderSize);
    if (!s.ok()) return s;
    if (!decodeHistoryHeader(header)) return notAnEntry(0);
    return std::optional<uint64_t>();
  }
  std::string end;
  Status s = readSome(read, end, size - kEntryEndSize, kEntryEndSize);
  if (!s.ok()) return s;
  if (end.size() != kEntryEndSize || end[0] != 'E') return notAnEntry(size);
  const uint64_t length = getNumber(end.data() + 9 + kIdentitySize);
  if (length > size - kHistoryHeaderSize || length < kHeadFixed + 12 + kEntryEndSize) return notAnEntry(size);
  const uint64_t start = size - length;
  std::string head;
  s = readSome(read, head, start, 8);
  if (!s.ok()) return s;
  if (head.size() != 8 || head.substr(0, 4) != kEntryMagic) return notAnEntry(start);
  const size_t headLength = getNumber(head.data() + 4, 4);
  if (headLength > length - kEntryEndSize) return notAnEntry(start);
  s = readSome(read, head, start, headLength);
  if (!s.ok()) return s;
  ChangeHead parsed;
  if (!parseHead(head, parsed)) return notAnEntry(start);
  return std::optional<uint64_t>(start);
}

Result<DataIdentity> lastEntryAfter(const ReadAt& read, uint64_t size) {
  std::string end;
  Status s = size < kEntryEndSize ? notAnEntry(size) : readSome(read, end, size - kEntryEndSize, kEntryEndSize);
  if (!s.ok()) return s;
  if (end.size() != kEntryEndSize || end[0] != 'E') return notAnEntry(size);
  return getIdentity(end.data() + 9);
}

Result<uint64_t> wholeEntriesEnd(const ReadAt& read, uint64_t size) {
  HistoryReader reader(read, size);
  Status s = reader.start();
  if (!s.ok()) return s;
  uint64_t end = size == 0 ? 0 : kHistoryHeaderSize;
  for (;;) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    if (!head.ok()) {
      if (head.status().code() == EILSEQ) return end;
      return head.status();
    }
    if (!head->has_value()) return end;
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) {
        if (item.status().code() == EILSEQ) return end;
        return item.status();
      }
      if (!item->has_value()) break;
    }
    end = reader.position();
  }
}

}  // namespace quorvan
