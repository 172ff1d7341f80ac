#include "register/history_log.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "register/data_file.h"
#include "register/file_names.h"
#include "register/register_replacement.h"

namespace quorvan {

namespace {

constexpr size_t kGather = 512 * 1024;

Status cutTo(const File& file, uint64_t length) {
  Status s = file.truncate(length);
  if (s.ok()) s = file.sync();
  return s;
}

// The items of the entry that starts at `start`, read again for each visit.
EachItem itemsAt(const ReadAt& read, uint64_t size, uint64_t start) {
  return [read, size, start](const std::function<Status(const ChangeItem&)>& visit) -> Status {
    HistoryReader reader(read, size);
    Status s = reader.start();
    if (!s.ok()) return s;
    reader.seekEntry(start);
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    if (!head.ok()) return head.status();
    if (!head->has_value()) return Status::Ok();
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      if (!item.ok()) return item.status();
      if (!item->has_value()) return Status::Ok();
      s = visit(**item);
      if (!s.ok()) return s;
    }
  };
}

// Opens history.txt for reading; not open when there is none.
Result<File> openForReading(FileSystem& fs) {
  Result<File> file = openFile(fs, kHistoryFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file.ok()) {
    if (file.status().isNotFound()) return File();
    return Status(file.status()).about(kHistoryFile);
  }
  Result<FileInfo> info = file->stat();
  if (!info.ok()) return info.status();
  if (info->type != FileType::kRegular)
    return Status::Failure(ErrorKind::kNotOurs, "read history.txt",
                           "history.txt is not a regular file; move it out of the register's folder");
  return file;
}

// Whether the history ends in a mark that data.txt, by its size, agrees with:
// the newest change is made, and nothing more need be read.
Result<bool> markedAsIs(const OpenRegister& reg, const ReadAt& read, uint64_t size) {
  Result<std::optional<DataState>> mark = trailingMark(read, size);
  if (!mark.ok()) return mark.status();
  if (!mark->has_value()) return false;
  const DataNow now = dataNow(reg);
  return now.exists == (*mark)->exists && now.size == (*mark)->size;
}

// What the newest entry comes to, read only. `newest` is from readNewestEntry.
Result<HistorySettlement> judge(const OpenRegister& reg, const ReadAt& read, uint64_t size,
                                const NewestEntry& newest) {
  using Found = HistorySettlement::Found;
  HistorySettlement result;
  result.settledLength = size;
  result.change = newest.head.number;
  const DataNow now = dataNow(reg);
  // A mark is taken at its word while data.txt is of the size it says (a
  // mark written after a sync that failed may reach the disk all the same):
  // otherwise the content decides.
  if (newest.marked && now.exists == newest.head.after.exists && now.size == newest.head.after.size)
    return result;
  if (!newest.whole) {
    // A cut tail whose head is lost holds nothing that reached data.txt: its
    // entry was never synced whole, and data.txt changes only after that.
    if (newest.head.number == 0) {
      result.found = newest.framed ? Found::kDamaged : Found::kCutTail;
      if (!newest.framed) result.settledLength = newest.start;
      return result;
    }
    // Its head tells what data.txt held before it: only that proves it.
    if (newest.head.applied == Applied::kInPlace) {
      result.found = newest.framed ? Found::kDamaged : Found::kUnknown;
      return result;
    }
    const EachItem none = [](const std::function<Status(const ChangeItem&)>&) { return Status::Ok(); };
    Result<ChangeFate> fate = fateOfChange(newest.head, none, now);
    if (!fate.ok()) return fate.status();
    if (*fate == ChangeFate::kNotMade) {
      result.found = newest.framed ? Found::kDropped : Found::kCutTail;
      result.settledLength = newest.start;
    } else {
      result.found = newest.framed ? Found::kDamaged : Found::kUnknown;
    }
    return result;
  }
  const EachItem items = itemsAt(read, size, newest.start);
  Result<ChangeFate> fate = fateOfChange(newest.head, items, now);
  if (!fate.ok()) return fate.status();
  switch (*fate) {
    case ChangeFate::kMade:
      return result;
    case ChangeFate::kNotMade:
      result.found = Found::kDropped;
      result.settledLength = newest.start;
      return result;
    case ChangeFate::kUnknown:
      result.found = Found::kUnknown;
      return result;
    case ChangeFate::kMixed:
      break;
  }
  result.found = Found::kTakenBack;
  result.settledLength = newest.start;
  if (newest.head.applied == Applied::kInPlace) {
    Status s = items([&](const ChangeItem& item) {
      result.torn.push_back({item.number, item.before});
      return Status::Ok();
    });
    if (!s.ok()) return s;
  }
  return result;
}

// Takes back a change made in part: torn records get their old images, an
// append is cut back. Through a descriptor of its own, opened only now: a
// register that cannot be written can still be read.
Status takeBack(const OpenRegister& reg, const ChangeHead& head, const std::vector<TornRecord>& torn) {
  FileSystem& fs = reg.fileSystem();
  Result<File> data = openFile(fs, kDataFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!data.ok()) return data.status();
  Result<FileInfo> opened = data->stat();
  if (!opened.ok()) return opened.status();
  if (opened->device != reg.info.device || opened->inode != reg.info.inode)
    return Status::Failure(ErrorKind::kConflict, "settle history.txt", "data.txt was replaced meanwhile");
  Status s = Status::Ok();
  if (head.applied == Applied::kAppended) {
    s = data->truncate(appendStart(head));
  } else {
    for (const TornRecord& r : torn) {
      if (!s.ok()) break;
      s = data->writeAll(&r.before, kRecordSize, (r.number - 1) * kRecordSize);
    }
  }
  if (s.ok()) s = data->sync();
  return s;
}

}  // namespace

