// quorvan-records never keeps the register locked while it waits on its own
// output: with a listing stuck on a full pipe (a pager nobody reads), the
// register's lock is free for the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/fakes.h"

namespace quorvan::testing {
namespace {

// Whether `pid` sleeps in a write to its standard output.
bool blockedWritingOutput(pid_t pid) {
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  if (!(calls >> number >> fd) || number != SYS_write || fd != "0x1") return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Whether an exclusive lock on `path` can be had at once.
bool lockFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(RecordsLock, AListingStuckOnItsOutputHoldsNoLock) {
  TempFolder folder;
  std::string bytes;
  // Records in pairs, so that check too has much to say.
  for (int i = 0; i < 40000; ++i)
    bytes += bytesOf(makeRecord("S" + std::to_string(i / 2), "Student " + std::to_string(i / 2)));
  writeFile(folder.file("data.txt"), bytes);

  for (const char* command : {"list", "export", "check"}) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (::chdir(folder.path().c_str()) != 0) _exit(126);
      ::execl(QUORVAN_RECORDS_BINARY, QUORVAN_RECORDS_BINARY, command, static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    // Nobody reads the pipe: the tool fills it and waits in a write.
    bool blocked = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!blocked && std::chrono::steady_clock::now() < until) {
      blocked = blockedWritingOutput(pid);
      if (!blocked) std::this_thread::yield();
    }
    EXPECT_TRUE(blocked) << command;
    // Neither the folder nor the file is locked meanwhile.
    EXPECT_TRUE(lockFree(folder.path())) << command;
    EXPECT_TRUE(lockFree(folder.file("data.txt"))) << command;
    ::close(out[0]);  // the tool's next write fails; it ends
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

}  // namespace
}  // namespace quorvan::testing
