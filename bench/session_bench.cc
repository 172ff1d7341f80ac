// The real program on large registers, measured from outside: processor time
// per search next to `cat data.txt > /dev/null`, peak memory at 100,000 and
// 1,000,000 records, and the processor time of the title page's animation.
//
// Usage: quorvan_session_bench PATH-TO-QUORVAN [FOLDER]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "files/posix_file_system.h"
#include "register_maker.h"
#include "settings/login_settings.h"
#include "settings/password_hash.h"
#include "settings/settings_writer.h"
#include "support/process.h"

namespace {

using namespace quorvan;

struct Usage {
  double cpuSeconds = 0;  // user + system
  double wallSeconds = 0;
  long peakKiB = 0;
  int status = -1;
};

// Runs argv in `folder` with `input` on standard input and output thrown
// away; the program's pauses are real, as the title page's are measured.
Usage run(const std::vector<std::string>& argv, const std::string& folder, const std::string& input) {
  const auto start = std::chrono::steady_clock::now();
  const testing::ProcessResult r = testing::runPiped(argv, folder, input, {.outputFile = "/dev/null"});
  Usage u;
  u.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  u.cpuSeconds = r.cpuSeconds;
  u.peakKiB = r.peakKiB;
  u.status = r.exitStatus;
  return u;
}

const std::string kLogin = "\nbench\nbench\n\n";

std::string searches(int count, const char* name) {
  std::string s;
  for (int i = 0; i < count; ++i) s += std::string("4\n") + name + "\n\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-QUORVAN [FOLDER]\n", argv[0]);
    return 2;
  }
  const std::string quorvan = std::filesystem::absolute(argv[1]);
  const std::string folder = argc > 2 ? argv[2] : "/var/tmp/quorvan-session-bench";
  std::filesystem::create_directories(folder);
  Result<std::string> hash = makePasswordHash("bench");
  PosixFileSystem files(folder);
  if (!hash.ok() || !writeLoginSettings(files, {"bench", *hash}).durable()) {
    std::fprintf(stderr, "cannot write %s/login.conf\n", folder.c_str());
    return 1;
  }
  const std::string data = folder + "/data.txt";

  // Peak memory in a session of search, modify and delete.
  const std::string mixed = kLogin + searches(1, bench::kAbsentName) + searches(1, bench::kLastName) +
                            "2\n" + bench::kLastName + "\n\nChanged Name\nC\nB\nA\nE\n1\n2\n\n" +
                            "3\nChanged Name\n\n5\n";
  long peak[2] = {0, 0};
  const uint64_t sizes[2] = {100'000, 1'000'000};
  for (int i = 0; i < 2; ++i) {
    bench::writeRegister(data, sizes[i]);
    peak[i] = run({quorvan}, folder, mixed).peakKiB;
  }

  // Processor time per search: 20 searches against none, on 1,000,000 records.
  bench::writeRegister(data, 1'000'000);
  run({"cat", data}, folder, "");  // warm the page cache
  const Usage none = run({quorvan}, folder, kLogin + "5\n");
  const Usage twenty = run({quorvan}, folder, kLogin + searches(20, bench::kAbsentName) + "5\n");
  Usage cat;
  for (int i = 0; i < 5; ++i) {
    const Usage u = run({"cat", data}, folder, "");
    if (i == 0 || u.wallSeconds < cat.wallSeconds) cat = u;
  }

  // The title page and its animation, then the end of input at the login.
  const Usage title = run({quorvan}, folder, "\n");

  std::printf("register of 1,000,000 records (200 MB), warm in the page cache\n");
  std::printf("  processor time per search for an absent name  %8.2f ms\n",
              (twenty.cpuSeconds - none.cpuSeconds) / 20 * 1000);
  std::printf("  cat data.txt > /dev/null                      %8.2f ms wall, %.2f ms processor\n",
              cat.wallSeconds * 1000, cat.cpuSeconds * 1000);
  std::printf("peak resident size, search + modify + delete session\n");
  std::printf("  100,000 records    %8ld KiB\n", peak[0]);
  std::printf("  1,000,000 records  %8ld KiB  (difference %ld KiB; allowed 256)\n", peak[1],
              peak[1] - peak[0]);
  std::printf("title page and 3.75 s animation: %.1f ms processor time in %.2f s (allowed 50 ms)\n",
              title.cpuSeconds * 1000, title.wallSeconds);
  return 0;
}
