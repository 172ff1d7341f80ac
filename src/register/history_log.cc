#include "register/history_log.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "register/data_file.h"
#include "register/file_names.h"
#include "register/register_replacement.h"

namespace quorvan {

namespace {

// Entries of a change made in place or appended hold few records; the items
// of a larger one are not needed to settle it.
constexpr uint64_t kItemsToSettle = 4096;

constexpr size_t kGather = 512 * 1024;

RecordAt recordsOf(const OpenRegister& reg) {
  return [&reg](uint64_t number) -> Result<std::optional<studentRecord>> {
    if (!reg.file.isOpen() || number == 0) return std::optional<studentRecord>();
    studentRecord r{};
    size_t got = 0;
    Status s = reg.file.readFull(&r, kRecordSize, (number - 1) * kRecordSize, got);
    if (!s.ok()) return s;
    if (got < kRecordSize) return std::optional<studentRecord>();
    return std::optional<studentRecord>(r);
  };
}

// The newest entry's head and (for a small one) its items.
struct Newest {
  uint64_t start = 0;
  ChangeHead head;
  std::vector<ChangeItem> items;
};

Result<std::optional<Newest>> readNewest(const File& file, uint64_t size, bool withItems) {
  const ReadAt read = readerOf(file);
  Result<std::optional<uint64_t>> start = lastEntryStart(read, size);
  if (!start.ok()) return start.status();
  if (!start->has_value()) return std::optional<Newest>();
  HistoryReader reader(read, size);
  reader.seek(**start);
  Result<std::optional<ChangeHead>> head = reader.nextHead();
  if (!head.ok()) return head.status();
  if (!head->has_value()) return std::optional<Newest>();
  Newest newest{**start, **head, {}};
  if (withItems && newest.head.applied != Applied::kReplaced) {
    for (uint64_t n = 0;; ++n) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) return item.status();
      if (!item->has_value()) break;
      if (n < kItemsToSettle) newest.items.push_back(**item);
    }
  }
  // A large entry's items are not read: its end says what became of data.txt.
  Result<DataIdentity> after = lastEntryAfter(read, size);
  if (!after.ok()) return after.status();
  newest.head.after = *after;
  return std::optional<Newest>(std::move(newest));
}

Status cutTo(const File& file, uint64_t length) {
  Status s = file.truncate(length);
  if (s.ok()) s = file.sync();
  return s;
}

}  // namespace

DataIdentity identityOf(const OpenRegister& reg) {
  if (!reg.file.isOpen()) return {};
  return {true, reg.info.device, reg.info.inode, reg.info.size};
}

ChangeHead newChangeHead(const OpenRegister& reg, Operation op, Applied applied, std::string_view user) {
  ChangeHead head;
  head.op = op;
  head.applied = applied;
  head.user = std::string(user);
  head.time = static_cast<int64_t>(reg.fileSystem().clock().utcSeconds());
  head.before = identityOf(reg);
  return head;
}

ReadAt readerOf(const File& file) {
  return [&file](char* buf, size_t n, uint64_t offset, size_t& got) { return file.readFull(buf, n, offset, got); };
}

std::string HistorySettlement::description() const {
  const std::string named = "change " + std::to_string(change);
  switch (found) {
    case Found::kNothing:
      return "";
    case Found::kCutTail:
      return "the start of an entry that a cut left at the end of history.txt was removed";
    case Found::kDropped:
      return named + " never reached data.txt; it was removed from history.txt";
    case Found::kUnknown:
      return "data.txt is not as " + named + " of history.txt left it, nor as it was before it";
    case Found::kPending:
      return named + " never reached data.txt, but history.txt could not be written to remove it";
  }
  return "";
}

