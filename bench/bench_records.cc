// The record accesses against the plain baselines of their kind, in one run:
// scans against a 1 MiB read loop, deletes against a plain safe replacement
// (copy_file_range, fsync, rename, fsync the folder), modify and append
// against one pwrite and one fsync, modify and edit also against their own
// protocol in plain system calls (an entry appended to a log and synced, the
// record written in place and synced), an import of 1,000 rows against a read
// of the register, an append and two syncs, and an undo of the last add
// against a truncate and an fsync. Every change is recorded in the history, as
// the program records it. The table at the end gives the ratios.
//
// Files live in $QUORVAN_BENCH_DIR (default /var/tmp/quorvan-bench) and are
// warm in the page cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "changes/register_edit.h"
#include "changes/register_import.h"
#include "changes/register_undo.h"
#include "exchange/record_format.h"
#include "text/record_text.h"
#include "files/posix_file_system.h"
#include "reading/register_reader.h"
#include "reading/record_selection.h"
#include "text/record_match.h"
#include "register/data_file.h"
#include "register/history_log.h"
#include "register/register_change.h"
#include "register_maker.h"

namespace quorvan::bench {
namespace {

std::string benchDir() {
  const char* dir = std::getenv("QUORVAN_BENCH_DIR");
  return dir && *dir ? dir : "/var/tmp/quorvan-bench";
}

// The pristine register of `count` records, made once.
std::string master(uint64_t count, bool twins) {
  const std::string path =
      benchDir() + "/master-" + std::to_string(count) + (twins ? "-twins" : "") + ".txt";
  static std::map<std::string, bool> made;
  if (!made[path]) {
    std::filesystem::create_directories(benchDir());
    writeRegister(path, count, twins);
    made[path] = true;
  }
  return path;
}

void copyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) throw std::runtime_error("cannot copy " + from);
  struct stat st {};
  ::fstat(in, &st);
  off_t left = st.st_size;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n <= 0) throw std::runtime_error("copy_file_range failed");
    left -= n;
  }
  ::close(in);
  ::close(out);
}

// A working folder holding a fresh copy of a master register as data.txt.
struct WorkFolder {
  WorkFolder(uint64_t count, bool twins = false)
      : path(benchDir() + "/work-" + std::to_string(count) + (twins ? "-twins" : "")),
        source(master(count, twins)),
        fs(path) {
    std::filesystem::create_directories(path);
    // Every change is recorded in history.txt: the timed ones append to a
    // history that is there already, as on a register in use.
    std::filesystem::remove(path + "/history.txt");
    restore();
    appendRecord(fs, benchRecord(0, 1), "bench");
    restore();
    // That add is undone by the copy: the next change settles its entry
    // away, and that is done now.
    static_cast<void>(RegisterChange::open(fs, RegisterUse::kChangeInPlace, "bench"));
  }
  // Synced, so no write-back of the copy competes with the timed operation.
  void restore() {
    copyFile(source, data());
    const int fd = ::open(data().c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
  }
  std::string data() const { return path + "/data.txt"; }
  std::string path;
  std::string source;
  PosixFileSystem fs;
};

void setBytes(benchmark::State& state, uint64_t perIteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * perIteration));
}

void BM_SearchAbsent(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  studentRecord c{};
  for (auto _ : state) {
    auto found = findRecord(work.fs, kAbsentName, c);
    if (!found.ok() || found->has_value()) state.SkipWithError("search went wrong");
  }
  setBytes(state, count * kRecordSize);
}

void BM_SearchLast(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  studentRecord c{};
  for (auto _ : state) {
    auto found = findRecord(work.fs, kLastName, c);
    if (!found.ok() || **found != count - 1) state.SkipWithError("search went wrong");
  }
  setBytes(state, count * kRecordSize);
}

// The plain sequential read of the same file, 1 MiB a read.
void BM_BaselineRead(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    const int fd = ::open(work.data().c_str(), O_RDONLY | O_CLOEXEC);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  }
  setBytes(state, count * kRecordSize);
}

// quorvan-records find as it reads: every record of the register through
// the matcher, block by block under the lock, as its loop does. Nothing matches, so every field
// is compared.
void benchFind(benchmark::State& state, const MatchRule& rule) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  const RecordMatcher matcher(rule);
  for (auto _ : state) {
    uint64_t found = 0;
    RecordBlocks blocks(work.fs, RecordSource::theRegister());
    std::vector<unsigned char> chosen;
    for (Result<bool> more = blocks.next(); more.ok() && *more; more = blocks.next()) {
      matcher.matchEach(blocks.record(0), blocks.records(), chosen);
      for (size_t i = 0; i < blocks.records(); ++i) found += chosen[i];
    }
    if (found != 0) state.SkipWithError("find went wrong");
  }
  setBytes(state, count * kRecordSize);
}

