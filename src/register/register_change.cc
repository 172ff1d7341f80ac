#include "register/register_change.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "files/database_conf_name.h"
#include "register/earlier_history.h"
#include "register/file_names.h"
#include "register/modify_journal.h"

namespace quorvan {

namespace {

constexpr size_t kSumBlock = 1 << 20;

// The content sum of the first `size` bytes of `file`.
Result<uint64_t> sumOfFile(const File& file, uint64_t size) {
  ContentSum sum;
  auto buf = std::make_unique_for_overwrite<char[]>(kSumBlock);
  for (uint64_t at = 0; at < size;) {
    const size_t n = size - at < kSumBlock ? static_cast<size_t>(size - at) : kSumBlock;
    size_t got = 0;
    Status s = file.readFull(buf.get(), n, at, got);
    if (!s.ok()) return s;
    if (got < n) return Status::Failure(ErrorKind::kConflict, "read data.txt", "data.txt was cut short meanwhile");
    sum.add(buf.get(), n);
    at += n;
  }
  return sum.value();
}

// The record before offset `end` of `file`, as a state's run: what an append
// or a cut must leave as it was.
Result<DataState> stateEndingAt(const File& file, uint64_t size, uint64_t end) {
  DataState state{true, size, end >= kRecordSize ? end - kRecordSize : 0, end >= kRecordSize ? kRecordSize : 0, 0};
  ContentSum sum;
  if (state.length > 0) {
    studentRecord r{};
    size_t got = 0;
    Status s = file.readFull(&r, kRecordSize, state.at, got);
    if (!s.ok()) return s;
    if (got < kRecordSize) return Status::Failure(ErrorKind::kConflict, "read data.txt", "data.txt was cut short meanwhile");
    sum.add(reinterpret_cast<const char*>(&r), kRecordSize);
  }
  state.sum = sum.value();
  return state;
}

// An in-place change's state: the size, and the sum of its records' images.
DataState inPlaceState(uint64_t size, std::span<const ChangeItem> items, bool after) {
  ContentSum sum;
  for (const ChangeItem& item : items)
    sum.add(reinterpret_cast<const char*>(after ? &item.after : &item.before), kRecordSize);
  return {true, size, 0, 0, sum.value()};
}

Status refusedWhileTorn(const HistorySettlement& settled) {
  return Status::Failure(ErrorKind::kConflict, "settle history.txt", settled.description());
}

// Whether the folder says the register is kept in a database.
Result<bool> namesDatabase(FileSystem& fs) {
  Result<FileInfo> conf = fs.lstat(kDatabaseConfFile);
  if (conf.ok()) return true;
  if (conf.status().isNotFound()) return false;
  return Status(conf.status()).about(kDatabaseConfFile);
}

}  // namespace

Result<RegisterChange> RegisterChange::open(FileSystem& fs, RegisterUse use, std::string_view user, bool create,
                                            OpenStep* failedAt) {
  return openKept(fs, use, user, create, failedAt, Kept::kInFolder);
}

Result<RegisterChange> RegisterChange::openForMove(FileSystem& fs, std::string_view user) {
  return openKept(fs, RegisterUse::kReplace, user, false, nullptr, Kept::kMovingOut);
}

Result<RegisterChange> RegisterChange::openKept(FileSystem& fs, RegisterUse use, std::string_view user, bool create,
                                                OpenStep* failedAt, Kept kept) {
  if (failedAt) *failedAt = OpenStep::kRegister;
  if (use == RegisterUse::kRead) failedPrecondition("a change opened for reading");
  // A replacement never writes data.txt itself: it is opened for reading,
  // and the rename needs only the folder.
  const RegisterUse opening = use == RegisterUse::kReplace ? RegisterUse::kRead : use;
  Result<OpenRegister> reg = OpenRegister::open(fs, opening, create);
  if (!reg.ok()) return reg.status();
  // Under the lock: a program that chose this folder before a move into the
  // database never writes a data.txt the move has left.
  Result<bool> inDatabase = namesDatabase(fs);
  Status refusal = Status::Ok();
  if (!inDatabase.ok()) refusal = inDatabase.status();
  else if (*inDatabase && kept == Kept::kInFolder)
    refusal = Status::Failure(ErrorKind::kConflict, "open data.txt",
                              "the register is kept in the database database.conf names: start the program again");
  else if (!*inDatabase && kept == Kept::kMovingOut)
    refusal = Status::Failure(ErrorKind::kConflict, "read database.conf", "database.conf was moved meanwhile");
  if (!refusal.ok()) {
    if (reg->created) fs.remove(kDataFile);
    return refusal;
  }
  reg->use = use;
  RegisterChange change(std::make_unique<OpenRegister>(std::move(*reg)), std::string(user), use);
  const bool created = change.reg_->created;
  auto fail = [&](Status s) -> Result<RegisterChange> {
    if (failedAt) *failedAt = OpenStep::kLog;
    if (created) fs.remove(kDataFile);
    change.reg_->created = false;
    return s;
  };
  if (change.exists()) {
    // A journal.txt of the earlier format, written for this data.txt.
    Result<JournalRecovery> journal = recoverModifyJournal(*change.reg_);
    if (!journal.ok()) return fail(journal.status());
    if (journal->blocksWriting())
      return fail(Status::Failure(ErrorKind::kConflict, "settle journal.txt", journal->description()));
  }
  // A history of the earlier version is converted once, before anything is
  // settled or appended.
  if (Status converted = convertEarlierHistory(*change.reg_); !converted.ok()) return fail(converted);
  Result<HistorySettlement> settled = settleHistory(*change.reg_);
  if (!settled.ok()) return fail(settled.status());
  if (settled->blocksWriting()) return fail(refusedWhileTorn(*settled));
  change.settlement_ = *settled;
  // The settling may have cut data.txt back or rewritten records.
  if (settled->written && change.exists()) {
    Result<FileInfo> info = change.reg_->file.stat();
    if (!info.ok()) return fail(info.status());
    change.reg_->info = *info;
  }
  return change;
}

RegisterChange::~RegisterChange() {
  if (!reg_) return;
  if (appending_) abandonAppend();
  recording_.reset();
  replacement_.reset();
  // An empty register made for a change goes again if nothing came of it.
  if (reg_->created && !made_) reg_->fileSystem().remove(kDataFile);
}

ChangeHead RegisterChange::headFor(Operation op, Applied applied, uint64_t undoes) const {
  ChangeHead head;
  head.op = op;
  head.applied = applied;
  head.undoes = undoes;
  head.user = user_;
  head.time = static_cast<int64_t>(fileSystem().clock().utcSeconds());
  return head;
}

Result<uint64_t> RegisterChange::wholeSum() const {
  if (wholeSum_) return *wholeSum_;
  if (!exists()) return ContentSum().value();
  Result<uint64_t> sum = sumOfFile(reg_->file, reg_->info.size);
  if (sum.ok()) wholeSum_ = *sum;
  return sum;
}

Outcome RegisterChange::rewrite(Operation op, std::span<const ChangeItem> items, uint64_t undoes) {
  if (use_ != RegisterUse::kChangeInPlace || !exists()) failedPrecondition("a rewrite of a register not open for it");
  const File& file = reg_->file;
  const uint64_t size = reg_->info.size;
  bool changes = false;
  for (const ChangeItem& item : items) {
    if (item.kind != ItemKind::kChanged || item.number == 0 || item.number * kRecordSize > size)
      failedPrecondition("an item to rewrite outside data.txt");
    changes = changes || std::memcmp(&item.before, &item.after, kRecordSize) != 0;
  }
  // A change that changes no byte changes nothing, and is not a change.
  if (!changes) return Outcome::Done();

  // The entry holds both images, synced before a record is touched.
  ChangeRecording recording(*reg_);
  ChangeHead head = headFor(op, Applied::kInPlace, undoes);
  head.before = inPlaceState(size, items, false);
  const DataState after = inPlaceState(size, items, true);
  Status s = recording.begin(head);
  for (const ChangeItem& item : items)
    if (s.ok()) s = recording.add(item);
  if (s.ok()) s = recording.commit(after);
  if (!s.ok()) {
    recording.abandon();
    return Outcome::NotDone(s);
  }
  for (const ChangeItem& item : items) {
    if (!s.ok()) break;
    s = file.writeAll(&item.after, kRecordSize, (item.number - 1) * kRecordSize);
  }
  if (s.ok()) s = file.sync();
  if (!s.ok()) {
    // Put the old images back; while the entry stays, the next change
    // settles it from what data.txt holds.
    Status back = Status::Ok();
    for (const ChangeItem& item : items)
      if (back.ok()) back = file.writeAll(&item.before, kRecordSize, (item.number - 1) * kRecordSize);
    if (back.ok()) back = file.sync();
    if (back.ok()) {
      recording.abandon();
      return Outcome::NotDone(s);
    }
    recording.keep();
    return Outcome::NotDurable(s);
  }
  made_ = true;
  // The records are durable; the mark needs no sync of its own: a lost one
  // is made again by the next settling, from the records.
  static_cast<void>(recording.mark(after, false));
  return Outcome::Done();
}

Outcome RegisterChange::recordOnly(Operation op) {
  ChangeRecording recording(*reg_);
  ChangeHead head = headFor(op, Applied::kInPlace, 0);
  head.before = exists() ? inPlaceState(reg_->info.size, {}, false) : DataState{};
  Status s = recording.begin(head);
  if (s.ok()) s = recording.commit(head.before);
  if (!s.ok()) {
    recording.abandon();
    return Outcome::NotDone(s);
  }
  made_ = true;
  number_ = recording.number();
  static_cast<void>(recording.mark(head.before, false));
  return Outcome::Done();
}

Outcome RegisterChange::appendOne(Operation op, const studentRecord& image) {
  if (use_ != RegisterUse::kAppend) failedPrecondition("an append to a register not open for it");
  const File& file = reg_->file;
  // The record starts on a boundary. A damaged partial tail is cut off and
  // synced first: a record written half over it and half past it could be
  // torn by a power cut into one whole-sized record of mixed bytes, where a
  // record written past the end only ever leaves a shorter tail.
  const uint64_t size = reg_->info.size;
  const uint64_t at = size - size % kRecordSize;

  // The add is in the history before it is in data.txt.
  ChangeRecording recording(*reg_);
  ChangeHead head = headFor(op, Applied::kAppended, 0);
  Result<DataState> before = stateEndingAt(file, size, at);
  if (!before.ok()) return Outcome::NotDone(before.status());
  head.before = *before;
  head.before.exists = !reg_->created;
  const DataState after{true, at + kRecordSize, at, kRecordSize,
                        ContentSum::of({reinterpret_cast<const char*>(&image), kRecordSize})};
  Status s = recording.begin(head);
  if (s.ok()) s = recording.add({ItemKind::kInserted, at / kRecordSize + 1, {}, image});
  if (s.ok()) s = recording.commit(after);

  if (s.ok() && at != size) {
    s = file.truncate(at);
    if (s.ok()) s = file.sync();
  }
  if (s.ok()) s = file.writeAll(&image, kRecordSize, at);
  if (s.ok()) s = file.sync();
  // A new file's name is durable only once its folder is synced.
  if (s.ok() && reg_->created) s = syncFolder(fileSystem());
  if (s.ok()) {
    made_ = true;
    static_cast<void>(recording.mark(after, false));
    return Outcome::Done();
  }

  // Put the register back to its whole records, as they were, and the
  // history with it. A data.txt made here goes when this change goes; it is
  // emptied first, as its removal may not survive a cut.
  if (file.truncate(at).ok()) file.sync();
  recording.abandon();
  return Outcome::NotDone(s);
}

Status RegisterChange::beginAppend(Operation op) {
  if (use_ != RegisterUse::kAppend) failedPrecondition("an append to a register not open for it");
  const uint64_t size = reg_->info.size;
  appendAt_ = size - size % kRecordSize;
  recording_ = std::make_unique<ChangeRecording>(*reg_);
  ChangeHead head = headFor(op, Applied::kAppended, 0);
  Result<DataState> before = stateEndingAt(reg_->file, size, appendAt_);
  if (!before.ok()) return before.status();
  head.before = *before;
  head.before.exists = !reg_->created;
  // What is appended is known only at the end: the mark says it.
  Status s = recording_->begin(head);
  if (s.ok()) s = recording_->commit(DataState{});
  if (!s.ok()) {
    recording_->abandon();
    recording_.reset();
    return s;
  }
  appending_ = true;
  appended_ = 0;
  appendSum_ = ContentSum();
  // A damaged partial tail is cut off first, as for an add.
  if (appendAt_ != size) {
    s = reg_->file.truncate(appendAt_);
    if (s.ok()) s = reg_->file.sync();
  }
  return s;
}

Status RegisterChange::flushAppend() {
  if (appendBuf_.empty()) return Status::Ok();
  Status s = reg_->file.writeAll(appendBuf_.data(), appendBuf_.size(), appendAt_ + appended_);
  if (!s.ok()) return s;
  appended_ += appendBuf_.size();
  appendBuf_.clear();
  return Status::Ok();
}

Status RegisterChange::append(const char* bytes, size_t n) {
  if (!appending_) failedPrecondition("an append not begun");
  constexpr size_t kGather = 512 * 1024;
  appendSum_.add(bytes, n);
  appendBuf_.append(bytes, n);
  return appendBuf_.size() >= kGather ? flushAppend() : Status::Ok();
}

Outcome RegisterChange::finishAppend() {
  if (!appending_) failedPrecondition("an append not begun");
  Status s = flushAppend();
  if (s.ok()) s = reg_->file.sync();
  if (s.ok() && reg_->created) s = syncFolder(fileSystem());
  // The mark is what says the records are the import's: synced before the
  // import says it is done.
  const DataState after{true, appendAt_ + appended_, appendAt_, appended_, appendSum_.value()};
  if (s.ok()) s = recording_->mark(after, true);
  if (!s.ok()) {
    abandonAppend();
    return Outcome::NotDone(s);
  }
  appending_ = false;
  made_ = true;
  recording_.reset();
  return Outcome::Done();
}

void RegisterChange::abandonAppend() {
  if (!appending_) return;
  appending_ = false;
  appendBuf_.clear();
  // If the cut fails, the entry stays without its mark, and the next
  // settling cuts data.txt back.
  if (!reg_->file.truncate(appendAt_).ok() || !reg_->file.sync().ok()) {
    recording_->keep();
    recording_.reset();
    return;
  }
  recording_->abandon();
  recording_.reset();
}

Outcome RegisterChange::truncate(Operation op, uint64_t keep, uint64_t undoes) {
  if (use_ != RegisterUse::kChangeInPlace || !exists()) failedPrecondition("a cut of a register not open for it");
  const File& file = reg_->file;
  const uint64_t size = reg_->info.size;
  const uint64_t to = keep * kRecordSize;
  if (to > size) failedPrecondition("a cut past the end of data.txt");
  // The state before names what is cut off by its sum; the entry holds the
  // records themselves: what an undo of this puts back.
  Result<std::optional<uint64_t>> gone = sumOfRun(dataNow(*reg_), to, size - to);
  if (!gone.ok()) return Outcome::NotDone(gone.status());
  if (!gone->has_value())
    return Outcome::NotDone(Status::Failure(ErrorKind::kConflict, "read data.txt", "data.txt was cut short meanwhile"));
  Result<DataState> after = stateEndingAt(file, to, to);
  if (!after.ok()) return Outcome::NotDone(after.status());
  ChangeRecording recording(*reg_);
  ChangeHead head = headFor(op, Applied::kTruncated, undoes);
  head.before = {true, size, to, size - to, **gone};
  Status s = recording.begin(head);
  studentRecord r{};
  for (uint64_t at = to; s.ok() && at + kRecordSize <= size; at += kRecordSize) {
    size_t got = 0;
    s = file.readFull(&r, kRecordSize, at, got);
    if (s.ok() && got < kRecordSize)
      s = Status::Failure(ErrorKind::kConflict, "read data.txt", "data.txt was cut short meanwhile");
    if (s.ok()) s = recording.add({ItemKind::kRemoved, at / kRecordSize + 1, r, {}});
  }
  if (!s.ok()) {
    recording.abandon();
    return Outcome::NotDone(s);
  }
  s = recording.commit(*after);
  if (!s.ok()) {
    recording.abandon();
    return Outcome::NotDone(s);
  }
  s = file.truncate(to);
  if (s.ok()) s = file.sync();
  if (!s.ok()) {
    // A cut is all or nothing: data.txt is as it was, or cut.
    Result<FileInfo> info = file.stat();
    if (info.ok() && info->size == size) {
      recording.abandon();
      return Outcome::NotDone(s);
    }
    recording.keep();
    return Outcome::NotDurable(s);
  }
  made_ = true;
  static_cast<void>(recording.mark(*after, false));
  return Outcome::Done();
}

Status RegisterChange::checkReplaceable() const {
  if (!exists()) return Status::Ok();
  // Other names of the file would go on showing the old records.
  if (reg_->info.links > 1)
    return Status::Failure(ErrorKind::kInvalid, "replace data.txt", "data.txt has other hard links");
  // Opening the name for writing is refused for a register its owner made
  // read-only; add and modify refuse such a file, and a replacement does too.
  Result<File> writable = openFile(fileSystem(), kDataFile, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  return writable.status();
}

Status RegisterChange::beginReplace(Operation op, uint64_t undoes) {
  // An undo, which may rewrite in place, cut, or replace, opens for a change
  // in place and may then replace.
  if (use_ != RegisterUse::kReplace && use_ != RegisterUse::kChangeInPlace)
    failedPrecondition("a replacement of a register not open for it");
  const FileInfo& info = reg_->info;
  if (Status s = checkReplaceable(); !s.ok()) return s;
  replacement_ = std::unique_ptr<RegisterReplacement>(new RegisterReplacement(*reg_));
  Status s = replacement_->create(exists() ? info.mode : kNewRegisterMode, exists() ? &info : nullptr);
  if (!s.ok()) return s;
  ChangeHead head = headFor(op, Applied::kReplaced, undoes);
  // The old file's content sum goes to the entry's end, once known: a
  // caller that reads it all sums it as it reads.
  if (exists()) head.before = {!reg_->created, info.size, 0, info.size, 0};
  recording_ = std::make_unique<ChangeRecording>(*reg_);
  return recording_->begin(head);
}

void RegisterChange::setBackup(std::string name, uint64_t size, uint64_t sum) {
  recording_->setBackup(std::move(name), size, sum);
}

Status RegisterChange::add(const ChangeItem& item) { return recording_->add(item); }

Outcome RegisterChange::commitReplace(std::optional<uint64_t> oldSum, std::optional<uint64_t> newSum,
                                      const WrittenReplacement& compare) {
  FileSystem& fs = fileSystem();
  // The new register is written and synced, then the change is recorded
  // with the content of the old file and of the new one, and the rename
  // makes it. A sum the caller did not make on its way is read here.
  if (exists() && !reg_->created) {
    if (oldSum) wholeSum_ = *oldSum;
    Result<uint64_t> sum = wholeSum();
    if (!sum.ok()) return Outcome::NotDone(sum.status());
    recording_->setBefore({true, reg_->info.size, 0, reg_->info.size, *sum});
  }
  Result<FileInfo> made = replacement_->prepare();
  if (!made.ok()) return Outcome::NotDone(made.status());
  if (!newSum || compare) {
    Result<File> written = openFile(fs, kScratchFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!written.ok()) return Outcome::NotDone(Status(written.status()).about(kScratchFile));
    if (!newSum) {
      Result<uint64_t> sum = sumOfFile(*written, made->size);
      if (!sum.ok()) return Outcome::NotDone(Status(sum.status()).about(kScratchFile));
      newSum = *sum;
    }
    if (compare) {
      Status s = compare(*written, made->size);
      if (!s.ok()) return Outcome::NotDone(s);
    }
  }
  const DataState after{true, made->size, 0, made->size, *newSum};
  Status s = recording_->commit(after);
  if (!s.ok()) return Outcome::NotDone(s);
  Outcome out = replacement_->commit();
  if (!out.made()) {
    recording_->abandon();
    return out;
  }
  made_ = true;
  reg_->created = false;
  // A mark says the change is on the disk: not while its rename may still
  // be lost (the next settling decides from what data.txt holds).
  if (out.durable()) static_cast<void>(recording_->mark(after, false));
  else recording_->keep();
  number_ = recording_->number();
  recording_.reset();
  return out;
}

}  // namespace quorvan
