#include "changes/register_import.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "register/data_file.h"
#include "register/fields.h"
#include "register/register_change.h"
#include "changes/replacement_items.h"

namespace quorvan {

namespace {

constexpr size_t kFaultsKept = 100;

void addFault(ImportOutcome& out, std::string fault) {
  if (out.faults.size() < kFaultsKept) out.faults.push_back(std::move(fault));
  ++out.faultCount;
}

// Reads every row after the header, noting each refused one and handing
// each accepted one to `accept`. Returns the first failure of the input or
// of `accept`.
template <typename Accept>
Status forEachRow(CsvRecordReader& reader, ImportOutcome& out, Accept accept) {
  for (;;) {
    Result<std::optional<CsvRow>> row = reader.next();
    if (!row.ok()) return row.status();
    if (!row->has_value()) return Status::Ok();
    const CsvRow& r = **row;
    if (r.fault) {
      addFault(out, *r.fault);
      continue;
    }
    ++out.rows;
    Status s = accept(r);
    if (!s.ok()) return s;
  }
}

// Reads the header; false (with the faults or the failure noted) when rows
// cannot follow.
bool readHeader(CsvRecordReader& reader, ImportOutcome& out) {
  std::vector<std::string> faults;
  Status s = reader.readHeader(faults);
  for (std::string& f : faults) addFault(out, std::move(f));
  if (!s.ok()) out.outcome = Outcome::NotDone(s);
  if (!faults.empty()) out.outcome = Outcome::NotDone(Status::Failure("import", "the CSV was refused"));
  return s.ok() && faults.empty();
}

// Counts and checks the rows; memory does not grow with them.
ImportOutcome dryRun(ByteSource& csv, const ImportRequest& request) {
  ImportOutcome out;
  CsvRecordReader reader(csv, request.separator);
  if (!readHeader(reader, out)) return out;
  Status s = forEachRow(reader, out, [](const CsvRow&) { return Status::Ok(); });
  if (!s.ok()) {
    out.outcome = Outcome::NotDone(s);
    return out;
  }
  if (out.faultCount > 0) out.outcome = Outcome::NotDone(Status::Failure("import", "the CSV was refused"));
  return out;
}

}  // namespace

ImportOutcome importCsv(FileSystem& fs, ByteSource& csv, const ImportRequest& request) {
  ImportOutcome out;
  if (request.input) {
    Status own = checkNotRegistersOwn(fs, *request.input, request.inputShown);
    if (!own.ok()) {
      out.outcome = Outcome::NotDone(own);
      return out;
    }
  }
  if (request.dryRun) return dryRun(csv, request);
  const RegisterUse use = request.replace ? RegisterUse::kReplace : RegisterUse::kAppend;
  Result<RegisterChange> change = RegisterChange::open(fs, use, request.user, true);
  if (!change.ok()) {
    out.outcome = Outcome::NotDone(change.status());
    return out;
  }
  // Under the lock, the names are as the rename will find them.
  Status s = request.input ? checkNotRegistersOwn(fs, *request.input, request.inputShown) : Status::Ok();
  if (s.ok() && request.underLock) s = request.underLock();
  // An import appends to the register; a replace writes a new one, and
  // names the backup of the old one.
  const bool wholeRegister = request.replace && !change->reg().created;
  if (s.ok()) s = request.replace ? change->beginReplace(Operation::kReplace) : change->beginAppend(Operation::kImport);
  if (!s.ok()) {
    out.outcome = Outcome::NotDone(s);
    return out;
  }
  uint64_t number = 0;

  CsvRecordReader reader(csv, request.separator);
  if (!readHeader(reader, out)) {
    change->abandonAppend();
    return out;
  }
  s = forEachRow(reader, out, [&](const CsvRow& r) {
    // After a refusal the rest is only checked: nothing will be kept.
    if (out.faultCount > 0) return Status::Ok();
    const char* bytes = reinterpret_cast<const char*>(&r.record);
    if (!request.replace) return change->append(bytes, kRecordSize);
    Status appended = change->replacement().append(bytes, kRecordSize);
    if (appended.ok() && !wholeRegister) appended = change->add({ItemKind::kInserted, ++number, {}, r.record});
    return appended;
  });
  if (s.ok() && out.faultCount > 0) s = Status::Failure(ErrorKind::kInvalid, "import", "the CSV was refused");
  // A replaced register is backed up first, under the same lock.
  if (s.ok() && wholeRegister) {
    Result<std::string> backup = writeBackup(change->reg(), request.backup);
    if (backup.ok()) out.backupName = *backup;
    s = backup.status();
    Result<uint64_t> sum = s.ok() ? change->wholeSum() : Result<uint64_t>(s);
    if (sum.ok()) change->setBackup(out.backupName, change->info().size, *sum);
    else s = sum.status();
  }
  if (!s.ok()) {
    change->abandonAppend();
    out.outcome = Outcome::NotDone(s);
    return out;
  }
  // A whole register replaced names, beside its backup, the records that
  // went, came and changed.
  out.outcome = !request.replace ? change->finishAppend()
                : wholeRegister  ? change->commitReplace(std::nullopt, std::nullopt, itemsInto(*change))
                                 : change->commitReplace();
  return out;
}

}  // namespace quorvan