void BM_FindAnyField(benchmark::State& state) { benchFind(state, {kAbsentName, {}, false, false}); }
// Typed with an accent: folded once, to plain ASCII, before the read.
void BM_FindAnyFieldAccented(benchmark::State& state) { benchFind(state, {"Zoë Ørsted", {}, false, false}); }
void BM_FindName(benchmark::State& state) { benchFind(state, {kAbsentName, 1, false, false}); }

// Deletes `name` from a fresh copy of the register each iteration. Timed is
// what the operator waits for: until the outcome is known. The old file's
// space is freed after the screen is written, as the delete screen does.
void benchDelete(benchmark::State& state, bool twins, const char* name, uint64_t expectRemoved) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count, twins);
  studentRecord c{};
  // The history goes back with the register, so each delete finds its
  // register as the history says and records its change on the same history.
  const std::string history = work.path + "/history.txt";
  struct stat before {};
  const off_t historySize = ::stat(history.c_str(), &before) == 0 ? before.st_size : 0;
  for (auto _ : state) {
    DeleteResult r = deleteRecords(work.fs, name, c);
    if (!r.outcome.durable() || r.removed != expectRemoved) {
      state.SkipWithError("delete went wrong");
      break;
    }
    state.PauseTiming();
    r.replaced.reset();
    work.restore();
    const bool cut = historySize == 0 || ::truncate(history.c_str(), historySize) == 0;
    state.ResumeTiming();
    if (!cut) {
      state.SkipWithError("truncate went wrong");
      break;
    }
  }
  setBytes(state, count * kRecordSize);
}

void BM_DeleteOne(benchmark::State& state) { benchDelete(state, false, kLastName, 1); }

// Every odd record is a twin but the last, which has a name of its own.
void BM_DeleteEveryOther(benchmark::State& state) {
  benchDelete(state, true, kTwinName, static_cast<uint64_t>(state.range(0)) / 2 - 1);
}

// The plain safe replacement: copy, fsync, rename over, fsync the folder.
void BM_BaselineReplace(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  const std::string temp = work.path + "/temp.txt";
  for (auto _ : state) {
    copyFile(work.data(), temp);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), work.data().c_str());
    const int dir = ::open(work.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
  }
  setBytes(state, count * kRecordSize);
}

void BM_ModifyLast(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  studentRecord images[2] = {benchRecord(count - 1, count), benchRecord(count - 1, count)};
  storeField(images[1].phoneNo, "555-0000");
  int i = 0;
  for (auto _ : state) {
    if (!rewriteRecord(work.fs, count - 1, images[i], images[1 - i]).ok())
      state.SkipWithError("modify went wrong");
    i = 1 - i;
  }
  setBytes(state, kRecordSize);
}

void BM_AppendOne(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  const studentRecord r = benchRecord(count, count + 1);
  // The history as it was before the add goes back with the register, so
  // each add records its change on the same history, as the operator's do.
  const std::string history = work.path + "/history.txt";
  struct stat before {};
  const off_t historySize = ::stat(history.c_str(), &before) == 0 ? before.st_size : 0;
  for (auto _ : state) {
    if (!appendRecord(work.fs, r).ok()) {
      state.SkipWithError("append went wrong");
      break;
    }
    state.PauseTiming();
    int cut = ::truncate(work.data().c_str(), static_cast<off_t>(count * kRecordSize));
    if (cut == 0 && historySize > 0) cut = ::truncate(history.c_str(), historySize);
    state.ResumeTiming();
    if (cut != 0) {
      state.SkipWithError("truncate went wrong");
      break;
    }
  }
  setBytes(state, kRecordSize);
}

// One pwrite over a record in place and one fsync: the least a durable
// rewrite can cost.
void BM_BaselineOverwriteSync(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  studentRecord images[2] = {benchRecord(count - 1, count), benchRecord(count - 1, count)};
  storeField(images[1].phoneNo, "555-0000");
  const int fd = ::open(work.data().c_str(), O_WRONLY | O_CLOEXEC);
  int i = 0;
  for (auto _ : state) {
    if (::pwrite(fd, &images[i], kRecordSize, static_cast<off_t>((count - 1) * kRecordSize)) != kRecordSize) {
      state.SkipWithError("pwrite went wrong");
      break;
    }
    ::fsync(fd);
    i = 1 - i;
  }
  ::close(fd);
  setBytes(state, kRecordSize);
}

