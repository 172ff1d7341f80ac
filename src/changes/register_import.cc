#include "changes/register_import.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "register/history_log.h"
#include "register/data_file.h"
#include "register/fields.h"
#include "register/register_replacement.h"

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
  Result<OpenRegister> reg = openRegister(fs, O_RDONLY, true);
  if (!reg.ok()) {
    out.outcome = Outcome::NotDone(reg.status());
    return out;
  }
  const FileInfo& info = reg->info;
  RegisterReplacement temp(*reg);
  // Under the lock, the names are as the rename will find them.
  Status s = request.input ? checkNotRegistersOwn(fs, *request.input, request.inputShown) : Status::Ok();
  if (s.ok()) s = checkReplaceable(fs, info);
  if (s.ok() && request.underLock) s = request.underLock();
  if (s.ok()) s = temp.create(info.mode, &info);
  // Appending keeps the whole records; a partial tail is left behind.
  const uint64_t kept = info.size - info.size % kRecordSize;
  if (s.ok() && !request.replace) s = temp.appendCopy(reg->file, 0, kept);

  // The history names the imported records; a replace of a register that had
  // records names the backup of the old one instead.
  const bool wholeRegister = request.replace && !reg->created;
  ChangeRecording history(*reg);
  if (s.ok()) {
    const Operation op = request.replace ? Operation::kReplace : Operation::kImport;
    s = history.begin(newChangeHead(*reg, op, Applied::kReplaced, request.user));
  }
  uint64_t number = request.replace ? 0 : kept / kRecordSize;

  CsvRecordReader reader(csv, request.separator);
  if (s.ok() && readHeader(reader, out)) {
    s = forEachRow(reader, out, [&](const CsvRow& r) {
      // After a refusal the rest is only checked: nothing will be kept.
      if (out.faultCount > 0) return Status::Ok();
      Status appended = temp.append(reinterpret_cast<const char*>(&r.record), kRecordSize);
      if (appended.ok() && !wholeRegister) appended = history.add({ItemKind::kInserted, ++number, {}, r.record});
      return appended;
    });
    if (s.ok() && out.faultCount > 0) s = Status::Failure("import", "the CSV was refused");
    // A replaced register is backed up first, under the same lock.
    if (s.ok() && wholeRegister) {
      Result<std::string> backup = writeBackup(*reg, request.backup);
      if (backup.ok()) out.backupName = *backup;
      s = backup.status();
    }
    Result<FileInfo> made = s.ok() ? temp.prepare() : Result<FileInfo>(s);
    if (made.ok()) {
      if (wholeRegister) history.setBackup(out.backupName);
      s = history.commit({true, made->device, made->inode, made->size});
    } else {
      s = made.status();
    }
    out.outcome = s.ok() ? temp.commit() : Outcome::NotDone(s);
    if (out.outcome.made()) history.keep();
  } else if (!s.ok()) {
    out.outcome = Outcome::NotDone(s);
  }
  // An empty register made for the import goes again if nothing came of it.
  if (!out.outcome.made() && reg->created) fs.remove(kDataFile);
  return out;
}

}  // namespace quorvan
