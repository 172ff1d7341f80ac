/*
 * Makes one change to a register held in database tables, inside a transaction that open begins
 * and commit ends. open takes the register's lock and works out the record count and the change's
 * number. The chosen change then writes its rows, if it has any, and one history entry describing
 * them, so both are saved together or not at all. Small changes run in one call; appends and
 * replacements are spread over a begin, their records and a finish, and the counts and sums kept
 * between those calls become the entry's states before and after.
 */
#include "store/database_change.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "database/register_marks.h"
#include "register/data_file.h"
#include "store/record_rows.h"

namespace quorvan {

namespace {

// An entry up to this size goes with its row in one statement; a larger one
// in pieces of it.
constexpr size_t kPiece = 512 * 1024;
constexpr std::string_view kLockedByAnother = "the register is locked by another program";
// Records added at a time, in one statement.
constexpr size_t kRowBatch = 500;
// Removed places sent at a time.
constexpr size_t kRemoveBatch = 4096;

std::string_view bytesOf(const studentRecord& r) { return {reinterpret_cast<const char*>(&r), kRecordSize}; }

// An in-place change's state, as RegisterChange makes it: the size, and the
// sum of its records' images.
DataState inPlaceState(uint64_t size, std::span<const ChangeItem> items, bool after) {
  // The sum covers only the records listed, while the size is the whole register's, which an
  // in-place change leaves as it was.
  ContentSum sum;
  for (const ChangeItem& item : items) sum.add(bytesOf(after ? item.after : item.before));
  return {true, size, 0, 0, sum.value()};
}

Status writeRow(Transaction& t, const RegisterTables& tables, uint64_t place, const studentRecord& image,
                bool insert) {
  const RecordRow row = rowOf(image);
  return insert ? tables.insertRecord(t, place, row.fields, row.image)
                : tables.updateRecord(t, place, row.fields, row.image);
}

}  // namespace

// The order matters: the wait limit is set before the lock is asked for, and the marks, the last
// change and the last row are read only under the lock, so no other holder of it can alter them
// before this change ends.
Result<DatabaseChange> DatabaseChange::open(Connection& connection, const RegisterTables& tables,
                                            std::string_view user, Clock& clock, int lockWaitMs) {
  Result<Transaction> t = Transaction::begin(connection, TransactionKind::kChange);
  if (!t.ok()) return t.status();
  DatabaseChange change(std::move(*t), tables, std::string(user), clock);
  // For this transaction only: any lock it waits for, the register's first.
  Result<QueryResult> bounded = change.transaction_.run("SELECT set_config('lock_timeout', $1, true)",
                                                        {std::to_string(lockWaitMs) + "ms"});
  if (!bounded.ok()) return bounded.status();
  if (Status s = lockRegister(change.transaction_, tables.schema()); !s.ok()) {
    if (!s.is(ErrorKind::kConflict)) return s;
    return Status::Failure(ErrorKind::kConflict, "lock the register", std::string(kLockedByAnother));
  }
  // Under the lock: a change that waited for a move back to a folder finds
  // the register gone from here.
  Result<RegisterMarks> marks = readRegisterMarks(change.transaction_, tables.schema());
  if (!marks.ok()) return marks.status();
  if (marks->movedOut) return movedOutRefusal("change the register");
  Result<uint64_t> last = tables.lastChange(change.transaction_);
  if (!last.ok()) return last.status();
  // Numbered as the folder's history would: after its last entry, and not
  // below the number its header kept when the register moved in.
  change.number_ = std::max(*last + 1, marks->nextChange.value_or(1));
  Result<RowBlock> lastRow = tables.lastRow(change.transaction_);
  if (!lastRow.ok()) return lastRow.status();
  if (!lastRow->empty()) {
    // Places run from 1 without gaps, so the last row's place is also the number of records.
    change.records_ = lastRow->place(0);
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < tables.columns().size(); ++i) fields.push_back(lastRow->field(0, i));
    Result<studentRecord> record = recordOfRow(change.records_, fields, lastRow->image(0));
    // Only an append needs it: any other change goes on without it.
    if (record.ok()) change.last_ = *record;
    else change.lastRead_ = record.status();
  }
  return change;
}

