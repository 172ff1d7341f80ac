/*
 * Reads a CSV into a register held in a database, either appending its rows or replacing every
 * record with them. Both paths take the change, call the request's hook under it, check the header
 * and then read row by row. An append sends good rows to the change at once and ends with
 * finishAppend; a replace collects them in a scratch file and hands that to replaceAllInDatabase
 * after the last row. One fault anywhere turns the outcome to not done.
 */
#include "changes/database_import.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "changes/database_replace.h"
#include "exchange/scratch_file.h"
#include "register/data_file.h"

namespace quorvan {

ImportOutcome importCsvIntoDatabase(RegisterInDatabase& db, FileSystem& fs, ByteSource& csv,
                                    const ImportRequest& request) {
  ImportOutcome out;
  // Returns `out` as filled so far, so faults and counts gathered before a failure still reach the
  // caller.
  const auto notDone = [&](Status s) {
    out.outcome = Outcome::NotDone(std::move(s));
    return out;
  };
  if (request.input) {
    Status own = checkNotRegistersOwn(fs, *request.input, request.inputShown);
    if (!own.ok()) return notDone(own);
  }
  if (request.dryRun) failedPrecondition("a dry run of a register in a database");
  Result<DatabaseChange> change = db.change(request.user, fs.clock());
  if (!change.ok()) return notDone(change.status());
  Status s = request.underLock ? request.underLock() : Status::Ok();
  // A replace is begun later, inside replaceAllInDatabase, since beginReplaceAll needs the
  // backup's name and sum.
  if (s.ok() && !request.replace) s = change->beginAppend(Operation::kImport);
  if (!s.ok()) return notDone(s);
  // A replace's rows are gathered first, as whole records in a scratch
  // file: the register is backed up and compared with them only once every
  // row is known to be good.
  std::optional<ScratchFile> rows;
  std::string gathered;
  if (request.replace) {
    Result<ScratchFile> scratch = ScratchFile::open();
    if (!scratch.ok()) return notDone(scratch.status());
    rows.emplace(std::move(*scratch));
  }
  const auto gather = [&]() -> Status {
    Result<uint64_t> appended = rows->append(gathered);
    gathered.clear();
    return appended.status();
  };

  CsvRecordReader reader(csv, request.separator);
  std::vector<std::string> faults;
  s = reader.readHeader(faults);
  // Keeps the first 100 texts but counts every fault: 250 bad rows leave 100 texts and a
  // faultCount of 250.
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
    if (rows) {
      gathered.append(reinterpret_cast<const char*>(&r.record), kRecordSize);
      if (gathered.size() >= kBlockBytes) s = gather();
    } else {
      s = change->append(r.record);
    }
    if (!s.ok()) return notDone(s);
  }
  if (out.faultCount > 0) return notDone(Status::Failure(ErrorKind::kInvalid, "import", "the CSV was refused"));
  if (!rows) {
    out.outcome = change->finishAppend();
    return out;
  }
  // Writes what is left below a full block; without it the last rows would be missing from the
  // scratch file.
  if (s = gather(); !s.ok()) return notDone(s);
  const File records(fs, ::dup(rows->fd()));
  if (!records.isOpen()) return notDone(Status::FromErrno("dup", errno));
  DatabaseReplacement replaced =
      replaceAllInDatabase(*change, fs, Operation::kReplace, request.backup, records, rows->size());
  out.outcome = std::move(replaced.outcome);
  out.backupName = std::move(replaced.backup);
  return out;
}

}  // namespace quorvan
