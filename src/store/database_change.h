// One change of a register kept in PostgreSQL: the database's counterpart of
// RegisterChange. A change is one transaction, in one fixed order whatever
// the change is:
//
//   1. begin a transaction that takes changes, and take the register's
//      advisory lock (changes of one register follow one another);
//   2. read what the change needs: the number of records and the last one,
//      the next change's number;
//   3. write the records' rows;
//   4. add the change's history row: its entry and its mark, the very bytes
//      history.txt would hold for the same change of a data.txt holding the
//      same records (the same head, items and states, content sums over the
//      records' images), so a history made here reads, moves to a folder and
//      settles there as if it had been made there;
//   5. commit, and report one outcome.
//
// A failure anywhere before the commit rolls everything back: nothing is
// half-made. A commit whose answer was lost is looked up once the server is
// reached again; when it cannot be, the outcome says that it is not known.
//
// Memory stays bounded whatever the change's size: a large entry goes to the
// server in pieces, and records are read in blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/outcome.h"
#include "base/status.h"
#include "database/connection.h"
#include "database/register_tables.h"
#include "database/transaction.h"
#include "register/content_sum.h"
#include "register/history_format.h"
#include "register/student_record.h"

namespace quorvan {

// How long a change waits for another office's change of the register, as
// a change of data.txt waits for its lock.
inline constexpr int kRegisterLockWaitMs = 10'000;

class DatabaseChange final {
 public:
  // Steps 1 and 2, on `connection` for the register of `tables`, recorded as
  // made by `user` at `clock`'s time. A server that takes no changes is
  // refused here (kReadOnly, "the database is read-only"); a register
  // another change holds longer than `lockWaitMs` too (kConflict, "the
  // register is locked by another program", as data.txt says).
  static Result<DatabaseChange> open(Connection& connection, const RegisterTables& tables, std::string_view user,
                                     Clock& clock, int lockWaitMs = kRegisterLockWaitMs);

  DatabaseChange(DatabaseChange&&) = default;
  DatabaseChange& operator=(DatabaseChange&&) = delete;
  // Rolls back a change that was not committed.
  ~DatabaseChange() = default;

  Transaction& transaction() { return transaction_; }
  const RegisterTables& tables() const { return *tables_; }
  // The records the register holds (its last record's place).
  uint64_t records() const { return records_; }
  // The number this change's history row takes.
  uint64_t number() const { return number_; }

  // One record after the last (an add): its image as it is written.
  Outcome appendOne(Operation op, const studentRecord& image);

  // Appending many (an import): begin, each record's image, finish, as
  // RegisterChange's import records it: an entry that names the record
  // before them, its mark the run appended (their count and content sum).
  // A change that appends nothing is recorded all the same, as in data.txt.
  Status beginAppend(Operation op);
  Status append(const studentRecord& image);
  uint64_t appended() const { return appended_; }
  Outcome finishAppend();

  // Writes each item's `after` over its record (`number` from 1, `before`
  // the record as it is now), recorded as `op` (undoing change `undoes`, if
  // not 0). Not done when no byte changes.
  Outcome rewrite(Operation op, std::span<const ChangeItem> items, uint64_t undoes = 0);

  // Removing records (a delete), recorded as data.txt's replacement by a
  // file without them is: begin, then every record of the register in place
  // order, each kept or removed, then commit, which closes the gaps the
  // removed ones left. Nothing is written until the first removal; a change
  // that removed nothing is no change.
  Status beginReplace(Operation op, uint64_t undoes = 0);
  Status keep(const studentRecord& image);
  // `imageForgotten`: the entry names it without its image (a forget).
  Status remove(uint64_t place, const studentRecord& image, bool imageForgotten = false);
  uint64_t removed() const { return removed_; }
  Outcome commitReplace();

  // Replacing every record (import --replace, restore): begin, naming the
  // backup of the register before it when one was made; then the entry's
  // items (replacement_items.h makes them) and the new records in their
  // order; then commit, given the content sums of the register before and
  // of the new records, as data.txt's replacement records them.
  Status beginReplaceAll(Operation op, uint64_t undoes = 0, const std::string& backup = {}, uint64_t backupSize = 0,
                         uint64_t backupSum = 0);
  Status addReplacementItem(const ChangeItem& item);
  Status appendNew(const studentRecord& image);
  Outcome commitReplaceAll(uint64_t oldSum, uint64_t newSum);

  // Cutting the last records off (an undo of an import or an add): the
  // register keeps `keep` records; the entry holds every record cut off,
  // as data.txt's cut records them.
  Outcome truncate(Operation op, uint64_t keep, uint64_t undoes = 0);

  // A change that leaves the records as they are (a forget whose students
  // are only in the history): its history row alone.
  Outcome recordOnly(Operation op);

 private:
  DatabaseChange(Transaction transaction, const RegisterTables& tables, std::string user, Clock& clock)
      : transaction_(std::move(transaction)), tables_(&tables), user_(std::move(user)), clock_(&clock) {}
  // The time is read once the entry begins, as RegisterChange reads it: a
  // change that comes to nothing reads no time.
  ChangeHead headFor(Operation op, Applied applied, uint64_t undoes);
  // The entry, piece by piece: begun with its head, its items, then its end
  // and mark, and the row added.
  void beginEntry(const ChangeHead& head);
  Status addItem(const ChangeItem& item);
  Status finishEntry(const DataState& before, const DataState& after);
  Status flushPiece();
  Status removeBlock();
  // Rows to add go a batch at a time.
  Status queueRow(uint64_t place, const studentRecord& image);
  Status flushRows();
  // The records after place `after` in place order, at most `most` of them,
  // read in blocks: `visit(place, image)`.
  Status recordsAfter(uint64_t after, const std::function<Status(uint64_t, const studentRecord&)>& visit,
                      uint64_t most = UINT64_MAX);
  // Step 5.
  Outcome commit();
  // The register as data.txt: whether it would exist, and its size.
  bool exists() const { return records_ > 0 || number_ > 1; }
  uint64_t size() const { return records_ * kRecordSize; }

  Transaction transaction_;
  const RegisterTables* tables_;
  std::string user_;
  Clock* clock_;
  int64_t time_ = 0;
  uint64_t records_ = 0;
  uint64_t number_ = 0;
  std::optional<studentRecord> last_;  // the last record, when there is one
  Status lastRead_ = Status::Ok();     // why it could not be read

  Operation op_ = Operation::kAdd;
  ChangeEncoder encoder_;
  std::string entry_;       // the entry's bytes not yet sent
  uint64_t pieces_ = 0;     // pieces sent to the server
  std::string tail_;        // the entry's last bytes, to look it up after a lost commit

  // Rows to add not yet sent, the first of them at `pendingFirst_`.
  std::vector<studentRecord> pending_;
  uint64_t pendingFirst_ = 0;

  // An append under way.
  bool appending_ = false;
  ChangeHead appendHead_;
  ContentSum appendSum_;
  uint64_t appended_ = 0;

  // A replacement of every record under way.
  bool replacingAll_ = false;
  ChangeHead replaceAllHead_;
  uint64_t newRecords_ = 0;

  // A replacement under way.
  bool replacing_ = false;
  Operation replaceOp_ = Operation::kDelete;
  uint64_t replaceUndoes_ = 0;
  ContentSum oldSum_, newSum_;
  uint64_t kept_ = 0, removed_ = 0, firstRemoved_ = 0;
  std::vector<uint64_t> toRemove_;  // removed places not yet sent
};

}  // namespace quorvan