// The time is kept in time_ as well, so the history row carries the same second as the entry's
// head, even when a long append finishes much later.
ChangeHead DatabaseChange::headFor(Operation op, Applied applied, uint64_t undoes) {
  time_ = static_cast<int64_t>(clock_->utcSeconds());
  ChangeHead head;
  head.number = number_;
  head.op = op;
  head.applied = applied;
  head.undoes = undoes;
  head.user = user_;
  head.time = time_;
  return head;
}

void DatabaseChange::beginEntry(const ChangeHead& head) {
  op_ = head.op;
  entry_ = encoder_.begin(head);
  pieces_ = 0;
}

// An entry that outgrows kPiece leaves in numbered pieces, and clearing entry_ after each one
// keeps a change of many records from being held in memory whole.
Status DatabaseChange::flushPiece() {
  // The first piece goes without its frame: the frame, known only at the
  // end, leads the row.
  const std::string_view piece = pieces_ == 0 ? std::string_view(entry_).substr(kFrameSize) : std::string_view(entry_);
  Status s = tables_->addHistoryPiece(transaction_, pieces_, piece);
  if (!s.ok()) return s;
  ++pieces_;
  entry_.clear();
  return Status::Ok();
}

Status DatabaseChange::addItem(const ChangeItem& item) {
  encoder_.item(item, entry_);
  return entry_.size() >= kPiece ? flushPiece() : Status::Ok();
}

// Closes the entry with its end and its mark. If no piece has gone yet, the frame is written over
// the space kept for it at the front and the whole entry goes with the row; otherwise the rest
// goes as the last piece and the row gets just the frame.
Status DatabaseChange::finishEntry(const DataState& before, const DataState& after) {
  entry_ += encoder_.end(before, after);
  entry_ += encodeMark(number_, after);
  // Taken before flushPiece can clear entry_: commit needs these closing bytes to recognise its
  // own entry if the connection drops.
  tail_ = entry_.substr(entry_.size() - kEntryEndSize - kMarkSize);
  const std::string operation(operationName(op_));
  if (pieces_ == 0) {
    entry_.replace(0, kFrameSize, encoder_.frame());
    return tables_->addHistory(transaction_, number_, time_, operation, entry_);
  }
  if (Status s = flushPiece(); !s.ok()) return s;
  return tables_->addHistoryOfPieces(transaction_, number_, time_, operation, encoder_.frame());
}

Outcome DatabaseChange::commit() {
  Status committed = transaction_.commit();
  if (committed.ok()) return Outcome::Done();
  Connection& connection = transaction_.connection();
  // With the connection still up, the failure is the server's own answer, so there is nothing to
  // look up.
  if (!connection.lost()) return Outcome::NotDone(committed);
  // The server may have made the change durable before the answer was
  // lost: once it is reached again, its history row tells.
  if (!connection.reconnect().ok()) return Outcome::NotDone(committed);
  Result<Transaction> look = Transaction::begin(connection, TransactionKind::kRead);
  if (!look.ok()) return Outcome::NotDone(committed);
  // The number alone would prove little, since another program could have taken it once the lock
  // was gone; the entry's closing bytes must match too.
  Result<bool> made = tables_->historyEndsIn(*look, number_, tail_);
  if (!made.ok()) return Outcome::NotDone(committed);
  if (*made) return Outcome::Done();
  return Outcome::NotDone(Status::Failure(ErrorKind::kIo, "commit",
                                          "the connection to the database server at " + connection.server() +
                                              " was lost before the change was saved"));
}

