#include "register/modify_journal.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "register/checksum.h"
#include "register/data_file.h"
#include "register/file_names.h"

namespace quorvan {

namespace {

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
  Status s = fs.remove(kJournalFile);
  if (!s.ok()) return s;
  return syncFolder(fs);
}

}  // namespace

std::string encodeJournal(const ModifyJournal& journal) {
  std::string out(kJournalHeader);
  putLittleEndian(out, journal.device);
  putLittleEndian(out, journal.inode);
  putLittleEndian(out, journal.size);
  putLittleEndian(out, journal.offset);
  out += bytesOf(journal.oldImage);
  out += bytesOf(journal.newImage);
  putLittleEndian(out, checksumOf(out));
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
  if (checksumOf(bytes.substr(0, body)) != getLittleEndian(bytes.data() + body)) return JournalState::kIncomplete;
  const char* p = bytes.data() + kJournalHeader.size();
  journal.device = getLittleEndian(p);
  journal.inode = getLittleEndian(p + 8);
  journal.size = getLittleEndian(p + 16);
  journal.offset = getLittleEndian(p + 24);
  std::memcpy(&journal.oldImage, p + 32, kRecordSize);
  std::memcpy(&journal.newImage, p + 32 + kRecordSize, kRecordSize);
  return JournalState::kComplete;
}

std::string JournalRecovery::description() const {
  const std::string record = "record " + std::to_string(offset / kRecordSize + 1) + " (offset " +
                             std::to_string(offset) + ")";
  switch (found) {
    case Found::kNone:
      return "";
    case Found::kIncomplete:
      return "journal.txt holds the start of a modify journal, which names no data.txt; it was left as it is";
    case Found::kWhole:
      return "a pending modify journal for " + record + " was removed; the record was whole";
    case Found::kRestored:
      return "a pending modify journal for " + record + " put back its old image; the record was torn";
    case Found::kStale:
      return "a pending modify journal for " + record + " was removed; data.txt holds no record there";
    case Found::kRefused:
      return "journal.txt was not applied: " + reason;
    case Found::kUnreadable:
      return "journal.txt could not be read (" + reason + "); it was left as it is";
    case Found::kPending:
      return "a pending modify journal for " + record + " could not put back its old image (" + reason +
             "); the record stays torn until it can";
  }
  return "";
}

namespace {

// Whether every byte of `current` is the same byte of `a` or of `b`.
bool tornBetween(const studentRecord& current, const studentRecord& a, const studentRecord& b) {
  const auto* c = reinterpret_cast<const unsigned char*>(&current);
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  for (size_t i = 0; i < kRecordSize; ++i)
    if (c[i] != x[i] && c[i] != y[i]) return false;
  return true;
}

// Writes the old image back through a descriptor of its own, opened only
// now: a register that cannot be written can still be read.
Status restoreOldImage(FileSystem& fs, const FileInfo& info, const ModifyJournal& journal) {
  Result<File> data = openFile(fs, kDataFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!data.ok()) return data.status();
  Result<FileInfo> opened = data->stat();
  if (!opened.ok()) return opened.status();
  if (opened->device != info.device || opened->inode != info.inode)
    return Status::Failure("restore", "data.txt was replaced meanwhile");
  Status s = data->writeAll(&journal.oldImage, kRecordSize, journal.offset);
  if (s.ok()) s = data->sync();
  return s;
}

}  // namespace

Result<JournalRecovery> recoverModifyJournal(const OpenRegister& reg) {
  FileSystem& fs = reg.fileSystem();
  const FileInfo& info = reg.info;
  JournalRecovery result;
  auto refused = [&](std::string why) {
    result.found = JournalRecovery::Found::kRefused;
    result.reason = std::move(why);
    return result;
  };
  auto unreadable = [&](const Status& why) {
    result.found = JournalRecovery::Found::kUnreadable;
    result.reason = why.reason();
    return result;
  };
  // Who owns it and who may write it are told by the name alone, so a file
  // planted by another user is refused without opening it.
  Result<FileInfo> named = fs.lstat(kJournalFile);
  if (!named.ok()) {
    if (named.status().isNotFound()) return result;
    return unreadable(named.status());
  }
  // Whatever else stands at the name (a link, a folder, a pipe) is no
  // journal, and is never opened.
  if (named->type != FileType::kRegular) return refused("it is not a regular file");
  // Only one who may write data.txt may have written its journal.
  if (named->owner != info.owner) return refused("it belongs to another user than data.txt");
  if ((named->mode & 022) != 0) return refused("its group or others may write it");
  Result<File> file = openFile(fs, kJournalFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!file.ok()) {
    if (file.status().isNotFound()) return result;
    return unreadable(file.status());
  }
  Result<FileInfo> journalInfo = file->stat();
  if (!journalInfo.ok()) return unreadable(journalInfo.status());
  if (journalInfo->device != named->device || journalInfo->inode != named->inode)
    return unreadable(Status::Failure("open journal.txt", "it was replaced while it was opened"));
  std::string bytes(kReadLimit, '\0');
  size_t got = 0;
  Status s = file->readFull(bytes.data(), bytes.size(), 0, got);
  if (!s.ok()) return unreadable(s);
  bytes.resize(got);
  file->reset();

  ModifyJournal journal;
  switch (decodeJournal(bytes, journal)) {
    case JournalState::kOther:
      return refused("it is not a modify journal of this version");
    case JournalState::kIncomplete:
      // It names no data.txt, so it is not known to be this one's.
      result.found = JournalRecovery::Found::kIncomplete;
      return result;
    case JournalState::kComplete:
      break;
  }
  result.offset = journal.offset;
  if (journal.device != info.device || journal.inode != info.inode)
    return refused("it was written for another data.txt");
  if (journal.offset % kRecordSize != 0)
    return refused("its offset " + std::to_string(journal.offset) + " is not the start of a record");
  if (journal.offset > journal.size || journal.size - journal.offset < kRecordSize)
    return refused("its offset " + std::to_string(journal.offset) + " lies outside the data.txt it was written for");

  studentRecord current{};
  got = 0;
  s = reg.file.readFull(&current, kRecordSize, journal.offset, got);
  if (!s.ok()) return s;
  if (got < kRecordSize) {
    result.found = JournalRecovery::Found::kStale;
  } else if (std::memcmp(&current, &journal.oldImage, kRecordSize) == 0 ||
             std::memcmp(&current, &journal.newImage, kRecordSize) == 0) {
    result.found = JournalRecovery::Found::kWhole;
  } else if (!tornBetween(current, journal.oldImage, journal.newImage)) {
    // Some other record stands there now: it is not this journal's to touch.
    return refused("record " + std::to_string(journal.offset / kRecordSize + 1) +
                   " is neither its old nor its new image, nor torn between them");
  } else {
    // Torn: the modify never reached its success text, so it is undone.
    s = restoreOldImage(fs, info, journal);
    if (!s.ok()) {
      result.found = JournalRecovery::Found::kPending;
      result.reason = s.reason();
      return result;
    }
    result.found = JournalRecovery::Found::kRestored;
  }
  // The record is settled. If the removal fails (a read-only folder), the
  // next access finds it settled again, and the next modify replaces it.
  removeJournal(fs);
  return result;
}

}  // namespace quorvan