Result<HistorySettlement> settleHistory(const OpenRegister& reg, bool mayWrite) {
  FileSystem& fs = reg.fileSystem();
  HistorySettlement result;
  Result<File> file = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.ok()) {
    if (file.status().isNotFound()) return result;
    return Status(file.status()).about(kHistoryFile);
  }
  Result<FileInfo> info = file->stat();
  if (!info.ok()) return info.status();
  if (info->type != FileType::kRegular)
    return Status::Failure("read history.txt", "history.txt is not a regular file");

  uint64_t cutAt = 0;
  Result<std::optional<Newest>> newest = info->size < kHistoryHeaderSize
                                             ? Result<std::optional<Newest>>(std::optional<Newest>())
                                             : readNewest(*file, info->size, true);
  if (info->size > 0 && info->size < kHistoryHeaderSize) {
    // A history being made was cut before its header was whole.
    result.found = HistorySettlement::Found::kCutTail;
  } else if (!newest.ok()) {
    if (newest.status().code() != EILSEQ) return newest.status();
    // The start of an entry, cut off: its change was never begun.
    Result<uint64_t> whole = wholeEntriesEnd(readerOf(*file), info->size);
    if (!whole.ok()) return whole.status();
    cutAt = *whole;
    result.found = HistorySettlement::Found::kCutTail;
  } else {
    result.settledLength = info->size;
    if (!newest->has_value()) return result;
    const Newest& n = **newest;
    result.change = n.head.number;
    Result<ChangeFate> fate = fateOfChange(n.head, n.items, identityOf(reg), recordsOf(reg));
    if (!fate.ok()) return fate.status();
    if (*fate == ChangeFate::kMade) return result;
    if (*fate == ChangeFate::kUnknown) {
      result.found = HistorySettlement::Found::kUnknown;
      return result;
    }
    cutAt = n.start;
    result.found = HistorySettlement::Found::kDropped;
  }
  auto pending = [&](std::string reason) {
    result.found = HistorySettlement::Found::kPending;
    result.settledLength = cutAt;
    result.pendingReason = std::move(reason);
    return result;
  };
  if (!mayWrite) return pending("");
  Result<File> writable = openFile(fs, kHistoryFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!writable.ok()) return pending(Status(writable.status()).about(kHistoryFile).reason());
  Status s = cutTo(*writable, cutAt);
  if (!s.ok()) return pending(Status(std::move(s)).about(kHistoryFile).reason());
  result.settledLength = cutAt;
  return result;
}

ChangeRecording::ChangeRecording(const OpenRegister& reg) : reg_(reg), fs_(reg.fileSystem()) {}

ChangeRecording::~ChangeRecording() {
  if (open_) abandon();
}

Status ChangeRecording::begin(ChangeHead head) {
  Result<HistorySettlement> settled = settleHistory(reg_, true);
  if (!settled.ok()) return settled.status();
  // An entry left behind would stay before the new one for good.
  if (settled->found == HistorySettlement::Found::kPending)
    return Status::Failure("write history.txt", settled->pendingReason);
  // A newest change that data.txt does not match (kUnknown) stays: check
  // reports it, and the history goes on after it.
  Result<File> file = openFile(fs_, kHistoryFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK);
  if (!file.ok() && file.status().isNotFound()) {
    file = openFile(fs_, kHistoryFile, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CREAT | O_EXCL, kHistoryMode);
    created_ = file.ok();
  }
  if (!file.ok()) return Status(file.status()).about(kHistoryFile);
  file_ = std::move(*file);
  Result<FileInfo> info = file_.stat();
  if (!info.ok()) return info.status();
  if (info->type != FileType::kRegular)
    return Status::Failure("write history.txt", "history.txt is not a regular file");

  uint64_t next = 1;
  std::string header;
  if (info->size < kHistoryHeaderSize) {
    // New, or made by a cut before its header was whole: written afresh,
    // with the entry.
    header = encodeHistoryHeader(1);
    if (info->size > 0) {
      Status s = file_.truncate(0);
      if (!s.ok()) return Status(std::move(s)).about(kHistoryFile);
    }
    end_ = 0;
  } else {
    Result<std::optional<Newest>> newest = readNewest(file_, info->size, false);
    if (!newest.ok()) return newest.status();
    if (newest->has_value()) {
      next = (*newest)->head.number + 1;
    } else {
      std::string bytes(kHistoryHeaderSize, '\0');
      size_t got = 0;
      Status s = file_.readFull(bytes.data(), bytes.size(), 0, got);
      if (!s.ok()) return s;
      std::optional<uint64_t> n = decodeHistoryHeader(bytes);
      if (!n) return Status::Failure("read history.txt", "history.txt is not a history", EILSEQ);
      next = *n;
    }
    end_ = info->size;
  }
  start_ = end_;
  head.number = next;
  head_ = head;
  // Nothing is written before commit() unless the entry grows large: the
  // change's own files go first, and a small entry costs one write.
  header_ = header;
  buf_ = header + encoder_.begin(head_);
  open_ = true;
  return Status::Ok();
}

void ChangeRecording::setBackup(std::string name) {
  if (end_ != start_ || encoder_.items() != 0) failedPrecondition("a backup named after the entry's records");
  head_.backup = std::move(name);
  buf_ = header_ + encoder_.begin(head_);
}

