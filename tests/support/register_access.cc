/*
 * Runs the register's own reader, change, history and import code on the caller's FileSystem.
 * Nothing is kept between calls, and a failed step in a read ends it with that step's status.
 * Counting changes goes through the same head reader that tests can call on a ReadAt of their own,
 * while an import first becomes CSV text in memory.
 */
#include "support/register_access.h"

#include "register/file_names.h"
#include "register/history_log.h"
#include "register/register_change.h"
#include "history_views/history_listing.h"
#include "exchange/csv_import.h"
#include "exchange/record_format.h"
#include "changes/register_import.h"
#include "reading/register_reader.h"

namespace quorvan::testing {

Status readEveryRecord(FileSystem& fs, std::string* records) {
  RecordBlocks blocks(fs, RecordSource::theRegister());
  for (;;) {
    Result<bool> more = blocks.next();
    // Blocks appended before a failure stay in `records`.
    if (!more.ok()) return more.status();
    if (!*more) return Status::Ok();
    // One append takes the whole block: 3 records add 3 * kRecordSize bytes.
    if (records) records->append(blocks.record(0), blocks.records() * kRecordSize);
  }
}

Status settleAsTheNextChange(FileSystem& fs) {
  // The opened change is a temporary, gone once this statement ends.
  return RegisterChange::open(fs, RegisterUse::kChangeInPlace, "settler").status();
}

Result<uint64_t> countChanges(FileSystem& fs) {
  Result<HistorySnapshot> snapshot = openHistory(fs);
  if (!snapshot.ok()) return snapshot.status();
  // No open file means no history, which counts as 0, not as an error.
  if (!snapshot->file.isOpen()) return uint64_t{0};
  Result<std::vector<ChangeHead>> heads = readHeads(readerOf(snapshot->file), snapshot->length);
  if (!heads.ok()) return heads.status();
  return static_cast<uint64_t>(heads->size());
}

Outcome importRecords(FileSystem& fs, const std::vector<studentRecord>& records, bool replace) {
  std::string csv;
  const std::unique_ptr<RecordLayout> layout = makeRecordLayout(Layout::kCsv, false, {});
  layout->begin(csv);
  for (const studentRecord& r : records) {
    const studentRecord image = recordImage(r);
    layout->row(0, reinterpret_cast<const char*>(&image), csv);
  }
  StringSource source(csv);
  ImportRequest request;
  request.replace = replace;
  request.backup = {"backups", "20261224-101500"};
  return importCsv(fs, source, request).outcome;
}

Result<std::vector<ChangeHead>> readHeads(const ReadAt& read, uint64_t length) {
  std::vector<ChangeHead> heads;
  const Status s = forEachHead(read, length, [&](const ChangeHead& h) {
    heads.push_back(h);
    return Status::Ok();
  });
  // Heads gathered before a failure are dropped.
  if (!s.ok()) return s;
  return heads;
}

}  // namespace quorvan::testing
