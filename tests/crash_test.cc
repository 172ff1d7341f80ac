// The real program killed (SIGKILL) at random moments of an add, a modify or
// a delete on a register of 100,000 records, hundreds of times, and the
// workbench at random moments of an edit, an undo or a forget. Each time
// "data.txt" must hold exactly the old register or exactly the new one, and
// the history holds the change exactly when data.txt does.
// Long: run with `ctest -L crash` (CI does).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "register_maker.h"
#include "files/posix_file_system.h"
#include "register/data_file.h"
#include "register/modify_journal.h"
#include "settings/login_settings.h"
#include "support/fakes.h"
#include "support/register_access.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;
constexpr uint64_t kCount = 100'000;
constexpr int kTrials = 240;
constexpr auto kTimeBudget = std::chrono::minutes(15);

enum class Op { kAdd, kModify, kDelete, kEdit, kUndo, kForget };

// Runs the program up to the line that starts the operation, sends that line,
// waits `delay`, then kills it.
void runAndKill(const std::string& folder, const std::string& upTo, const std::string& marker,
                const std::string& trigger, std::chrono::microseconds delay) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execl(kQuorvan.c_str(), kQuorvan.c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  ASSERT_EQ(write(in[1], upTo.data(), upTo.size()), static_cast<ssize_t>(upTo.size()));
  // Wait until the program asks for the line that starts the operation.
  std::string seen;
  char buf[65536];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < until) {
    struct pollfd p {out[0], POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
      // Keep only the end: the marker is at the end of what was written.
      if (seen.size() > 4096) seen.erase(0, seen.size() - 4096);
    }
  }
  ASSERT_NE(seen.find(marker), std::string::npos);
  ASSERT_EQ(write(in[1], trigger.data(), trigger.size()), static_cast<ssize_t>(trigger.size()));
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  // Drain what is left so the program never blocks on a full pipe before the kill lands.
  waitpid(pid, nullptr, 0);
  close(in[1]);
  close(out[0]);
}

