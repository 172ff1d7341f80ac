#include "changes/database_forget.h"

#include <memory>

#include "reading/register_history.h"
#include "reading/register_reader.h"
#include "register/data_file.h"

namespace quorvan {

namespace {

// What a forget reads of the register in its snapshot: the records as
// data.txt would hold them, the history as history.txt would.
struct SnapshotSources {
  std::optional<RecordFile> records;
  RegisterHistory history;
  ForgetSources sources;
};

Status openSources(DatabaseSnapshot& snapshot, FileSystem& fs, SnapshotSources& into) {
  Result<RecordFile> records = RecordFile::open(fs, RecordSource::inDatabase(snapshot));
  if (!records.ok()) return records.status();
  into.records.emplace(std::move(*records));
  Result<RegisterHistory> history = openRegisterHistory(fs, &snapshot);
  if (!history.ok()) return history.status();
  into.history = std::move(*history);
  RecordFile& file = *into.records;
  ForgetSources& s = into.sources;
  s.records = file.size() / kRecordSize;
  s.recordAt = [&file](uint64_t number) -> Result<std::optional<studentRecord>> {
    studentRecord r{};
    size_t got = 0;
    Status read = file.read(&r, kRecordSize, (number - 1) * kRecordSize, got);
    if (!read.ok()) return read;
    if (got != kRecordSize) return std::optional<studentRecord>();
    return std::optional<studentRecord>(r);
  };
  s.eachRecord = [&file](const RecordVisit& visit) {
    RecordBlocks blocks(file);
    return blocks.forEach([&](uint64_t index, const char* record) {
      studentRecord r{};
      std::memcpy(&r, record, kRecordSize);
      visit(index, r);
      return Status::Ok();
    });
  };
  if (into.history.exists) s.history = ForgetSources::History{into.history.read, into.history.length};
  return Status::Ok();
}

}  // namespace

ForgetResult findInDatabase(DatabaseSnapshot& snapshot, FileSystem& fs, const ForgetRequest& request) {
  ForgetResult out;
  SnapshotSources read;
  ForgottenImages images;
  Status s = openSources(snapshot, fs, read);
  if (s.ok()) s = findForgotten(fs, request, read.sources, images, out);
  if (!s.ok()) out.outcome = Outcome::NotDone(s);
  return out;
}

ForgetResult forgetInDatabase(RegisterInDatabase& db, FileSystem& fs, const ForgetRequest& request) {
  ForgetResult out;
  auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  Result<DatabaseChange> change = db.change(request.user, fs.clock());
  if (!change.ok()) return notDone(change.status());
  // What the forget finds is read under the lock: a snapshot taken once it
  // is held sees every change made before, and no other can come meanwhile.
  Result<std::unique_ptr<DatabaseSnapshot>> snapshot = DatabaseSnapshot::open(db.conf());
  if (!snapshot.ok()) return notDone(snapshot.status());
  SnapshotSources read;
  ForgottenImages images;
  if (Status s = openSources(**snapshot, fs, read); !s.ok()) return notDone(s);
  if (Status s = findForgotten(fs, request, read.sources, images, out); !s.ok()) return notDone(s);
  const ForgetFindings& found = out.found;

  // The files of the folder first, as on data.txt; then the rows, all in the
  // forget's transaction: the history's entries without the students' images,
  // and the forget itself with the delete of their records.
  Outcome outcome = Outcome::Done();
  if (Status s = eraseOutsideRegister(fs, request, out, outcome); !s.ok()) return notDone(s);
  Transaction& t = change->transaction();
  const RegisterTables& tables = change->tables();
  uint64_t number = 0, seq = 0;
  const ErasedEntries to{
      [](uint64_t, uint64_t) { return Status::Ok(); },
      [&](const ChangeHead& head) {
        number = head.number;
        seq = 0;
        return Status::Ok();
      },
      [&](std::string_view bytes) { return tables.addHistoryPiece(t, seq++, bytes); },
      [&] { return tables.rewriteHistoryOfPieces(t, number); },
  };
  if (found.history.items > 0) {
    Status s = eraseFromEntries(read.history.read, read.history.length, images, to);
    if (!s.ok()) {
      if (!(s.is(ErrorKind::kDamaged) && s.what() == "forget")) s = std::move(s).about(kHistoryFile);
      return notDone(s);
    }
  }
  Outcome made = Outcome::Done();
  if (!found.data.empty()) {
    // The records went as a delete goes, their items without their images.
    Status s = change->beginReplace(Operation::kForget);
    auto next = found.data.begin();
    if (s.ok())
      s = forEachRecordIn(*change, [&](uint64_t index, const studentRecord& image) {
        if (next != found.data.end() && next->index == index) {
          ++next;
          return change->remove(index + 1, image, true);
        }
        return change->keep(image);
      });
    if (!s.ok()) return notDone(s);
    made = change->commitReplace();
  } else {
    made = change->recordOnly(Operation::kForget);
  }
  if (!made.made()) return notDone(made.status());
  combine(outcome, std::move(made));
  out.change = change->number();
  out.outcome = std::move(outcome);
  return out;
}

}  // namespace quorvan