DataNow dataNow(const OpenRegister& reg) {
  DataNow now;
  now.exists = reg.file.isOpen();
  now.size = now.exists ? reg.info.size : 0;
  const File* file = &reg.file;
  now.read = [file](char* buf, size_t n, uint64_t offset, size_t& got) { return file->readFull(buf, n, offset, got); };
  return now;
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
      return written ? "the start of an entry that a cut left at the end of history.txt was removed"
                     : "history.txt ends in the start of an entry that a cut left; the next change removes it";
    case Found::kDropped:
      return written ? named + " never reached data.txt; it was removed from history.txt"
                     : named + " never reached data.txt; the next change removes it from history.txt";
    case Found::kTakenBack:
      if (written) return named + " reached data.txt only in part; it was taken back";
      if (!torn.empty())
        return named + " left record " + std::to_string(torn.front().number) +
               " torn; it is shown as it was before, and the next change puts it back";
      return named + " reached data.txt only in part; the next change takes it back";
    case Found::kUnknown:
      return "data.txt is not as " + named + " of history.txt left it, nor as it was before it";
    case Found::kPending:
      return named + " left record " + std::to_string(torn.empty() ? 0 : torn.front().number) +
             " torn, and its old image could not be put back (" + reason +
             "); nothing is written to the register until it is";
    case Found::kDamaged:
      return "history.txt: the newest entry (" + (change ? named : std::string("its change unknown")) +
             ") is damaged, and data.txt is not provably as it was before it";
  }
  return "";
}

Result<HistorySettlement> inspectHistory(const OpenRegister& reg) {
  HistorySettlement result;
  Result<File> file = openForReading(reg.fileSystem());
  if (!file.ok()) return file.status();
  if (!file->isOpen()) return result;
  Result<FileInfo> info = file->stat();
  if (!info.ok()) return info.status();
  const ReadAt read = readerOf(*file);
  result.settledLength = info->size;
  Result<bool> done = markedAsIs(reg, read, info->size);
  if (!done.ok()) return done.status();
  if (*done) return result;
  Result<std::optional<NewestEntry>> newest = readNewestEntry(read, info->size);
  if (!newest.ok()) return newest.status();
  if (!newest->has_value()) return result;
  return judge(reg, read, info->size, **newest);
}

namespace {

Result<HistorySettlement> settleNewest(const OpenRegister& reg);

}  // namespace

Result<HistorySettlement> settleHistory(const OpenRegister& reg) {
  Result<HistorySettlement> settled = settleNewest(reg);
  // A cut tail removed (the start of an entry, or of a mark) leaves an entry
  // that is now the newest, to settle in turn.
  if (settled.ok() && settled->written && settled->found == HistorySettlement::Found::kCutTail) {
    Result<HistorySettlement> next = settleNewest(reg);
    if (!next.ok() || next->found != HistorySettlement::Found::kNothing) return next;
  }
  return settled;
}