Outcome DatabaseChange::appendOne(Operation op, const studentRecord& image) {
  // The state before needs the last record's sum, so a last record that could not be read stops
  // the append with the error that open kept.
  if (records_ > 0 && !last_) return Outcome::NotDone(lastRead_);
  // The state before names the record an append must leave as it was: the
  // last one, as RegisterChange names it in data.txt.
  DataState before{exists(), size(), records_ > 0 ? size() - kRecordSize : 0, records_ > 0 ? kRecordSize : 0,
                   records_ > 0 ? ContentSum::of(bytesOf(*last_)) : ContentSum().value()};
  // With three records, before has size 600 and names the 200 bytes at 400; after has size 800 and
  // names the 200 bytes at 600.
  const DataState after{true, size() + kRecordSize, size(), kRecordSize, ContentSum::of(bytesOf(image))};
  if (Status s = writeRow(transaction_, *tables_, records_ + 1, image, true); !s.ok()) return Outcome::NotDone(s);
  ChangeHead head = headFor(op, Applied::kAppended, 0);
  head.before = before;
  beginEntry(head);
  Status s = addItem({ItemKind::kInserted, records_ + 1, {}, image});
  if (s.ok()) s = finishEntry(before, after);
  if (!s.ok()) return Outcome::NotDone(s);
  return commit();
}

Status DatabaseChange::beginAppend(Operation op) {
  if (records_ > 0 && !last_) return lastRead_;
  appendHead_ = headFor(op, Applied::kAppended, 0);
  appendHead_.before = {exists(), size(), records_ > 0 ? size() - kRecordSize : 0, records_ > 0 ? kRecordSize : 0,
                        ContentSum::of(records_ > 0 ? bytesOf(*last_) : std::string_view())};
  appending_ = true;
  appended_ = 0;
  appendSum_ = ContentSum();
  return Status::Ok();
}

// Only the first place of a batch is kept, so records must be queued at consecutive places: 500
// queued from place 4 go out as places 4 to 503.
Status DatabaseChange::queueRow(uint64_t place, const studentRecord& image) {
  if (pending_.empty()) pendingFirst_ = place;
  pending_.push_back(image);
  return pending_.size() >= kRowBatch ? flushRows() : Status::Ok();
}

Status DatabaseChange::flushRows() {
  if (pending_.empty()) return Status::Ok();
  std::vector<RecordRow> rows;
  std::vector<RegisterTables::RowValues> values;
  // With the room set aside up front, rows does not move its elements while values is built from
  // them, so whatever in values points into a row stays valid.
  rows.reserve(pending_.size());
  values.reserve(pending_.size());
  for (const studentRecord& r : pending_) {
    rows.push_back(rowOf(r));
    values.push_back({rows.back().fields, rows.back().image});
  }
  Status s = tables_->insertRecords(transaction_, pendingFirst_, values);
  pending_.clear();
  return s;
}

Status DatabaseChange::append(const studentRecord& image) {
  if (!appending_) failedPrecondition("an append not begun");
  // appended_ does not count this record yet: with three in the register, the first goes to place
  // 4 and the next to place 5.
  Status s = queueRow(records_ + appended_ + 1, image);
  if (!s.ok()) return s;
  appendSum_.add(bytesOf(image));
  ++appended_;
  return Status::Ok();
}

Outcome DatabaseChange::finishAppend() {
  if (!appending_) failedPrecondition("an append not begun");
  appending_ = false;
  // The last batch may be short of kRowBatch and still waiting; it has to go in before the commit.
  if (Status s = flushRows(); !s.ok()) return Outcome::NotDone(s);
  // The entry's end says nothing of what was appended (data.txt's entry is
  // written before the records are); its mark says it.
  beginEntry(appendHead_);
  const DataState after{true, size() + appended_ * kRecordSize, size(), appended_ * kRecordSize, appendSum_.value()};
  entry_ += encoder_.end(appendHead_.before, DataState{});
  entry_.replace(0, kFrameSize, encoder_.frame());
  entry_ += encodeMark(number_, after);
  tail_ = entry_.substr(entry_.size() - kEntryEndSize - kMarkSize);
  Status s = tables_->addHistory(transaction_, number_, time_, std::string(operationName(op_)), entry_);
  if (!s.ok()) return Outcome::NotDone(s);
  Outcome out = commit();
  if (out.made()) records_ += appended_;
  return out;
}

