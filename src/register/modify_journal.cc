#include "register/modify_journal.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "register/data_file.h"
#include "register/file_names.h"

namespace quorvan {

namespace {

uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

void putLittleEndian(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t getLittleEndian(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

std::string_view bytesOf(const studentRecord& r) {
  return {reinterpret_cast<const char*>(&r), kRecordSize};
}

// A journal is read whole; one byte more tells a longer file from a journal.
constexpr size_t kReadLimit = kJournalSize + 1;

Status removeJournal(FileSystem& fs) {
  Status s = fs.remove(kScratchFile);
  if (!s.ok()) return s;
  return syncFolder(fs);
}

}  // namespace

std::string encodeJournal(const ModifyJournal& journal) {
  std::string out(kJournalHeader);
  putLittleEndian(out, journal.offset);
  out += bytesOf(journal.oldImage);
  out += bytesOf(journal.newImage);
  putLittleEndian(out, fnv1a(out));
  return out;
}

JournalState decodeJournal(std::string_view bytes, ModifyJournal& journal) {
  // The journal's one write may have reached the disk in part: what it left
  // starts as a journal does (or is empty) and is no journal of any length.
  const size_t head = bytes.size() < kJournalHeader.size() ? bytes.size() : kJournalHeader.size();
  if (bytes.substr(0, head) != kJournalHeader.substr(0, head)) return JournalState::kOther;
  if (bytes.size() != kJournalSize) {
    return bytes.size() < kJournalSize ? JournalState::kIncomplete : JournalState::kOther;
  }
  const size_t body = kJournalSize - 8;
  if (fnv1a(bytes.substr(0, body)) != getLittleEndian(bytes.data() + body)) return JournalState::kIncomplete;
  const char* p = bytes.data() + kJournalHeader.size();
  journal.offset = getLittleEndian(p);
  std::memcpy(&journal.oldImage, p + 8, kRecordSize);
  std::memcpy(&journal.newImage, p + 8 + kRecordSize, kRecordSize);
  return JournalState::kComplete;
}

std::string JournalRecovery::description() const {
  const std::string record = "record " + std::to_string(offset / kRecordSize + 1) + " (offset " +
                             std::to_string(offset) + ")";
  switch (found) {
    case Found::kNone:
      return "";
    case Found::kIncomplete:
      return "an incomplete modify journal was removed; data.txt had not been touched";
    case Found::kWhole:
      return "a pending modify journal for " + record + " was removed; the record was whole";
    case Found::kRestored:
      return "a pending modify journal for " + record + " put back its old image; the record was torn";
    case Found::kStale:
      return "a pending modify journal for " + record + " was removed; data.txt holds no record there";
  }
  return "";
}

Result<JournalRecovery> recoverModifyJournal(const OpenRegister& reg) {
  FileSystem& fs = reg.fileSystem();
  JournalRecovery result;
  // Whatever else stands at the name (a link, a folder, a pipe) is no
  // journal: it is left for a delete to deal with, without blocking on it.
  Result<File> temp = openFile(fs, kScratchFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!temp.ok()) {
    const int err = temp.status().code();
    if (err == ENOENT || err == ELOOP) return result;
    return temp.status();
  }
  Result<FileInfo> info = temp->stat();
  if (!info.ok()) return info.status();
  if (info->type != FileType::kRegular) return result;
  std::string bytes(kReadLimit, '\0');
  size_t got = 0;
  Status s = temp->readFull(bytes.data(), bytes.size(), 0, got);
  if (!s.ok()) return s;
  bytes.resize(got);
  temp->reset();

  ModifyJournal journal;
  switch (decodeJournal(bytes, journal)) {
    case JournalState::kOther:
      return result;
    case JournalState::kIncomplete:
      // A journal is synced before "data.txt" is touched: this one never was.
      s = removeJournal(fs);
      if (!s.ok()) return s;
      result.found = JournalRecovery::Found::kIncomplete;
      return result;
    case JournalState::kComplete:
      break;
  }
  result.offset = journal.offset;

  Result<File> data = openFile(fs, kDataFile, O_RDWR);
  if (!data.ok() && !data.status().isNotFound()) return data.status();
  studentRecord current{};
  got = 0;
  if (data.ok()) {
    s = data->readFull(&current, kRecordSize, journal.offset, got);
    if (!s.ok()) return s;
  }
  if (got < kRecordSize) {
    result.found = JournalRecovery::Found::kStale;
  } else if (std::memcmp(&current, &journal.oldImage, kRecordSize) == 0 ||
             std::memcmp(&current, &journal.newImage, kRecordSize) == 0) {
    result.found = JournalRecovery::Found::kWhole;
  } else {
    // Torn: the modify never reached its success text, so it is undone.
    s = data->writeAll(&journal.oldImage, kRecordSize, journal.offset);
    if (s.ok()) s = data->sync();
    if (!s.ok()) return s;
    result.found = JournalRecovery::Found::kRestored;
  }
  s = removeJournal(fs);
  if (!s.ok()) return s;
  return result;
}

Status writeModifyJournal(const OpenRegister& reg, const ModifyJournal& journal) {
  FileSystem& fs = reg.fileSystem();
  Status s = fs.remove(kScratchFile);
  if (!s.ok() && !s.isNotFound()) return s;
  // The journal holds two images of a record: only the owner may read it.
  Result<File> temp = openFile(fs, kScratchFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!temp.ok()) return temp.status();
  const std::string bytes = encodeJournal(journal);
  s = temp->writeAll(bytes.data(), bytes.size(), 0);
  if (s.ok()) s = temp->sync();
  temp->reset();
  // The journal's name must be on the disk too before "data.txt" is touched.
  if (s.ok()) s = syncFolder(fs);
  if (!s.ok()) fs.remove(kScratchFile);
  return s;
}

Status removeModifyJournal(const OpenRegister& reg) { return removeJournal(reg.fileSystem()); }

Status dropModifyJournal(const OpenRegister& reg) { return reg.fileSystem().remove(kScratchFile); }

}  // namespace quorvan