namespace {

Result<HistorySettlement> settleNewest(const OpenRegister& reg) {
  using Found = HistorySettlement::Found;
  FileSystem& fs = reg.fileSystem();
  Result<File> file = openForReading(fs);
  if (!file.ok()) return file.status();
  HistorySettlement result;
  if (!file->isOpen()) return result;
  Result<FileInfo> info = file->stat();
  if (!info.ok()) return info.status();
  const ReadAt read = readerOf(*file);
  result.settledLength = info->size;
  if (Result<bool> done = markedAsIs(reg, read, info->size); !done.ok() || *done) {
    if (!done.ok()) return done.status();
    return result;
  }
  Result<std::optional<NewestEntry>> newest = readNewestEntry(read, info->size);
  if (!newest.ok()) return newest.status();
  if (!newest->has_value()) return result;
  Result<HistorySettlement> judged = judge(reg, read, info->size, **newest);
  if (!judged.ok()) return judged.status();
  result = *judged;
  const bool cut = result.settledLength < info->size;
  const bool toMark = result.found == Found::kNothing && !(*newest)->marked;
  if (!cut && !toMark) return result;

  Result<File> writable = openFile(fs, kHistoryFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!writable.ok()) return Status(writable.status()).about(kHistoryFile);
  if (toMark) {
    // Made, but its mark was lost (or never written): written now, so the
    // next settling need not look at data.txt again.
    const std::string mark = encodeMark((*newest)->head.number, (*newest)->head.after);
    Status s = writable->writeAll(mark.data(), mark.size(), info->size);
    if (!s.ok()) return Status(std::move(s)).about(kHistoryFile);
    return result;
  }
  if (result.found == Found::kTakenBack) {
    Status s = takeBack(reg, (*newest)->head, result.torn);
    if (!s.ok()) {
      if (result.torn.empty()) return s;
      result.found = Found::kPending;
      result.reason = s.reason();
      result.settledLength = info->size;
      return result;
    }
  }
  Status s = cutTo(*writable, result.settledLength);
  if (!s.ok()) return Status(std::move(s)).about(kHistoryFile);
  result.written = true;
  result.torn.clear();
  return result;
}

}  // namespace

Status checkHistoryTakesChanges(FileSystem& fs) {
  Result<File> file = openForReading(fs);
  if (!file.ok()) return file.status();
  if (!file->isOpen()) return Status::Ok();
  Result<FileInfo> info = file->stat();
  if (!info.ok()) return info.status();
  // The header alone tells: the newest entry is settled by the change itself,
  // and a history of the earlier version converted by it.
  const uint64_t size = info->size < kHistoryHeaderSize ? info->size : kHistoryHeaderSize;
  std::string header(size, '\0');
  size_t got = 0;
  Status read = file->readFull(header.data(), header.size(), 0, got);
  if (!read.ok()) return read;
  if (isEarlierHistoryHeader(header)) return Status::Ok();
  Result<std::optional<NewestEntry>> newest = readNewestEntry(readerOf(*file), size);
  return newest.status();
}

ChangeRecording::ChangeRecording(const OpenRegister& reg) : fs_(reg.fileSystem()) {}

ChangeRecording::~ChangeRecording() {
  if (open_) abandon();
}