// Checks every item before writing any, so a wrong place stops the change with the tables
// untouched.
Outcome DatabaseChange::rewrite(Operation op, std::span<const ChangeItem> items, uint64_t undoes) {
  bool changes = false;
  for (const ChangeItem& item : items) {
    if (item.kind != ItemKind::kChanged || item.number == 0 || item.number > records_)
      failedPrecondition("an item to rewrite outside the register");
    // One differing byte in one item is enough; items that stay equal are then rewritten and
    // listed along with the rest.
    changes = changes || std::memcmp(&item.before, &item.after, kRecordSize) != 0;
  }
  // A change that changes no byte changes nothing, and is not a change.
  if (!changes) return Outcome::Done();
  ChangeHead head = headFor(op, Applied::kInPlace, undoes);
  head.before = inPlaceState(size(), items, false);
  beginEntry(head);
  Status s = Status::Ok();
  for (const ChangeItem& item : items) {
    if (s.ok()) s = writeRow(transaction_, *tables_, item.number, item.after, false);
    if (s.ok()) s = addItem(item);
  }
  if (s.ok()) s = finishEntry(head.before, inPlaceState(size(), items, true));
  if (!s.ok()) return Outcome::NotDone(s);
  return commit();
}

// The caller then walks the whole register from place 1, passing each record to keep or remove,
// and ends with commitReplace. No row or history is written before the first removal.
Status DatabaseChange::beginReplace(Operation op, uint64_t undoes) {
  replaceOp_ = op;
  replaceUndoes_ = undoes;
  replacing_ = true;
  oldSum_ = newSum_ = ContentSum();
  kept_ = removed_ = firstRemoved_ = 0;
  toRemove_.clear();
  return Status::Ok();
}

Status DatabaseChange::keep(const studentRecord& image) {
  if (!replacing_) failedPrecondition("a record kept outside a replacement");
  oldSum_.add(bytesOf(image));
  // A kept record counts in both sums, a removed one only in the old.
  newSum_.add(bytesOf(image));
  ++kept_;
  return Status::Ok();
}

Status DatabaseChange::removeBlock() {
  Status s = tables_->removeRecords(transaction_, toRemove_);
  toRemove_.clear();
  return s;
}

Status DatabaseChange::remove(uint64_t place, const studentRecord& image, bool imageForgotten) {
  if (!replacing_) failedPrecondition("a record removed outside a replacement");
  // After four records kept and one removed, the next to be removed must be at place 6; a record
  // skipped or passed twice shows up here.
  if (place != kept_ + removed_ + 1) failedPrecondition("records of a replacement out of their order");
  // The entry begins with the first removal, so a replacement that removes nothing leaves no
  // history.
  if (removed_ == 0) {
    ChangeHead head = headFor(replaceOp_, Applied::kReplaced, replaceUndoes_);
    // As RegisterChange's head holds it: the old register's sum is known
    // only at the end, which holds it.
    if (exists()) head.before = {true, size(), 0, size(), 0};
    beginEntry(head);
    firstRemoved_ = place;
  }
  oldSum_.add(bytesOf(image));
  ++removed_;
  ChangeItem item{ItemKind::kRemoved, place, image, {}};
  // The old sum above still counts the real image; only the history item goes without it.
  if (imageForgotten) item = forgottenItem(ItemKind::kRemoved, place);
  Status s = addItem(item);
  if (!s.ok()) return s;
  toRemove_.push_back(place);
  return toRemove_.size() >= kRemoveBatch ? removeBlock() : Status::Ok();
}