Status ChangeRecording::flush() {
  if (buf_.empty()) return Status::Ok();
  Status s = file_.writeAll(buf_.data(), buf_.size(), end_);
  if (!s.ok()) return Status(std::move(s)).about(kHistoryFile);
  end_ += buf_.size();
  buf_.clear();
  return Status::Ok();
}

Status ChangeRecording::add(const ChangeItem& item) {
  encoder_.item(item, buf_);
  return buf_.size() >= kGather ? flush() : Status::Ok();
}

Status ChangeRecording::commit(const DataIdentity& after) {
  buf_ += encoder_.end(after);
  Status s = flush();
  if (s.ok()) s = file_.sync().about(kHistoryFile);
  // A new history's name must be on the disk before data.txt changes.
  if (s.ok() && created_) s = syncFolder(fs_);
  return s;
}

void ChangeRecording::abandon() {
  if (!open_) return;
  open_ = false;
  buf_.clear();
  // If this fails, the entry stays behind a data.txt it does not match, and
  // the next settling removes it.
  if (created_) {
    if (fs_.remove(kHistoryFile).ok()) return;
  }
  cutTo(file_, start_);
}

Result<HistorySnapshot> openHistory(FileSystem& fs) {
  Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
  if (!reg.ok()) return reg.status();
  Result<HistorySettlement> settled = settleHistory(*reg, true);
  if (!settled.ok()) return settled.status();
  HistorySnapshot snapshot;
  snapshot.settlement = *settled;
  Result<File> file = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.ok()) {
    if (file.status().isNotFound()) return snapshot;
    return Status(file.status()).about(kHistoryFile);
  }
  snapshot.file = std::move(*file);
  snapshot.length = settled->settledLength;
  if (settled->found != HistorySettlement::Found::kPending) {
    Result<FileInfo> info = snapshot.file.stat();
    if (!info.ok()) return info.status();
    snapshot.length = info->size;
  }
  return snapshot;
}

ForgetOutcome forgetHistoryBefore(FileSystem& fs, int64_t time) {
  ForgetOutcome result;
  auto notDone = [&](Status s) {
    result.outcome = Outcome::NotDone(std::move(s));
    result.forgotten = result.kept = 0;
    return result;
  };
  Result<OpenRegister> reg = openRegister(fs, O_RDONLY, false);
  if (!reg.ok()) return notDone(reg.status());
  Result<HistorySettlement> settled = settleHistory(*reg, true);
  if (!settled.ok()) return notDone(settled.status());
  if (settled->found == HistorySettlement::Found::kPending)
    return notDone(Status::Failure("write history.txt", settled->pendingReason));
  Result<File> file = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.ok()) {
    if (file.status().isNotFound()) return result;
    return notDone(Status(file.status()).about(kHistoryFile));
  }
  Result<FileInfo> info = file->stat();
  if (!info.ok()) return notDone(info.status());

  // The entries to keep, as byte ranges of the file.
  HistoryReader reader(readerOf(*file), info->size);
  Status s = reader.start();
  if (!s.ok()) return notDone(s);
  uint64_t next = reader.nextNumberWhenEmpty();
  std::vector<std::pair<uint64_t, uint64_t>> keep;
  for (;;) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    if (!head.ok()) return notDone(head.status());
    if (!head->has_value()) break;
    const uint64_t start = reader.entryStart();
    const bool kept = (*head)->time >= time;
    next = (*head)->number + 1;
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) return notDone(item.status());
      if (!item->has_value()) break;
    }
    if (kept) {
      if (!keep.empty() && keep.back().second == start) keep.back().second = reader.position();
      else keep.emplace_back(start, reader.position());
      ++result.kept;
    } else {
      ++result.forgotten;
    }
  }
  if (result.forgotten == 0) return result;

  HistoryReplacement replacement(*reg);
  s = replacement.create(kHistoryMode, &*info);
  const std::string header = encodeHistoryHeader(next);
  if (s.ok()) s = replacement.append(header.data(), header.size());
  for (const auto& [from, to] : keep) {
    if (!s.ok()) break;
    s = replacement.appendCopy(*file, from, to - from);
  }
  if (!s.ok()) return notDone(s);
  result.outcome = replacement.commit();
  if (!result.outcome.made()) result.forgotten = result.kept = 0;
  return result;
}

}  // namespace quorvan