// The same safe rewrite as modify's, in plain system calls: the journal
// written to a scratch file and synced with its folder, the record written
// in place and synced, the journal removed.
void BM_BaselineJournalledOverwrite(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  studentRecord images[2] = {benchRecord(count - 1, count), benchRecord(count - 1, count)};
  storeField(images[1].phoneNo, "555-0000");
  const std::string temp = work.path + "/temp.txt";
  const int fd = ::open(work.data().c_str(), O_WRONLY | O_CLOEXEC);
  const int dir = ::open(work.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  char journal[432] = {};
  int i = 0;
  for (auto _ : state) {
    const int j = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool journalled = ::pwrite(j, journal, sizeof journal, 0) == sizeof journal;
    ::fsync(j);
    ::close(j);
    ::fsync(dir);
    if (!journalled ||
        ::pwrite(fd, &images[i], kRecordSize, static_cast<off_t>((count - 1) * kRecordSize)) != kRecordSize) {
      state.SkipWithError("pwrite went wrong");
      break;
    }
    ::fsync(fd);
    ::unlink(temp.c_str());
    i = 1 - i;
  }
  ::close(dir);
  ::close(fd);
  setBytes(state, kRecordSize);
}

// One pwrite of a record at the end and one fsync: the least a durable
// append can cost.
void BM_BaselineWriteSync(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  const studentRecord r = benchRecord(count, count + 1);
  const int fd = ::open(work.data().c_str(), O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    const bool written = ::pwrite(fd, &r, sizeof r, static_cast<off_t>(count * kRecordSize)) == sizeof r;
    ::fsync(fd);
    state.PauseTiming();
    const bool cut = ::ftruncate(fd, static_cast<off_t>(count * kRecordSize)) == 0;
    state.ResumeTiming();
    if (!written || !cut) {
      state.SkipWithError("pwrite or ftruncate went wrong");
      break;
    }
  }
  ::close(fd);
  setBytes(state, kRecordSize);
}

// The same rewrite as modify's and edit's, in plain system calls: an entry of
// their size appended to a log and synced, the record written in place and
// synced.
void BM_BaselineLoggedOverwrite(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  studentRecord images[2] = {benchRecord(count - 1, count), benchRecord(count - 1, count)};
  storeField(images[1].phoneNo, "555-0000");
  const std::string log = work.path + "/plain-log.txt";
  const int fd = ::open(work.data().c_str(), O_WRONLY | O_CLOEXEC);
  const int l = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  char entry[560] = {};
  off_t logEnd = 0;
  int i = 0;
  for (auto _ : state) {
    const bool logged = ::pwrite(l, entry, sizeof entry, logEnd) == sizeof entry;
    logEnd += sizeof entry;
    ::fsync(l);
    if (!logged ||
        ::pwrite(fd, &images[i], kRecordSize, static_cast<off_t>((count - 1) * kRecordSize)) != kRecordSize) {
      state.SkipWithError("pwrite went wrong");
      break;
    }
    ::fsync(fd);
    i = 1 - i;
  }
  ::close(l);
  ::close(fd);
  ::unlink(log.c_str());
  setBytes(state, kRecordSize);
}

// quorvan-records edit --record N, as the command makes it: the record read
// by its number, then rewritten.
void BM_EditByNumber(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  RecordSelector last;
  last.number = count;
  int i = 0;
  for (auto _ : state) {
    Result<Selection> picked = selectRecords(work.fs, {last});
    if (!picked.ok() || picked->records.size() != 1) {
      state.SkipWithError("selection went wrong");
      break;
    }
    const SelectedRecord& r = picked->records.front();
    const studentRecord updated = withValues(r.image, {{7, i ? "555-0000" : "555-1111"}});
    if (!editSelected(work.fs, r, updated, "bench").durable()) state.SkipWithError("edit went wrong");
    i = 1 - i;
  }
  setBytes(state, kRecordSize);
}

// The CSV of 1,000 new rows, as export writes them.
std::string thousandRows(uint64_t from) {
  std::string csv;
  const std::unique_ptr<RecordLayout> layout = makeRecordLayout(Layout::kCsv, false, {});
  layout->begin(csv);
  for (uint64_t i = 0; i < 1000; ++i) {
    const studentRecord r = recordImage(benchRecord(from + i, from + i + 1));
    layout->row(0, reinterpret_cast<const char*>(&r), csv);
  }
  return csv;
}

class StringBytes final : public ByteSource {
 public:
  explicit StringBytes(const std::string& s) : s_(s) {}
  Result<size_t> read(char* buf, size_t n) override {
    const size_t k = std::min(n, s_.size() - at_);
    std::memcpy(buf, s_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  const std::string& s_;
  size_t at_ = 0;
};

// An import of 1,000 rows at the end of the register; data.txt and the
// history go back to their size after each.
void BM_ImportThousand(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  const std::string csv = thousandRows(count);
  const std::string history = work.path + "/history.txt";
  struct stat before {};
  const off_t historySize = ::stat(history.c_str(), &before) == 0 ? before.st_size : 0;
  for (auto _ : state) {
    StringBytes source(csv);
    ImportRequest request;
    request.user = "bench";
    const ImportOutcome out = importCsv(work.fs, source, request);
    if (!out.outcome.durable() || out.rows != 1000) {
      state.SkipWithError("import went wrong");
      break;
    }
    state.PauseTiming();
    int cut = ::truncate(work.data().c_str(), static_cast<off_t>(count * kRecordSize));
    if (cut == 0 && historySize > 0) cut = ::truncate(history.c_str(), historySize);
    state.ResumeTiming();
    if (cut != 0) {
      state.SkipWithError("truncate went wrong");
      break;
    }
  }
  setBytes(state, 1000 * kRecordSize);
}

// What an import must cost at least: a read of the register (for its checks),
// an append of the rows, a sync of them and a sync of a log.
void BM_BaselineReadAppendTwoSyncs(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  const std::string log = work.path + "/plain-log.txt";
  std::vector<char> buf(1 << 20);
  const std::string rows(1000 * kRecordSize, 'r');
  for (auto _ : state) {
    const int fd = ::open(work.data().c_str(), O_RDWR | O_CLOEXEC);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    const bool written = ::pwrite(fd, rows.data(), rows.size(), static_cast<off_t>(count * kRecordSize)) ==
                         static_cast<ssize_t>(rows.size());
    ::fsync(fd);
    const int l = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool logged = ::pwrite(l, buf.data(), 200, 0) == 200;
    ::fsync(l);
    ::close(l);
    state.PauseTiming();
    const bool cut = ::ftruncate(fd, static_cast<off_t>(count * kRecordSize)) == 0;
    ::close(fd);
    state.ResumeTiming();
    if (!written || !logged || !cut) {
      state.SkipWithError("plain import went wrong");
      break;
    }
  }
  ::unlink(log.c_str());
  setBytes(state, 1000 * kRecordSize);
}

// The undo of an add whose record is the last: a cut, not a copy. The add is
// made again, untimed, before each, and the history goes back to its size
// after each, so each undo reads the same history.
void BM_UndoLastAdd(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  const studentRecord r = benchRecord(count, count + 1);
  const std::string history = work.path + "/history.txt";
  struct stat before {};
  const off_t historySize = ::stat(history.c_str(), &before) == 0 ? before.st_size : 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool added = appendRecord(work.fs, r, "bench").ok();
    state.ResumeTiming();
    const UndoOutcome out = undoChange(work.fs, std::nullopt, "bench", {work.path + "/backups", "bench"});
    state.PauseTiming();
    const bool cut = historySize == 0 || ::truncate(history.c_str(), historySize) == 0;
    state.ResumeTiming();
    if (!added || !out.outcome.durable() || !cut) {
      state.SkipWithError("undo went wrong");
      break;
    }
  }
  setBytes(state, kRecordSize);
}

// One ftruncate and one fsync: the least an undo of the last record costs.
void BM_BaselineTruncateSync(benchmark::State& state) {
  const auto count = static_cast<uint64_t>(state.range(0));
  WorkFolder work(count);
  const studentRecord r = benchRecord(count, count + 1);
  const int fd = ::open(work.data().c_str(), O_WRONLY | O_CLOEXEC);
  for (auto _ : state) {
    state.PauseTiming();
    const bool written = ::pwrite(fd, &r, sizeof r, static_cast<off_t>(count * kRecordSize)) == sizeof r;
    ::fsync(fd);
    state.ResumeTiming();
    const bool cut = ::ftruncate(fd, static_cast<off_t>(count * kRecordSize)) == 0;
    ::fsync(fd);
    if (!written || !cut) {
      state.SkipWithError("pwrite or ftruncate went wrong");
      break;
    }
  }
  ::close(fd);
  setBytes(state, kRecordSize);
}

constexpr int64_t kSizes[] = {10'000, 100'000, 1'000'000};

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kSizes) b->Arg(n);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BaselineRead)->Apply(sizes);
BENCHMARK(BM_SearchAbsent)->Apply(sizes);
BENCHMARK(BM_SearchLast)->Apply(sizes);
BENCHMARK(BM_FindAnyField)->Apply(sizes);
BENCHMARK(BM_FindAnyFieldAccented)->Apply(sizes);
BENCHMARK(BM_FindName)->Apply(sizes);
BENCHMARK(BM_BaselineReplace)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_DeleteOne)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_DeleteEveryOther)->Apply(sizes)->MinTime(1.0);
BENCHMARK(BM_BaselineOverwriteSync)->Apply(sizes);
BENCHMARK(BM_BaselineJournalledOverwrite)->Apply(sizes);
BENCHMARK(BM_BaselineWriteSync)->Apply(sizes);
BENCHMARK(BM_BaselineLoggedOverwrite)->Apply(sizes);
BENCHMARK(BM_ModifyLast)->Apply(sizes);
BENCHMARK(BM_EditByNumber)->Apply(sizes);
BENCHMARK(BM_AppendOne)->Apply(sizes);
BENCHMARK(BM_BaselineReadAppendTwoSyncs)->Apply(sizes);
BENCHMARK(BM_ImportThousand)->Apply(sizes);
BENCHMARK(BM_BaselineTruncateSync)->Apply(sizes);
BENCHMARK(BM_UndoLastAdd)->Apply(sizes);