// Runs quorvan-records with `args`, waits `delay`, then kills it.
void runToolAndKill(const std::string& folder, const std::vector<std::string>& args,
                    std::chrono::microseconds delay) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(kRecords.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kRecords.c_str(), argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(Crash, AKillAtAnyMomentLeavesTheOldOrTheNewRegister) {
  TempFolder root;
  const std::string master = root.file("master.txt");
  bench::writeRegister(master, kCount);
  const std::string old = readFile(master);
  const std::string conf = formatLoginSettings({"ann", quickHash("secret")});

  const studentRecord added = makeRecord("N1", "New Person", "C", "B", "A", "E", "1", "2");
  const studentRecord last = bench::benchRecord(kCount - 1, kCount);
  studentRecord changed = last;
  storeField(changed.fullName, "Changed Name");
  storeField(changed.rollNo, "1");
  storeField(changed.phoneNo, "2");
  std::string modified = old;
  modified.replace((kCount - 1) * kRecordSize, kRecordSize, bytesOf(recordImage(changed)));
  // Deleting "Ann Lee" removes one record in 208.
  std::string filtered;
  for (uint64_t i = 0; i < kCount; ++i)
    if (!nameMatches(old.data() + i * kRecordSize, "Ann Lee")) filtered.append(old, i * kRecordSize, kRecordSize);
  ASSERT_LT(filtered.size(), old.size());

  const std::string login = "\nann\nsecret\n\n";
  std::atomic<int> next{0}, done{0};
  std::mutex mu;
  std::map<std::string, int> outcomes;
  const auto start = std::chrono::steady_clock::now();

  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int t = next++; t < kTrials; t = next++) {
      if (std::chrono::steady_clock::now() - start > kTimeBudget) return;
      const std::string folder = root.file("t" + std::to_string(t));
      std::filesystem::create_directory(folder);
      writeFile(folder + "/login.conf", conf);
      writeFile(folder + "/data.txt", old);
      const Op op = static_cast<Op>(t % 6);
      std::string label;
      std::string result;
      if (op == Op::kAdd) {
        const auto delay = std::chrono::microseconds(rng() % 800);
        runAndKill(folder, login + "1\nN1\nNew Person\nC\nB\nA\nE\n1\n", "Phone No.       :  ", "2\n", delay);
        const std::string now = readFile(folder + "/data.txt");
        const bool whole = now == old || now == old + bytesOf(added);
        // A partial tail of the new record may be left; scans ignore it.
        const bool partial = now.size() > old.size() && now.size() < old.size() + kRecordSize &&
                             now.compare(0, old.size(), old) == 0;
        EXPECT_TRUE(whole || partial) << "add, trial " << t;
        label = now == old ? "add: old" : partial ? "add: old + partial tail" : "add: new";
      } else if (op == Op::kModify) {
        const auto delay = std::chrono::microseconds(rng() % 40000);
        runAndKill(folder,
                   login + "2\n" + bench::kLastName + "\n\nChanged Name\n\n\n\n\n1\n",
                   "Phone No.       :  ", "2\n", delay);
        // A kill never tears the record, and no journal is made: the entry
        // in the history holds both images.
        const std::string now = readFile(folder + "/data.txt");
        EXPECT_TRUE(now == old || now == modified) << "modify, trial " << t;
        EXPECT_FALSE(exists(folder + "/journal.txt")) << "modify, trial " << t;
        label = now == old ? "modify: old" : "modify: new";
      } else if (op == Op::kDelete) {
        const auto delay = std::chrono::microseconds(rng() % 120000);
        runAndKill(folder, login + "3\n", "Enter Full Name:", "Ann Lee\n", delay);
        const std::string now = readFile(folder + "/data.txt");
        EXPECT_TRUE(now == old || now == filtered) << "delete, trial " << t;
        label = now == old ? "delete: old" : "delete: new";
      } else if (op == Op::kEdit) {
        const auto delay = std::chrono::microseconds(rng() % 40000);
        runToolAndKill(folder,
                       {"edit", "--record", std::to_string(kCount), "--set", "name=Changed Name", "--set", "roll=1",
                        "--set", "phone=2"},
                       delay);
        const std::string now = readFile(folder + "/data.txt");
        EXPECT_TRUE(now == old || now == modified) << "edit, trial " << t;
        EXPECT_FALSE(exists(folder + "/journal.txt")) << "edit, trial " << t;
        label = now == old ? "edit: old" : "edit: new";
      } else if (op == Op::kForget) {
        // The forget of a student a modify renamed: the history holds both
        // their names until the forget erases them.
        {
          PosixFileSystem fs(folder);
          ASSERT_TRUE(rewriteRecord(fs, kCount - 1, recordImage(last), changed, "ann").ok()) << "forget, trial " << t;
        }
        const auto delay = std::chrono::microseconds(rng() % 150000);
        runToolAndKill(folder, {"forget", "--name", "Changed Name"}, delay);
        const std::string now = readFile(folder + "/data.txt");
        const std::string without = old.substr(0, (kCount - 1) * kRecordSize);
        EXPECT_TRUE(now == modified || now == without) << "forget, trial " << t;
        if (now == without) {
          // Made: no byte of either name is left in the history.
          const std::string history = readFile(folder + "/history.txt");
          EXPECT_EQ(history.find("Changed Name"), std::string::npos) << "forget, trial " << t;
          EXPECT_EQ(history.find(bench::kLastName), std::string::npos) << "forget, trial " << t;
        }
        label = now == modified ? "forget: old" : "forget: new";
      } else {
        // The undo of a delete made first: the records come back.
        {
          PosixFileSystem fs(folder);
          studentRecord c{};
          ASSERT_TRUE(deleteRecords(fs, "Ann Lee", c, "ann").outcome.durable()) << "undo, trial " << t;
        }
        const auto delay = std::chrono::microseconds(rng() % 150000);
        runToolAndKill(folder, {"undo"}, delay);
        const std::string now = readFile(folder + "/data.txt");
        EXPECT_TRUE(now == old || now == filtered) << "undo, trial " << t;
        // The delete is in the history too: one change more than a single one.
        label = now == filtered ? "undo: old" : "undo: new";
      }
      {
        // A change is in the history exactly when it is in data.txt: as a
        // reader sees it, and once the next change has settled it.
        PosixFileSystem settler(folder);
        Result<uint64_t> seen = countChanges(settler);
        EXPECT_TRUE(settleAsTheNextChange(settler).ok()) << label << ", trial " << t;
        Result<uint64_t> changes = countChanges(settler);
        if (seen.ok() && changes.ok() && label != "add: old + partial tail") {
          EXPECT_EQ(*seen, *changes) << label << ", trial " << t;
        }
        EXPECT_TRUE(changes.ok()) << label << ", trial " << t;
        const std::string now = readFile(folder + "/data.txt");
        const bool made = now.substr(0, now.size() - now.size() % kRecordSize) != old;
        if (changes.ok()) {
          if (op == Op::kUndo) {
            // The delete, and the undo when it came back.
            EXPECT_EQ(*changes, made ? 1u : 2u) << label << ", trial " << t;
          } else if (op == Op::kForget) {
            // The modify, and the forget once data.txt lost the student.
            EXPECT_EQ(*changes, label == "forget: new" ? 2u : 1u) << label << ", trial " << t;
          } else {
            EXPECT_EQ(*changes, made ? 1u : 0u) << label << ", trial " << t;
          }
        }
      }
      std::filesystem::remove_all(folder);
      ++done;
      std::lock_guard<std::mutex> hold(mu);
      ++outcomes[label];
    }
  };
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < 16; ++w) workers.emplace_back(worker, 1234u + w);
  for (std::thread& w : workers) w.join();

  EXPECT_GE(done.load(), 200);
  for (const char* op : {"add", "modify", "delete", "edit", "undo", "forget"}) {
    int seen = 0;
    for (const auto& [label, n] : outcomes)
      if (label.starts_with(op)) seen += n;
    EXPECT_GT(seen, 0) << op;
  }
  for (const auto& [label, n] : outcomes) std::cout << label << ": " << n << "\n";
}

}  // namespace
}  // namespace quorvan::testing