Status ChangeRecording::begin(ChangeHead head) {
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
    return Status::Failure(ErrorKind::kNotOurs, "write history.txt",
                           "history.txt is not a regular file; move it out of the register's folder");

  uint64_t next = 1;
  std::string header;
  Result<std::optional<NewestEntry>> newest = readNewestEntry(readerOf(file_), info->size);
  if (!newest.ok()) return newest.status();
  if (info->size < kHistoryHeaderSize) {
    // New, or made by a cut before its header was whole (readNewestEntry
    // refuses any other short file): written afresh, with the entry.
    header = encodeHistoryHeader(1);
    if (info->size > 0) {
      Status s = file_.truncate(0);
      if (!s.ok()) return Status(std::move(s)).about(kHistoryFile);
    }
    end_ = 0;
  } else {
    std::string bytes(kHistoryHeaderSize, '\0');
    size_t got = 0;
    Status s = file_.readFull(bytes.data(), bytes.size(), 0, got);
    if (!s.ok()) return s;
    std::optional<uint64_t> n = decodeHistoryHeader(bytes);
    if (n) next = *n;
    if (newest->has_value()) next = std::max(next, (*newest)->lastNumber + 1);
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

void ChangeRecording::setBackup(std::string name, uint64_t size, uint64_t sum) {
  if (end_ != start_ || encoder_.items() != 0) failedPrecondition("a backup named after the entry's records");
  head_.backup = std::move(name);
  head_.backupSize = size;
  head_.backupSum = sum;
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

Status ChangeRecording::commit(const DataState& after) {
  head_.after = after;
  buf_ += encoder_.end(head_.before, after);
  const std::string frame = encoder_.frame();
  Status s = Status::Ok();
  if (end_ == start_) {
    // Still all here: the frame goes out with the rest, in one write.
    buf_.replace(header_.size(), frame.size(), frame);
    s = flush();
  } else {
    s = flush();
    if (s.ok()) s = file_.writeAll(frame.data(), frame.size(), start_ + header_.size()).about(kHistoryFile);
  }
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
  // the next settling removes it. A history made for the entry is cut first:
  // its removal is not durable until the folder is synced, and a cut may
  // bring its name back with what was written.
  Status cut = file_.truncate(start_);
  if (cut.ok()) static_cast<void>(file_.sync());
  if (cut.ok() && created_) fs_.remove(kHistoryFile);
}

Status ChangeRecording::mark(const DataState& after, bool sync) {
  const std::string mark = encodeMark(head_.number, after);
  Status s = file_.writeAll(mark.data(), mark.size(), end_);
  if (s.ok()) end_ += mark.size();
  if (s.ok() && sync) s = file_.sync();
  // An unsynced mark that failed leaves the entry to the next settling; a
  // synced one that failed leaves it to the caller to abandon.
  if (s.ok() || !sync) open_ = false;
  return Status(std::move(s)).about(kHistoryFile);
}

Result<HistorySnapshot> openHistory(FileSystem& fs) {
  Result<OpenRegister> reg = openRegisterForReading(fs);
  if (!reg.ok()) return reg.status();
  HistorySnapshot snapshot;
  Result<File> file = openForReading(fs);
  if (!file.ok()) return file.status();
  if (!file->isOpen()) return snapshot;
  snapshot.file = std::move(*file);
  Result<FileInfo> info = snapshot.file.stat();
  if (!info.ok()) return info.status();
  const ReadAt read = readerOf(snapshot.file);
  Result<std::optional<NewestEntry>> newest = readNewestEntry(read, info->size);
  if (!newest.ok()) return newest.status();
  snapshot.length = info->size;
  if (!newest->has_value()) return snapshot;
  Result<HistorySettlement> judged = judge(*reg, read, info->size, **newest);
  if (!judged.ok()) return judged.status();
  snapshot.settlement = *judged;
  // An entry the next change removes is not shown.
  snapshot.length = judged->settledLength;
  return snapshot;
}

ForgetOutcome forgetHistoryBefore(FileSystem& fs, int64_t time) {
  ForgetOutcome result;
  auto notDone = [&](Status s) {
    result.outcome = Outcome::NotDone(std::move(s));
    result.forgotten = result.kept = 0;
    return result;
  };
  Result<OpenRegister> reg = openRegisterForReading(fs);
  if (!reg.ok()) return notDone(reg.status());
  Result<HistorySettlement> settled = settleHistory(*reg);
  if (!settled.ok()) return notDone(settled.status());
  if (settled->blocksWriting())
    return notDone(Status::Failure(ErrorKind::kConflict, "write history.txt", settled->description()));
  Result<File> file = openForReading(fs);
  if (!file.ok()) return notDone(file.status());
  if (!file->isOpen()) return result;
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
  // A damaged entry is never forgotten unseen: it stays for check to name.
  if (!reader.damaged().empty())
    return notDone(Status::Failure(ErrorKind::kDamaged, "forget",
                                   "history.txt: " + reader.damaged().front().name + " is damaged"));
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