// Prints the usual table, then each case against its baseline.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions, the median stands for the case.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median)
        timeOf_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %12s %12s %12s   %s\n", "case", "10,000", "100,000", "1,000,000", "measure");
    row("search absent", "BM_SearchAbsent", "BM_BaselineRead", true, "throughput vs 1 MiB read loop");
    row("search last", "BM_SearchLast", "BM_BaselineRead", true, "throughput vs 1 MiB read loop");
    row("find, any field", "BM_FindAnyField", "BM_BaselineRead", false, "time vs 1 MiB read loop");
    row("find, any, accented", "BM_FindAnyFieldAccented", "BM_BaselineRead", false, "time vs 1 MiB read loop");
    row("find, one field", "BM_FindName", "BM_BaselineRead", false, "time vs 1 MiB read loop");
    row("delete one", "BM_DeleteOne", "BM_BaselineReplace", false, "time vs plain safe replacement");
    row("delete every other", "BM_DeleteEveryOther", "BM_BaselineReplace", false,
        "time vs plain safe replacement");
    row("modify last", "BM_ModifyLast", "BM_BaselineOverwriteSync", false,
        "time vs pwrite in place + fsync");
    row("modify last", "BM_ModifyLast", "BM_BaselineJournalledOverwrite", false,
        "time vs the old journal in plain calls");
    row("modify last", "BM_ModifyLast", "BM_BaselineLoggedOverwrite", false,
        "time vs entry + pwrite, 2 fsyncs, in plain calls");
    row("edit --record N", "BM_EditByNumber", "BM_BaselineLoggedOverwrite", false,
        "time vs entry + pwrite, 2 fsyncs, in plain calls");
    row("append one", "BM_AppendOne", "BM_BaselineWriteSync", false, "time vs pwrite at the end + fsync");
    row("import 1,000 rows", "BM_ImportThousand", "BM_BaselineReadAppendTwoSyncs", false,
        "time vs read + append + 2 fsyncs");
    row("undo of the last add", "BM_UndoLastAdd", "BM_BaselineTruncateSync", false,
        "time vs ftruncate + fsync");
  }

 private:
  void row(const char* label, const std::string& measured, const std::string& baseline,
           bool throughput, const char* what) {
    std::printf("%-22s", label);
    for (int64_t n : kSizes) {
      const std::string suffix = "/" + std::to_string(n);
      const auto m = timeOf_.find(measured + suffix);
      const auto b = timeOf_.find(baseline + suffix);
      if (m == timeOf_.end() || b == timeOf_.end() || m->second <= 0 || b->second <= 0) {
        std::printf(" %12s", "-");
        continue;
      }
      // Same bytes per case, so a throughput ratio is the inverse time ratio.
      std::printf(" %12.2f", throughput ? b->second / m->second : m->second / b->second);
    }
    std::printf("   %s\n", what);
  }

  std::map<std::string, double> timeOf_;
};

}  // namespace
}  // namespace quorvan::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quorvan::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