Outcome DatabaseChange::commitReplace() {
  if (!replacing_) failedPrecondition("a replacement not begun");
  replacing_ = false;
  if (removed_ == 0) return Outcome::Done();
  // Catches a walk that ended early or met more records than open counted, for which the new size
  // below would be wrong.
  if (kept_ + removed_ != records_)
    return Outcome::NotDone(Status::Failure(ErrorKind::kConflict, "replace the records",
                                            "the records were changed meanwhile"));
  Status s = removeBlock();
  // Comes after the last removal, since renumbering sooner would shift places still waiting in
  // toRemove_. Removing places 3 and 7 of ten leaves eight records, a size of 1600, and places 1
  // and 2 as they were.
  if (s.ok()) s = tables_->closeGaps(transaction_, firstRemoved_);
  const DataState before{true, size(), 0, size(), oldSum_.value()};
  const uint64_t newSize = kept_ * kRecordSize;
  const DataState after{true, newSize, 0, newSize, newSum_.value()};
  if (s.ok()) s = finishEntry(before, after);
  if (!s.ok()) return Outcome::NotDone(s);
  Outcome out = commit();
  if (out.made()) records_ = kept_;
  return out;
}

Status DatabaseChange::beginReplaceAll(Operation op, uint64_t undoes, const std::string& backup, uint64_t backupSize,
                                       uint64_t backupSum) {
  ChangeHead head = headFor(op, Applied::kReplaced, undoes);
  // As RegisterChange's head holds it: the old register's sum is known only
  // at the end, which holds it. A register backed up was there.
  if (exists() || !backup.empty()) head.before = {true, size(), 0, size(), 0};
  head.backup = backup;
  head.backupSize = backupSize;
  head.backupSum = backupSum;
  // The old rows go first because the new ones are numbered from 1 again and would meet them at
  // the same places.
  Status s = tables_->removeRecordsFrom(transaction_, 1);
  if (!s.ok()) return s;
  beginEntry(head);
  replaceAllHead_ = head;
  replacingAll_ = true;
  newRecords_ = 0;
  return Status::Ok();
}

Status DatabaseChange::addReplacementItem(const ChangeItem& item) {
  if (!replacingAll_) failedPrecondition("an item of a replacement not begun");
  return addItem(item);
}

Status DatabaseChange::appendNew(const studentRecord& image) {
  if (!replacingAll_) failedPrecondition("a record of a replacement not begun");
  Status s = queueRow(newRecords_ + 1, image);
  if (s.ok()) ++newRecords_;
  return s;
}

Outcome DatabaseChange::commitReplaceAll(uint64_t oldSum, uint64_t newSum) {
  if (!replacingAll_) failedPrecondition("a replacement not begun");
  replacingAll_ = false;
  if (Status s = flushRows(); !s.ok()) return Outcome::NotDone(s);
  // records_ still holds the old count here, so size() is the old register's. The sums come from
  // the caller, as neither items nor new records are added up on the way.
  const DataState before =
      replaceAllHead_.before.exists ? DataState{true, size(), 0, size(), oldSum} : replaceAllHead_.before;
  const uint64_t newSize = newRecords_ * kRecordSize;
  if (Status s = finishEntry(before, {true, newSize, 0, newSize, newSum}); !s.ok()) return Outcome::NotDone(s);
  Outcome out = commit();
  if (out.made()) records_ = newRecords_;
  return out;
}

