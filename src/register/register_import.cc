#include "register/register_import.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "register/data_file.h"
#include "register/register_reader.h"
#include "register/register_replace.h"
#include "register/fields.h"

namespace quorvan {

namespace {

constexpr size_t kFaultsKept = 100;

uint64_t hashBytes(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::string_view idOf(const char* record) { return fieldText(record, kIdField); }
std::string_view imageOf(const studentRecord& r) { return {reinterpret_cast<const char*>(&r), kRecordSize}; }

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

// Reads the header; false (with the faults noted) when rows cannot follow.
bool readHeader(CsvRecordReader& reader, ImportOutcome& out) {
  std::vector<std::string> faults;
  out.status = reader.readHeader(faults);
  for (std::string& f : faults) addFault(out, std::move(f));
  return out.status.ok() && faults.empty();
}

ImportOutcome dryRun(FileSystem& fs, ByteSource& csv, const ImportRequest& request, const RowNote& note) {
  ImportOutcome out;
  // The register's IDs, and its record images for a replace, as sorted hashes.
  std::vector<uint64_t> ids, images;
  RecordBlocks blocks(fs, std::string(kDataFile), true);
  for (;;) {
    Result<bool> more = blocks.next();
    if (!more.ok()) {
      out.status = more.status();
      return out;
    }
    if (!*more) break;
    for (size_t i = 0; i < blocks.records(); ++i) {
      ids.push_back(hashBytes(idOf(blocks.record(i))));
      if (request.replace) {
        const studentRecord image = recordImage(*reinterpret_cast<const studentRecord*>(blocks.record(i)));
        images.push_back(hashBytes(imageOf(image)));
      }
    }
  }
  std::sort(ids.begin(), ids.end());
  std::sort(images.begin(), images.end());
  std::vector<bool> kept(images.size(), false);

  CsvRecordReader reader(csv, request.separator);
  if (!readHeader(reader, out)) return out;
  out.status = forEachRow(reader, out, [&](const CsvRow& r) {
    const bool known = std::binary_search(ids.begin(), ids.end(), hashBytes(idOf(r.record.id)));
    Status s = note(r, known);
    if (!s.ok() || !request.replace) return s;
    // A row the same as a record not yet matched: that record stays.
    const uint64_t h = hashBytes(imageOf(r.record));
    for (auto it = std::lower_bound(images.begin(), images.end(), h); it != images.end() && *it == h; ++it) {
      const size_t at = static_cast<size_t>(it - images.begin());
      if (kept[at]) continue;
      kept[at] = true;
      ++out.stay;
      break;
    }
    return s;
  });
  if (!out.status.ok()) return out;
  if (request.replace) {
    out.go = images.size() - out.stay;
    out.come = out.rows - out.stay;
  }
  return out;
}

}  // namespace

ImportOutcome importCsv(FileSystem& fs, ByteSource& csv, const ImportRequest& request, const RowNote& note) {
  if (request.dryRun) return dryRun(fs, csv, request, note);
  ImportOutcome out;
  auto finish = [&](Status s) {
    out.status = std::move(s);
    return out;
  };

  Result<File> lock = lockRegister(fs);
  if (!lock.ok()) return finish(lock.status());
  std::optional<File> data;
  Result<File> opened = openFile(fs, kDataFile, O_RDONLY);
  if (opened.ok()) {
    data = std::move(*opened);
  } else if (opened.status().code() != ENOENT) {
    return finish(opened.status());
  }
  uint64_t size = 0;
  mode_t mode = 0600;
  if (data) {
    Result<FileInfo> info = fs.fstat(data->fd());
    if (!info.ok()) return finish(info.status());
    size = info->size;
    mode = info->mode;
    // Refuse a register its owner made read-only, as every other write does.
    Result<File> writable = openFile(fs, kDataFile, O_WRONLY);
    if (!writable.ok()) return finish(writable.status());
  }

  RegisterReplacement temp(fs);
  Status s = temp.create(mode);
  // Appending keeps the whole records; a partial tail is left behind.
  if (s.ok() && data && !request.replace) s = temp.copyFrom(data->fd(), 0, size - size % kRecordSize);
  if (!s.ok()) return finish(s);

  CsvRecordReader reader(csv, request.separator);
  if (!readHeader(reader, out)) return out;
  s = forEachRow(reader, out, [&](const CsvRow& r) {
    // After a refusal the rest is only checked: nothing will be kept.
    if (out.faultCount > 0) return Status::Ok();
    return temp.append(reinterpret_cast<const char*>(&r.record), kRecordSize);
  });
  if (!s.ok()) return finish(s);
  if (out.faultCount > 0) return out;

  if (data && request.replace) {
    Result<std::string> backup = writeBackup(fs, data->fd(), size, request.backup);
    if (!backup.ok()) return finish(backup.status());
    out.backupName = *backup;
  }
  s = temp.commit(lock->fd());
  out.written = temp.renamed();
  return finish(s);
}

}  // namespace quorvan
