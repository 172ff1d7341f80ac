/*
 * Gives a reader one way to read the history, whether it lies in a folder or in a database. Both
 * paths fill in whether a history exists, its length and a read function that shares ownership of
 * the open file behind it. Look at exists before calling read, which stays empty when there is no
 * history.
 */
#include "reading/register_history.h"

#include <memory>

#include "exchange/scratch_file.h"

namespace quorvan {

namespace {

Result<RegisterHistory> fromFolder(FileSystem& fs) {
  Result<HistorySnapshot> snapshot = openHistory(fs);
  if (!snapshot.ok()) return snapshot.status();
  RegisterHistory history;
  history.exists = snapshot->file.isOpen();
  history.length = history.exists ? snapshot->length : 0;
  history.settlement = std::move(snapshot->settlement);
  if (!history.exists) return history;
  // The reader is made from the file at its final place on the heap, and the closure holds both,
  // so the file lives as long as read does.
  auto file = std::make_shared<File>(std::move(snapshot->file));
  history.read = [file, read = readerOf(*file)](char* buf, size_t n, uint64_t offset, size_t& got) {
    return read(buf, n, offset, got);
  };
  return history;
}

Result<RegisterHistory> fromDatabase(DatabaseSnapshot& database) {
  RegisterHistory history;
  if (!database.hasHistory()) return history;
  Result<ScratchFile> opened = ScratchFile::open();
  if (!opened.ok()) return opened.status();
  auto spool = std::make_shared<ScratchFile>(std::move(*opened));
  DatabaseSnapshot::HistorySink sink;
  sink.append = [&](std::string_view bytes) {
    Result<uint64_t> at = spool->append(bytes);
    return at.ok() ? Status::Ok() : at.status();
  };
  sink.writeAt = [&](uint64_t offset, std::string_view bytes) { return spool->writeAt(offset, bytes); };
  Status s = database.readHistory(sink);
  if (!s.ok()) return s;
  history.exists = true;
  // Reached only after the whole copy succeeded, so a partly spooled history is never handed on.
  history.length = spool->size();
  history.read = [spool](char* buf, size_t n, uint64_t offset, size_t& got) {
    Result<size_t> read = spool->readAt(offset, buf, n);
    if (!read.ok()) return read.status();
    got = *read;
    return Status::Ok();
  };
  return history;
}

}  // namespace

Result<RegisterHistory> openRegisterHistory(FileSystem& fs, DatabaseSnapshot* database) {
  return database ? fromDatabase(*database) : fromFolder(fs);
}

}  // namespace quorvan
