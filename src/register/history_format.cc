/*
 * Turns changes into the bytes of history.txt and back. An entry is a frame with its length, a
 * head with its own sum, the items, and an end that repeats the length so that it can be found
 * from behind; a mark may follow. ChangeEncoder needs begin, then the items, then end, and knows
 * the frame last. HistoryReader goes forward from start through nextHead and nextItem, checks an
 * entry's sum before handing out its head, and steps over damage while keeping a list of it. The
 * free functions at the bottom work back from the end of the file.
 */
#include "register/history_format.h"

#include <algorithm>
#include <cstring>

#include "register/checksum.h"
#include "register/content_sum.h"

namespace quorvan {

namespace {

constexpr std::string_view kEarlierHeader = "QUORVAN HISTORY1\n";
constexpr size_t kBlock = 256 * 1024;

// Lowest byte first, whatever the machine's own order: 0x1234 in two bytes is written as 34 12.
void putNumber(std::string& out, uint64_t v, int bytes = 8) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t getNumber(const char* p, int bytes = 8) {
  uint64_t v = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended and would set the bits above
  // it.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// A view into the record itself, valid only as long as the record is.
std::string_view bytesOf(const studentRecord& r) { return {reinterpret_cast<const char*>(&r), kRecordSize}; }

// One byte and four numbers make 33 bytes; getState finds the numbers at offsets 1, 9, 17 and 25.
// The two must change together.
void putState(std::string& out, const DataState& d) {
  out.push_back(d.exists ? 1 : 0);
  putNumber(out, d.size);
  putNumber(out, d.at);
  putNumber(out, d.length);
  putNumber(out, d.sum);
}

DataState getState(const char* p) {
  return {p[0] != 0, getNumber(p + 1), getNumber(p + 9), getNumber(p + 17), getNumber(p + 25)};
}

void putText(std::string& out, std::string_view text) {
  // Names longer than a head can hold are cut; none comes near it.
  const size_t n = text.size() < 0xffff ? text.size() : 0xffff;
  putNumber(out, n, 2);
  out.append(text.substr(0, n));
}

// A head's fixed part, before the names and after them.
constexpr size_t kHeadFixed = 4 + 8 + 8 + 1 + 1 + 8 + kStateSize;
constexpr size_t kHeadTail = 8 + 8 + 8;
// Both names empty: 63 fixed bytes, two name lengths of 2 and a tail of 24 make 91.
constexpr size_t kSmallestHead = kHeadFixed + 2 + 2 + kHeadTail;
// 131161 bytes. It bounds a head length read from bytes not yet checked, before that many are read
// into memory.
constexpr size_t kLargestHead = kHeadFixed + 2 * (2 + 0xffff) + kHeadTail;
// An entry without items: a frame of 20, a head of 91 and an end of 95 make 206.
constexpr size_t kSmallestEntry = kFrameSize + kSmallestHead + kEntryEndSize;

std::string frameBytes(uint64_t length) {
  std::string out(kEntryMagic);
  putNumber(out, length);
  // The sum is taken before it is appended, so it covers the magic and the length, 12 bytes.
  putNumber(out, ContentSum::of(out));
  return out;
}

// The length a frame holds, or nothing when it does not check.
std::optional<uint64_t> frameLength(std::string_view bytes) {
  if (bytes.size() < kFrameSize || bytes.substr(0, 4) != kEntryMagic) return std::nullopt;
  if (ContentSum::of(bytes.substr(0, 12)) != getNumber(bytes.data() + 12)) return std::nullopt;
  const uint64_t length = getNumber(bytes.data() + 4);
  // A shorter entry could not hold its own frame, head and end. Refusing it here also keeps sums
  // such as length - 20 from wrapping below zero in the callers.
  if (length < kSmallestEntry) return std::nullopt;
  return length;
}

struct Mark {
  uint64_t number = 0;
  DataState after;
};

std::optional<Mark> parseMark(std::string_view bytes) {
  if (bytes.size() < kMarkSize || bytes.substr(0, 4) != kMarkMagic) return std::nullopt;
  // The sum fills the last 8 bytes and covers the ones before it, the magic included.
  if (ContentSum::of(bytes.substr(0, kMarkSize - 8)) != getNumber(bytes.data() + kMarkSize - 8)) return std::nullopt;
  return Mark{getNumber(bytes.data() + 4), getState(bytes.data() + 12)};
}

// Reads a head's fields from its bytes (its length field to its checksum).
bool parseHead(std::string_view bytes, ChangeHead& head) {
  // The caller has read the length field first and passes exactly that many bytes.
  if (bytes.size() < kSmallestHead || getNumber(bytes.data(), 4) != bytes.size()) return false;
  const size_t body = bytes.size() - 8;
  if (ContentSum::of(bytes.substr(0, body)) != getNumber(bytes.data() + body)) return false;
  const char* p = bytes.data() + 4;
  // The fields are filled in before the last checks are made, so a caller that gets false must not
  // use the head.
  head.number = getNumber(p);
  head.time = static_cast<int64_t>(getNumber(p + 8));
  head.op = static_cast<Operation>(static_cast<unsigned char>(p[16]));
  head.applied = static_cast<Applied>(static_cast<unsigned char>(p[17]));
  head.undoes = getNumber(p + 18);
  // Past the number, time, operation, applied byte and undone number: 8 + 8 + 1 + 1 + 8.
  p += 26;
  head.before = getState(p);
  p += kStateSize;
  const char* end = bytes.data() + body;
  for (std::string* text : {&head.user, &head.backup}) {
    if (end - p < 2) return false;
    const size_t n = getNumber(p, 2);
    p += 2;
    // The length is compared with what is left, not added to p, which could point past the bytes.
    if (static_cast<size_t>(end - p) < n) return false;
    text->assign(p, n);
    p += n;
  }
  // Exactly the backup's size and sum must be left; more or less means the names did not end where
  // they should.
  if (end - p != 16) return false;
  head.backupSize = getNumber(p);
  head.backupSum = getNumber(p + 8);
  // The bytes were cast to enumerators unchecked; values outside the known ranges are refused
  // here.
  const auto op = static_cast<uint8_t>(head.op);
  const auto applied = static_cast<uint8_t>(head.applied);
  return op >= 1 && op <= static_cast<uint8_t>(Operation::kForget) && applied >= 1 && applied <= 4;
}

// The size with the kind byte and the number: 409 for a C, 209 for an R or I, 25 for an A. The
// small letters are forgotten items, 9 bytes without an image. Zero stands for an unknown kind.
size_t itemSize(char kind) {
  switch (kind) {
    case 'C':
      return 1 + 8 + 2 * kRecordSize;
    case 'R':
    case 'I':
      return 1 + 8 + kRecordSize;
    case 'A':
      return 1 + 8 + 16;
    case 'c':
    case 'r':
    case 'i':
      return 1 + 8;
    default:
      return 0;
  }
}

// Reads whatever lies in [offset, offset + n) of the file.
Status readSome(const ReadAt& read, std::string& out, uint64_t offset, size_t n) {
  // Sized for the whole request first, then cut to what came. A short read is no failure here, so
  // the caller checks the size where it matters.
  out.resize(n);
  size_t got = 0;
  Status s = read(out.data(), n, offset, got);
  if (!s.ok()) return s;
  out.resize(got);
  return Status::Ok();
}

Status notOurs() {
  return Status::Failure(ErrorKind::kNotOurs, "read history.txt",
                         "history.txt is not a quorvan history; move it out of the register's folder");
}

Status earlierVersion() {
  return Status::Failure(ErrorKind::kInvalid, "read history.txt",
                         "history.txt was written by an earlier version of quorvan; the next change to the register "
                         "converts it");
}

Status damagedAt(uint64_t at) {
  return Status::Failure(ErrorKind::kDamaged, "read history.txt", "history.txt is damaged at byte " + std::to_string(at));
}

// The wording follows what is known: the change's own number, or the readable change before it, as
// in "an entry after change 7 (at byte 5000)". A changeBefore of 0 means none was seen.
std::string nameOf(const DamagedEntry& d) {
  const std::string at = " (at byte " + std::to_string(d.offset) + ")";
  if (d.change) return "change " + std::to_string(*d.change) + at;
  if (d.changeBefore == 0) return "the entry" + at;
  return "an entry after change " + std::to_string(d.changeBefore) + at;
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
    case Operation::kForget:
      return "forget";
  }
  return "?";
}

std::string encodeHistoryHeader(uint64_t nextNumber) {
  std::string out(kHistoryHeader);
  putNumber(out, nextNumber);
  putNumber(out, checksumOf(out));
  return out;
}

// Nothing comes back both for foreign text and for a sum that does not check; bytes past the
// header are ignored.
std::optional<uint64_t> decodeHistoryHeader(std::string_view bytes) {
  if (bytes.size() < kHistoryHeaderSize || bytes.substr(0, kHistoryHeader.size()) != kHistoryHeader)
    return std::nullopt;
  const size_t body = kHistoryHeaderSize - 8;
  if (checksumOf(bytes.substr(0, body)) != getNumber(bytes.data() + body)) return std::nullopt;
  return getNumber(bytes.data() + kHistoryHeader.size());
}

bool isEarlierHistoryHeader(std::string_view bytes) { return bytes.starts_with(kEarlierHeader); }

// The sum and the length advance together here. The frame and the last 20 bytes of an entry are
// counted in the length but stay out of the sum.
void ChangeEncoder::took(std::string_view bytes) {
  sum_.add(bytes);
  length_ += bytes.size();
}

std::string ChangeEncoder::begin(const ChangeHead& head) {
  std::string head_bytes;
  putNumber(head_bytes, 0, 4);  // the head's length, filled in below
  putNumber(head_bytes, head.number);
  putNumber(head_bytes, static_cast<uint64_t>(head.time));
  head_bytes.push_back(static_cast<char>(head.op));
  head_bytes.push_back(static_cast<char>(head.applied));
  putNumber(head_bytes, head.undoes);
  putState(head_bytes, head.before);
  putText(head_bytes, head.user);
  putText(head_bytes, head.backup);
  putNumber(head_bytes, head.backupSize);
  putNumber(head_bytes, head.backupSum);
  // Counts the 8 bytes of the sum still to come. It is filled in before the sum is taken, since
  // the sum covers it.
  const size_t length = head_bytes.size() + 8;
  for (int i = 0; i < 4; ++i) head_bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  putNumber(head_bytes, ContentSum::of(head_bytes));
  // Everything kept from an earlier entry is reset, so one encoder can write many in a row.
  sum_ = ContentSum();
  length_ = kFrameSize;
  items_ = 0;
  took(head_bytes);
  // The frame is written over once the length is known: until then it is
  // no frame, so a reader never trusts a length not yet written.
  return std::string(kEntryMagic) + std::string(kFrameSize - 4, '\0') + head_bytes;
}

void ChangeEncoder::item(const ChangeItem& item, std::string& out) {
  // out may hold earlier bytes of the entry, already summed; only what is appended from here on is
  // taken.
  const size_t from = out.size();
  const char kind = static_cast<char>(item.kind);
  // A forgotten item has its kind in small letters: C becomes c. nextItem turns it back.
  out.push_back(item.forgotten ? static_cast<char>(kind - 'A' + 'a') : kind);
  putNumber(out, item.number);
  if (item.kind == ItemKind::kAppendedRun) {
    putNumber(out, item.count);
    putNumber(out, item.sum);
  }
  if (item.hasBefore()) out += bytesOf(item.before);
  if (item.hasAfter()) out += bytesOf(item.after);
  took(std::string_view(out).substr(from));
  ++items_;
}

std::string ChangeEncoder::end(const DataState& before, const DataState& after) {
  std::string out(1, 'E');
  putNumber(out, items_);
  putState(out, before);
  putState(out, after);
  // The sum covers the end's kind, count and two states, 75 bytes, and has to take them before its
  // value is written.
  took(out);
  putNumber(out, sum_.value());
  // The sum, the length itself and the tail magic are 20 bytes; adding them first makes the
  // written length that of the whole entry.
  length_ += 8 + 8 + 4;
  putNumber(out, length_);
  out += kEntryTailMagic;
  return out;
}

// Right only after end, when the length is complete.
std::string ChangeEncoder::frame() const { return frameBytes(length_); }

std::string encodeFrame(uint64_t length) { return frameBytes(length); }

std::string encodeChange(const ChangeHead& head, const ChangeItem* items, size_t count) {
  ChangeEncoder encoder;
  std::string out = encoder.begin(head);
  for (size_t i = 0; i < count; ++i) encoder.item(items[i], out);
  out += encoder.end(head.before, head.after);
  // The blank frame has the size of the real one, so nothing behind it moves.
  out.replace(0, kFrameSize, encoder.frame());
  return out;
}

std::string encodeMark(uint64_t number, const DataState& after) {
  std::string out(kMarkMagic);
  putNumber(out, number);
  putState(out, after);
  putNumber(out, ContentSum::of(out));
  return out;
}

HistoryReader::HistoryReader(ReadAt read, uint64_t size) : read_(std::move(read)), size_(size) {}

// Makes the n bytes at pos_ available in buf_, reading a large block at a
// time. Fails when the file ends before them.
Status HistoryReader::fill(size_t n) {
  // Bytes already held are not read again: with 1000 bytes from offset 4096, 20 bytes at 5000 are
  // there. A refill replaces the buffer, so pointers into it do not outlive the next fill.
  if (pos_ >= bufStart_ && pos_ + n <= bufStart_ + buf_.size()) return Status::Ok();
  // A large block, but nothing past the end: a reader of one entry near the
  // end reads only that entry.
  const size_t left = pos_ < size_ ? static_cast<size_t>(std::min<uint64_t>(size_ - pos_, kBlock)) : 0;
  Status s = readSome(read_, buf_, pos_, std::max(n, left));
  // Set before the status is looked at: the buffer has been overwritten either way and must not
  // keep its old offset.
  bufStart_ = pos_;
  if (!s.ok()) return s;
  if (buf_.size() < n) return damagedAt(pos_);
  return Status::Ok();
}

Status HistoryReader::readBytes(uint64_t at, size_t n, std::string& out) {
  // The position is lent to fill and put back on failure too, so looking ahead does not move the
  // reader. The buffer may move.
  const uint64_t was = pos_;
  pos_ = at;
  Status s = fill(n);
  if (s.ok()) out.assign(buf_, pos_ - bufStart_, n);
  pos_ = was;
  return s;
}

const DamagedEntry* HistoryReader::damagedChange(uint64_t change) const {
  for (const DamagedEntry& d : damaged_)
    if (d.change == change) return &d;
  return nullptr;
}

const DamagedEntry* HistoryReader::mayHold(uint64_t change) const {
  for (const DamagedEntry& d : damaged_) {
    if (d.change == change) return &d;
    // Damage without a number may be any change between its readable neighbours: between 4 and 8
    // it can be 5, 6 or 7. With no readable change after it, any later number is possible.
    if (!d.change && d.changeBefore < change && (!d.changeAfter || change < *d.changeAfter)) return &d;
  }
  return nullptr;
}

void HistoryReader::noteDamage(uint64_t at, std::optional<uint64_t> change) {
  DamagedEntry d;
  d.change = change;
  d.offset = at;
  // The upper neighbour is not known yet; nextHead fills it in at the next whole entry.
  d.changeBefore = lastNumber_;
  d.name = nameOf(d);
  damaged_.push_back(std::move(d));
}

Status HistoryReader::start() {
  pos_ = 0;
  // An empty file is a history without entries, not a foreign one.
  if (size_ == 0) return Status::Ok();
  std::string header;
  Status s = readSome(read_, header, 0, kHistoryHeaderSize);
  if (!s.ok()) return s;
  // Asked before decoding, which would refuse the earlier header as not ours.
  if (isEarlierHistoryHeader(header)) return earlierVersion();
  std::optional<uint64_t> next = decodeHistoryHeader(header);
  if (!next) return notOurs();
  nextNumber_ = *next;
  pos_ = kHistoryHeaderSize;
  return Status::Ok();
}

Result<uint64_t> HistoryReader::nextFrame(uint64_t from) {
  std::string buf;
  while (from < size_) {
    // Reads past the block by the size of a mark, the longer of the two things looked for, so one
    // that begins on the block's last byte is still seen whole.
    Status s = readSome(read_, buf, from, kBlock + kMarkSize);
    if (!s.ok()) return s;
    for (size_t i = 0; i + 4 <= buf.size() && i < kBlock; ++i) {
      // A cheap test that spares the checksums at most offsets.
      if (buf[i] != 'Q') continue;
      const std::string_view at = std::string_view(buf).substr(i);
      if (frameLength(at) || parseMark(at)) return from + i;
    }
    from += kBlock;
  }
  // The end of the file tells nextHead that nothing more follows.
  return size_;
}

Result<bool> HistoryReader::checkEntry(uint64_t length) {
  const uint64_t start = pos_;
  // Written as a subtraction, since start + length could overflow with a huge length.
  if (length > size_ - start) return false;
  std::string tail;
  // The last 20 bytes are the sum, the length and the magic. They are compared first, so a cut
  // entry is refused without reading its content.
  Status s = readBytes(start + length - 20, 20, tail);
  if (!s.ok()) return s;
  if (tail.substr(16) != kEntryTailMagic || getNumber(tail.data() + 8) != length) return false;
  // The content sum, carried across the pieces.
  ContentSum sum;
  std::string buf;
  for (uint64_t at = start + kFrameSize; at < start + length - 20;) {
    const uint64_t left = start + length - 20 - at;
    const size_t n = left < kBlock ? static_cast<size_t>(left) : kBlock;
    // A small entry goes through the reader's buffer, where nextItem will find it again; a larger
    // one is summed through a buffer of its own.
    if (length <= kBlock) {
      s = readBytes(at, n, buf);
    } else {
      s = readSome(read_, buf, at, n);
      if (s.ok() && buf.size() < n) return false;
    }
    if (!s.ok()) return s;
    sum.add(buf);
    at += n;
  }
  return sum.value() == getNumber(tail.data());
}

Result<std::optional<ChangeHead>> HistoryReader::nextHead() {
  // The caller asked for the next head before reading this entry's items to their end: go straight
  // to the entry's end.
  if (inEntry_) {
    inEntry_ = false;
    pos_ = entryEnd_;
    // The mark of the entry whose items were not read.
    std::string mark;
    if (size_ - pos_ >= kMarkSize && readBytes(pos_, kMarkSize, mark).ok()) {
      std::optional<Mark> m = parseMark(mark);
      // A mark belongs to the entry before it only when the numbers agree.
      if (m && m->number == lastNumber_) pos_ += kMarkSize;
    }
  }
  for (;;) {
    if (pos_ >= size_) return std::optional<ChangeHead>();
    const uint64_t at = pos_;
    std::string frame;
    // Near the end of the file fewer bytes are asked for; frameLength then refuses them as too
    // short, and they are noted as damage.
    Status s = readBytes(at, size_ - at < kFrameSize ? static_cast<size_t>(size_ - at) : kFrameSize, frame);
    if (!s.ok()) return s;
    if (frame.substr(0, 4) == kMarkMagic) {
      // A mark whose entry was stepped over (or one of its own): passed by.
      std::string mark;
      if (size_ - at >= kMarkSize) {
        s = readBytes(at, kMarkSize, mark);
        if (!s.ok()) return s;
        if (parseMark(mark)) {
          pos_ = at + kMarkSize;
          continue;
        }
      }
    }
    std::optional<uint64_t> length = frameLength(frame);
    Result<bool> whole = length ? checkEntry(*length) : Result<bool>(false);
    if (!whole.ok()) return whole.status();
    // The head, when it checks on its own, names a damaged change.
    std::optional<ChangeHead> head;
    std::string lengthBytes;
    if (size_ - at >= kFrameSize + 4 && readBytes(at + kFrameSize, 4, lengthBytes).ok()) {
      const uint64_t headLength = getNumber(lengthBytes.data(), 4);
      std::string headBytes;
      // The length is still unchecked here, so it must lie within the bounds of a head and inside
      // the file before it is used.
      if (headLength >= kSmallestHead && headLength <= kLargestHead && size_ - at - kFrameSize >= headLength &&
          readBytes(at + kFrameSize, static_cast<size_t>(headLength), headBytes).ok()) {
        ChangeHead parsed;
        if (parseHead(headBytes, parsed)) head = std::move(parsed);
      }
    }
    if (!*whole || !head) {
      noteDamage(at, head ? std::optional<uint64_t>(head->number) : std::nullopt);
      // Moved on for damaged changes too, so that damage after this one is placed behind the right
      // number.
      if (head) lastNumber_ = head->number;
      // With the content sum right and only the head wrong, the length can be used to step over
      // the entry. Otherwise the length is in doubt and the search starts at the next byte.
      Result<uint64_t> next = nextFrame(length && *whole ? at + *length : at + 1);
      if (!next.ok()) return next.status();
      pos_ = *next;
      continue;
    }
    for (DamagedEntry& d : damaged_) {
      // The first whole entry after the damage is its nearest neighbour; later ones must not
      // replace it.
      if (d.change || d.changeAfter) continue;
      d.changeAfter = head->number;
      // Numbers go one by one: one missing between its neighbours is its own.
      if (head->number == d.changeBefore + 2) {
        d.change = d.changeBefore + 1;
        d.name = nameOf(d);
      }
    }
    entryStart_ = at;
    entryEnd_ = at + *length;
    // The first item comes right after the frame and the head.
    pos_ = at + kFrameSize + getNumber(lengthBytes.data(), 4);
    lastNumber_ = head->number;
    inEntry_ = true;
    marked_ = false;
    // Kept because the head is moved out to the caller, while nextItem needs this at the entry's
    // end.
    appended_ = head->applied == Applied::kAppended;
    itemsSeen_ = 0;
    return std::optional<ChangeHead>(std::move(*head));
  }
}

Result<std::optional<ChangeItem>> HistoryReader::nextItem() {
  // After the end has been read, further calls keep returning nothing until the next head.
  if (!inEntry_) return std::optional<ChangeItem>();
  Status s = fill(1);
  if (!s.ok()) return s;
  const char kind = buf_[pos_ - bufStart_];
  if (kind == 'E') {
    s = fill(kEntryEndSize);
    if (!s.ok()) return s;
    // The states follow the kind byte and the 8-byte count of items.
    before_ = getState(buf_.data() + (pos_ - bufStart_) + 9);
    after_ = getState(buf_.data() + (pos_ - bufStart_) + 9 + kStateSize);
    // The state written in the entry itself, kept apart because a mark may replace after_ below. A
    // rewrite of the entry needs this one.
    endAfter_ = after_;
    inEntry_ = false;
    pos_ = entryEnd_;
    marked_ = false;
    if (size_ - pos_ >= kMarkSize) {
      s = fill(kMarkSize);
      if (!s.ok()) return s;
      std::optional<Mark> m = parseMark(std::string_view(buf_).substr(pos_ - bufStart_, kMarkSize));
      if (m && m->number == lastNumber_) {
        marked_ = true;
        after_ = m->after;
        pos_ += kMarkSize;
      }
    }
    // An append without items of its own is reported as one run made from the mark: at 1000 with
    // length 600 gives number 6 and count 3. The entry is already left, so the run comes once.
    if (appended_ && itemsSeen_ == 0 && marked_ && after_.length >= kRecordSize) {
      ChangeItem run;
      run.kind = ItemKind::kAppendedRun;
      run.number = after_.at / kRecordSize + 1;
      run.count = after_.length / kRecordSize;
      run.sum = after_.sum;
      return std::optional<ChangeItem>(run);
    }
    return std::optional<ChangeItem>();
  }
  const size_t n = itemSize(kind);
  // The entry's checksum held: its items are as written.
  if (n == 0) return damagedAt(pos_);
  s = fill(n);
  if (!s.ok()) return s;
  const char* p = buf_.data() + (pos_ - bufStart_);
  // p stays valid, since nothing refills the buffer before the item is copied out.
  pos_ += n;
  ++itemsSeen_;
  ChangeItem item;
  item.forgotten = kind == 'c' || kind == 'r' || kind == 'i';
  item.kind = static_cast<ItemKind>(item.forgotten ? kind - 'a' + 'A' : kind);
  item.number = getNumber(p + 1);
  p += 9;
  if (item.kind == ItemKind::kAppendedRun) {
    item.count = getNumber(p);
    item.sum = getNumber(p + 8);
  }
  if (item.hasBefore()) {
    std::memcpy(&item.before, p, kRecordSize);
    p += kRecordSize;
  }
  if (item.hasAfter()) std::memcpy(&item.after, p, kRecordSize);
  return std::optional<ChangeItem>(item);
}

Result<std::optional<uint64_t>> lastEntryStart(const ReadAt& read, uint64_t size) {
  // No room for an entry: an empty file or a bare header has none, and a shorter or foreign one is
  // refused.
  if (size <= kHistoryHeaderSize) {
    if (size == 0) return std::optional<uint64_t>();
    std::string header;
    Status s = readSome(read, header, 0, kHistoryHeaderSize);
    if (!s.ok()) return s;
    if (isEarlierHistoryHeader(header)) return earlierVersion();
    if (!decodeHistoryHeader(header)) return notOurs();
    return std::optional<uint64_t>();
  }
  // The entry's mark, if it has one, comes after its end.
  uint64_t end = size;
  std::string bytes;
  // A mark is looked for only where an entry would still fit before it.
  if (size - kHistoryHeaderSize >= kMarkSize + kSmallestEntry) {
    Status s = readSome(read, bytes, size - kMarkSize, kMarkSize);
    if (!s.ok()) return s;
    if (parseMark(bytes)) end = size - kMarkSize;
  }
  if (end - kHistoryHeaderSize < kSmallestEntry) return damagedAt(end);
  Status s = readSome(read, bytes, end - 20, 20);
  if (!s.ok()) return s;
  if (bytes.size() != 20 || bytes.substr(16) != kEntryTailMagic) return damagedAt(end);
  const uint64_t length = getNumber(bytes.data() + 8);
  if (length > end - kHistoryHeaderSize || length < kSmallestEntry) return damagedAt(end);
  // With the end at 5000 and a length of 600, the entry starts at 4400. Its frame must give the
  // same length; its content is not summed here.
  const uint64_t start = end - length;
  s = readSome(read, bytes, start, kFrameSize);
  if (!s.ok()) return s;
  // A frame that does not check yields no length, which also compares as different.
  if (frameLength(bytes) != length) return damagedAt(start);
  return std::optional<uint64_t>(start);
}

Result<std::optional<DataState>> trailingMark(const ReadAt& read, uint64_t size) {
  // Too short for a header, an entry and a mark together. The entry before the mark is not
  // examined.
  if (size < kHistoryHeaderSize + kSmallestEntry + kMarkSize) return std::optional<DataState>();
  std::string bytes;
  Status s = readSome(read, bytes, size - kMarkSize, kMarkSize);
  if (!s.ok()) return s;
  std::optional<Mark> mark = parseMark(bytes);
  if (!mark) return std::optional<DataState>();
  return std::optional<DataState>(mark->after);
}

Result<std::optional<NewestEntry>> readNewestEntry(const ReadAt& read, uint64_t size) {
  if (size == 0) return std::optional<NewestEntry>();
  std::string header;
  Status s = readSome(read, header, 0, kHistoryHeaderSize);
  if (!s.ok()) return s;
  // Only the fixed text is compared, so a header cut inside its number passes as well.
  if (size < kHistoryHeaderSize) {
    // A history being made, cut before its header was whole.
    if (std::string_view(kHistoryHeader).starts_with(header.substr(0, kHistoryHeader.size())))
      return std::optional<NewestEntry>(NewestEntry{0, 0, {}, false, false, false});
    return notOurs();
  }
  if (isEarlierHistoryHeader(header)) return earlierVersion();
  if (!decodeHistoryHeader(header)) return notOurs();
  if (size == kHistoryHeaderSize) return std::optional<NewestEntry>();

  // The quick way: a mark at the end, after a whole entry's tail.
  uint64_t end = size;
  std::optional<Mark> mark;
  std::string bytes;
  if (size - kHistoryHeaderSize >= kMarkSize + kSmallestEntry) {
    s = readSome(read, bytes, size - kMarkSize, kMarkSize);
    if (!s.ok()) return s;
    mark = parseMark(bytes);
    if (mark) end = size - kMarkSize;
  }
  // Bytes that form no entry give nothing instead of a failure, so the next way can be tried; a
  // failed read is still returned.
  auto entryEndingAt = [&](uint64_t e) -> Result<std::optional<NewestEntry>> {
    if (e - kHistoryHeaderSize < kSmallestEntry) return std::optional<NewestEntry>();
    std::string tail;
    Status t = readSome(read, tail, e - 20, 20);
    if (!t.ok()) return t;
    if (tail.substr(16) != kEntryTailMagic) return std::optional<NewestEntry>();
    const uint64_t length = getNumber(tail.data() + 8);
    if (length > e - kHistoryHeaderSize || length < kSmallestEntry) return std::optional<NewestEntry>();
    const uint64_t start = e - length;
    std::string frame;
    t = readSome(read, frame, start, kFrameSize + 4);
    if (!t.ok()) return t;
    if (frameLength(frame) != length) return std::optional<NewestEntry>();
    const uint64_t headLength = getNumber(frame.data() + kFrameSize, 4);
    // The head has to leave room for the frame and the end within the entry's length.
    if (headLength < kSmallestHead || headLength > length - kFrameSize - kEntryEndSize)
      return std::optional<NewestEntry>();
    std::string head;
    t = readSome(read, head, start + kFrameSize, static_cast<size_t>(headLength));
    if (!t.ok()) return t;
    NewestEntry newest{start, e, {}, false, true, true};
    if (!parseHead(head, newest.head)) return std::optional<NewestEntry>();
    // The states, as the end holds them (checked with the entry when it
    // has no mark).
    std::string endBytes;
    t = readSome(read, endBytes, e - kEntryEndSize, kEntryEndSize);
    if (!t.ok()) return t;
    if (endBytes.size() != kEntryEndSize || endBytes[0] != 'E') return std::optional<NewestEntry>();
    newest.head.before = getState(endBytes.data() + 9);
    newest.head.after = getState(endBytes.data() + 9 + kStateSize);
    return std::optional<NewestEntry>(std::move(newest));
  };
  // With a mark the entry's content is not summed, so the cost does not grow with the entry. A
  // mark of another number does not count, and the slower ways below decide.
  if (mark) {
    Result<std::optional<NewestEntry>> newest = entryEndingAt(end);
    if (!newest.ok()) return newest.status();
    if (newest->has_value() && (*newest)->head.number == mark->number) {
      (*newest)->marked = true;
      (*newest)->lastNumber = mark->number;
      (*newest)->head.after = mark->after;
      return newest;
    }
  }
  // No mark: the entry's every byte must check, since its change is decided
  // from what it says.
  Result<std::optional<NewestEntry>> newest = entryEndingAt(size);
  if (!newest.ok()) return newest.status();
  if (newest->has_value()) {
    NewestEntry& n = **newest;
    HistoryReader reader(read, size);
    // The reader is set down at the entry without start, as checkEntry needs just the position.
    reader.pos_ = n.start;
    Result<bool> whole = reader.checkEntry(size - n.start);
    if (!whole.ok()) return whole.status();
    if (*whole) {
      n.lastNumber = n.head.number;
      return newest;
    }
  }
  // A tail that is no whole entry: where the whole ones end, read forward
  // (stepping over damaged ones), and the head of what follows, if whole.
  HistoryReader reader(read, size);
  s = reader.start();
  if (!s.ok()) return s;
  // Without one whole entry, the tail begins right after the header.
  uint64_t wholeEnd = kHistoryHeaderSize;
  for (;;) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    if (!head.ok()) return head.status();
    if (!head->has_value()) break;
    // The items are read to their end so that the position comes to lie after the entry and its
    // mark.
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) return item.status();
      if (!item->has_value()) break;
    }
    wholeEnd = reader.position();
  }
  // A damaged entry after the last whole one is damage, not a cut tail,
  // when its frame says it ends where the file does.
  NewestEntry cut{wholeEnd, size, {}, false, false, false};
  if (wholeEnd < size) {
    std::string frame;
    s = readSome(read, frame, wholeEnd, kFrameSize + 4);
    if (!s.ok()) return s;
    cut.framed = frameLength(frame) == size - wholeEnd;
    if (frame.size() == kFrameSize + 4 && frame.substr(0, 4) == kEntryMagic) {
      const uint64_t headLength = getNumber(frame.data() + kFrameSize, 4);
      std::string head;
      if (headLength >= kSmallestHead && headLength <= kLargestHead && size - wholeEnd - kFrameSize >= headLength) {
        s = readSome(read, head, wholeEnd + kFrameSize, static_cast<size_t>(headLength));
        if (!s.ok()) return s;
        // A refused head may be half filled in, so it is replaced by an empty one.
        if (!parseHead(head, cut.head)) cut.head = ChangeHead();
      }
    }
  }
  // With change 7 the last one the reader saw and a cut head that says 8, the last number is 8.
  cut.lastNumber = std::max(reader.lastNumber_, cut.head.number);
  return std::optional<NewestEntry>(std::move(cut));
}

}  // namespace quorvan
