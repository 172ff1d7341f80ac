#include "changes/database_import.h"

namespace quorvan {

ImportOutcome importCsvIntoDatabase(DatabaseRegister& db, FileSystem& fs, ByteSource& csv,
                                    const ImportRequest& request) {
  ImportOutcome out;
  const auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  if (request.input) {
    Status own = checkNotRegistersOwn(fs, *request.input, request.inputShown);
    if (!own.ok()) return notDone(own);
  }
  if (request.dryRun || request.replace)
    failedPrecondition("a dry run or a replace of a register in a database");
  Result<DatabaseChange> change = db.change(request.user, fs.clock());
  if (!change.ok()) return notDone(change.status());
  Status s = request.underLock ? request.underLock() : Status::Ok();
  if (s.ok()) s = change->beginAppend(Operation::kImport);
  if (!s.ok()) return notDone(s);

  CsvRecordReader reader(csv, request.separator);
  std::vector<std::string> faults;
  s = reader.readHeader(faults);
  const auto addFault = [&](std::string fault) {
    if (out.faults.size() < 100) out.faults.push_back(std::move(fault));
    ++out.faultCount;
  };
  for (std::string& f : faults) addFault(std::move(f));
  if (!s.ok()) return notDone(s);
  if (out.faultCount > 0) return notDone(Status::Failure("import", "the CSV was refused"));
  for (;;) {
    Result<std::optional<CsvRow>> row = reader.next();
    if (!row.ok()) return notDone(row.status());
    if (!row->has_value()) break;
    const CsvRow& r = **row;
    if (r.fault) {
      addFault(*r.fault);
      continue;
    }
    ++out.rows;
    // After a refusal the rest is only checked: nothing will be kept.
    if (out.faultCount > 0) continue;
    if (s = change->append(r.record); !s.ok()) return notDone(s);
  }
  if (out.faultCount > 0) return notDone(Status::Failure(ErrorKind::kInvalid, "import", "the CSV was refused"));
  out.outcome = change->finishAppend();
  return out;
}

}  // namespace quorvan