// Cutting ten records to seven, the state before has size 2000 and names the 600 bytes at 1400;
// the state after has size 1400 and names the 200 bytes at 1200. With keep at 0, the state after
// names no record.
Outcome DatabaseChange::truncate(Operation op, uint64_t keep, uint64_t undoes) {
  if (keep > records_) failedPrecondition("a cut past the end of the register");
  const auto changedMeanwhile = [] {
    return Outcome::NotDone(
        Status::Failure(ErrorKind::kConflict, "cut the records", "the records were changed meanwhile"));
  };
  // The records cut off are read twice, in blocks: their sum names them in
  // the state before, which the head holds, and the entry holds them, as
  // data.txt's cut records them.
  ContentSum goneSum;
  uint64_t seen = 0;
  Status s = recordsAfter(keep, [&](uint64_t, const studentRecord& r) {
    goneSum.add(bytesOf(r));
    ++seen;
    return Status::Ok();
  });
  if (!s.ok()) return Outcome::NotDone(s);
  if (seen != records_ - keep) return changedMeanwhile();
  ChangeHead head = headFor(op, Applied::kTruncated, undoes);
  head.before = {true, size(), keep * kRecordSize, size() - keep * kRecordSize, goneSum.value()};
  // The state after names the record the cut leaves last.
  DataState after{true, keep * kRecordSize, keep > 0 ? (keep - 1) * kRecordSize : 0, keep > 0 ? kRecordSize : 0,
                  ContentSum().value()};
  if (keep > 0) {
    std::optional<studentRecord> last;
    // Asks for one row after keep - 1. If place keep is missing, a later row may come back
    // instead, and last stays empty.
    s = recordsAfter(keep - 1, [&](uint64_t place, const studentRecord& r) {
      if (place == keep) last = r;
      return Status::Ok();
    }, 1);
    if (!s.ok()) return Outcome::NotDone(s);
    if (!last) return changedMeanwhile();
    after.sum = ContentSum::of(bytesOf(*last));
  }
  beginEntry(head);
  // The entry has to read these records before the next step deletes their rows.
  s = recordsAfter(keep, [&](uint64_t place, const studentRecord& r) {
    return addItem({ItemKind::kRemoved, place, r, {}});
  });
  if (s.ok()) s = tables_->removeRecordsFrom(transaction_, keep + 1);
  if (s.ok()) s = finishEntry(head.before, after);
  if (!s.ok()) return Outcome::NotDone(s);
  Outcome out = commit();
  if (out.made()) records_ = keep;
  return out;
}

// Each block starts after the last place read. Reading ends after `most` records, at a block
// shorter than kBlockRecords, or at the first failure, one from visit included.
Status DatabaseChange::recordsAfter(uint64_t after, const std::function<Status(uint64_t, const studentRecord&)>& visit,
                                    uint64_t most) {
  uint64_t read = 0;
  while (read < most) {
    Result<RowBlock> rows = tables_->rowsAfter(transaction_, after, std::min<uint64_t>(kBlockRecords, most - read));
    if (!rows.ok()) return rows.status();
    for (size_t i = 0; i < rows->size(); ++i) {
      std::vector<std::string_view> fields;
      for (size_t f = 0; f < tables_->columns().size(); ++f) fields.push_back(rows->field(i, f));
      const std::optional<std::string> image = rows->image(i);
      Result<studentRecord> r = recordOfRow(rows->place(i), fields, image);
      if (!r.ok()) return r.status();
      if (Status s = visit(rows->place(i), *r); !s.ok()) return s;
    }
    read += rows->size();
    if (rows->size() < kBlockRecords || rows->empty()) break;
    after = rows->place(rows->size() - 1);
  }
  return Status::Ok();
}

// Writes a history entry without items and touches no record, so the same state stands as before
// and after; for a register that exists, its sum is that of no records.
Outcome DatabaseChange::recordOnly(Operation op) {
  ChangeHead head = headFor(op, Applied::kInPlace, 0);
  head.before = exists() ? inPlaceState(size(), {}, false) : DataState{};
  beginEntry(head);
  Status s = finishEntry(head.before, head.before);
  if (!s.ok()) return Outcome::NotDone(s);
  return commit();
}

}  // namespace quorvan
