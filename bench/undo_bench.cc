// Undo and history --last on long histories, against reading history.txt
// once in 1 MiB blocks and against walking every entry once with the
// history's reader (which checks each entry's checksum): planning `undo 100` with every later change after it
// (each an add), and with one import of 1,000,000 records after it; listing
// the last 10 changes. Best of three runs; the table gives the ratios.
//
// Files live in $QUORVAN_BENCH_DIR (default /var/tmp/quorvan-bench) and are
// warm in the page cache.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "history_views/history_listing.h"
#include "register_maker.h"

namespace quorvan::bench {
namespace {

std::string benchDir() {
  const char* dir = std::getenv("QUORVAN_BENCH_DIR");
  return dir && *dir ? dir : "/var/tmp/quorvan-bench";
}

// A history of `changes` adds, change 100 a modify, then (with `importAfter`)
// one import of that many records.
std::string makeHistory(uint64_t changes, uint64_t importAfter) {
  std::filesystem::create_directories(benchDir());
  const std::string path = benchDir() + "/history-" + std::to_string(changes) + "-" + std::to_string(importAfter) + ".txt";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path);
  std::string bytes = encodeHistoryHeader(1);
  for (uint64_t n = 1; n <= changes; ++n) {
    ChangeHead head;
    head.number = n;
    head.time = 1766570100 + static_cast<int64_t>(n);
    head.user = "bench";
    ChangeItem item;
    if (n == 100) {
      head.op = Operation::kModify;
      head.applied = Applied::kInPlace;
      item = {ItemKind::kChanged, 1, benchRecord(0, changes), benchRecord(1, changes)};
    } else {
      head.op = Operation::kAdd;
      head.applied = Applied::kAppended;
      item = {ItemKind::kInserted, n, {}, benchRecord(n, changes)};
    }
    bytes += encodeChange(head, &item, 1);
    if (bytes.size() > (8u << 20)) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      bytes.clear();
    }
  }
  if (importAfter > 0) {
    ChangeHead head;
    head.number = changes + 1;
    head.op = Operation::kImport;
    head.applied = Applied::kAppended;
    head.user = "bench";
    ChangeEncoder encoder;
    // The frame is written over once the entry's length is known.
    const long start = std::ftell(out) + static_cast<long>(bytes.size());
    bytes += encoder.begin(head);
    for (uint64_t i = 0; i < importAfter; ++i) {
      encoder.item({ItemKind::kInserted, changes + i + 1, {}, benchRecord(i, importAfter)}, bytes);
      if (bytes.size() > (8u << 20)) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        bytes.clear();
      }
    }
    bytes += encoder.end({}, {});
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    bytes.clear();
    const std::string frame = encoder.frame();
    std::fseek(out, start, SEEK_SET);
    std::fwrite(frame.data(), 1, frame.size(), out);
    std::fseek(out, 0, SEEK_END);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  return path;
}

struct History {
  explicit History(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    size = static_cast<uint64_t>(::lseek(fd, 0, SEEK_END));
    read = [this](char* buf, size_t n, uint64_t offset, size_t& got) {
      got = 0;
      while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) return Status::FromErrno("read history.txt", errno);
        if (r == 0) break;
        got += static_cast<size_t>(r);
      }
      return Status::Ok();
    };
  }
  ~History() { ::close(fd); }
  int fd;
  uint64_t size = 0;
  ReadAt read;
};

template <typename F>
double bestOfThree(F f) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double readOnce(const History& h) {
  return bestOfThree([&] {
    auto buf = std::make_unique<char[]>(1 << 20);
    for (uint64_t at = 0; at < h.size; at += 1 << 20) {
      size_t got = 0;
      if (!h.read(buf.get(), 1 << 20, at, got).ok()) throw std::runtime_error("read");
    }
  });
}

// Every entry read and checked once, items and all, by the history's reader.
double walkOnce(const History& h) {
  return bestOfThree([&] {
    HistoryReader reader(h.read, h.size);
    if (!reader.start().ok()) throw std::runtime_error("walk");
    for (;;) {
      Result<std::optional<ChangeHead>> head = reader.nextHead();
      if (!head.ok()) throw std::runtime_error("walk");
      if (!head->has_value()) break;
      for (;;) {
        Result<std::optional<ChangeItem>> item = reader.nextItem();
        if (!item.ok()) throw std::runtime_error("walk");
        if (!item->has_value()) break;
      }
    }
  });
}

long peakKiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void row(const char* label, double seconds, double read, double walk) {
  std::printf("| %s | %.3f s | %.3f s | %.1f | %.3f s | %.2f |\n", label, seconds, read, seconds / read, walk,
              seconds / walk);
}

}  // namespace
}  // namespace quorvan::bench

int main() {
  using namespace quorvan;
  using namespace quorvan::bench;
  std::printf("| case | time | read history.txt once | ratio | walk every entry once | ratio |\n"
              "|---|---|---|---|---|---|\n");
  for (uint64_t changes : {10'000ull, 100'000ull}) {
    const History h(makeHistory(changes, 0));
    const double baseline = readOnce(h);
    const double walk = walkOnce(h);
    const double undo = bestOfThree([&] {
      Result<UndoReading> r = readUndo(h.read, h.size, 100);
      if (!r.ok() || !r->decision.plan) throw std::runtime_error("undo 100 was not planned");
    });
    const std::string label = "plan undo 100 of " + std::to_string(changes) + " changes";
    row(label.c_str(), undo, baseline, walk);
    const double last = bestOfThree([&] {
      HistoryFilter filter;
      filter.last = 10;
      uint64_t rows = 0;
      Status s = forEachChange(h.read, h.size, filter, [&](const ChangeRow&) {
        ++rows;
        return Status::Ok();
      });
      if (!s.ok() || rows != 10) throw std::runtime_error("history --last 10 went wrong");
    });
    const std::string lastLabel = "history --last 10 of " + std::to_string(changes) + " changes";
    row(lastLabel.c_str(), last, baseline, walk);
  }
  const History h(makeHistory(1'000, 1'000'000));
  const long before = peakKiB();
  const double baseline = readOnce(h);
  const double walk = walkOnce(h);
  const double undo = bestOfThree([&] {
    Result<UndoReading> r = readUndo(h.read, h.size, 100);
    if (!r.ok() || !r->decision.plan) throw std::runtime_error("undo 100 was not planned");
  });
  row("plan undo 100 before an import of 1,000,000 records", undo, baseline, walk);
  std::printf("peak memory %ld KiB, %ld KiB before the undo past the import\n", peakKiB(), before);
  return 0;
}
