// quorvan-records never keeps the register locked while it waits on its own
// output or on a slow input: with a listing stuck on a full pipe (a pager
// nobody reads), or an import whose input comes slowly, the register's lock is
// free for the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "support/fakes.h"

namespace quorvan::testing {
namespace {

// Whether `pid` sleeps in the system call `number` on descriptor `fd` (any
// descriptor when `on` is empty).
bool blockedIn(pid_t pid, long call, const std::string& on) {
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  if (!(calls >> number >> fd) || number != call || (!on.empty() && fd != on)) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Waits until `pid` sleeps in `call` on `fd`; false after a long while.
bool waitBlockedIn(pid_t pid, long call, const std::string& fd) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (blockedIn(pid, call, fd)) return true;
    std::this_thread::yield();
  }
  return false;
}

// Whether an exclusive lock on `path` can be had at once.
bool lockFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Starts quorvan-records in `folder` with `args`, its standard input and
// output the given descriptors (-1: the test's own).
pid_t startTool(const std::string& folder, const std::vector<const char*>& args, int in, int out) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (in >= 0) ::dup2(in, STDIN_FILENO);
  if (out >= 0) ::dup2(out, STDOUT_FILENO);
  if (::chdir(folder.c_str()) != 0) _exit(126);
  std::vector<char*> argv{const_cast<char*>(QUORVAN_RECORDS_BINARY)};
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  _exit(127);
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
    const pid_t pid = startTool(folder.path(), {command}, -1, out[1]);
    ASSERT_GE(pid, 0);
    ::close(out[1]);
    // Nobody reads the pipe: the tool fills it and waits in a write.
    EXPECT_TRUE(waitBlockedIn(pid, SYS_write, "0x1")) << command;
    // Neither the folder nor the file is locked meanwhile.
    EXPECT_TRUE(lockFree(folder.path())) << command;
    EXPECT_TRUE(lockFree(folder.file("data.txt"))) << command;
    ::close(out[0]);  // the tool's next write fails; it ends
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

TEST(RecordsLock, AnImportWaitingForItsInputHoldsNoLock) {
  // Standard input as "-" and as /dev/stdin, and a FIFO named on the command
  // line: none is a regular file, so each is read whole before the lock.
  for (const char* name : {"-", "/dev/stdin", "in.fifo"}) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Ann")));
    const bool fifo = std::string(name) == "in.fifo";
    int in[2] = {-1, -1};
    if (fifo)
      ASSERT_EQ(::mkfifo(folder.file(name).c_str(), 0600), 0);
    else
      ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = startTool(folder.path(), {"import", name}, in[0], null);
    ASSERT_GE(pid, 0);
    ::close(null);
    if (fifo) {
      in[1] = ::open(folder.file(name).c_str(), O_WRONLY | O_CLOEXEC);  // once the tool opens it
      ASSERT_GE(in[1], 0);
    } else {
      ::close(in[0]);
    }
    const std::string head = withAllColumns("ID,Full Name\r\nB2,Bob\r\n");
    ASSERT_EQ(::write(in[1], head.data(), head.size()), static_cast<ssize_t>(head.size())) << name;
    // The rest of the input is slow to come: the tool waits in a read.
    EXPECT_TRUE(waitBlockedIn(pid, SYS_read, std::string(name) == "-" ? "0x0" : "")) << name;
    EXPECT_TRUE(lockFree(folder.file("data.txt"))) << name;
    const std::string rest = "C3,Cy,,,,,,\r\n";
    ASSERT_EQ(::write(in[1], rest.data(), rest.size()), static_cast<ssize_t>(rest.size())) << name;
    ::close(in[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(makeRecord("A1", "Ann")) + bytesOf(makeRecord("B2", "Bob")) +
                                                     bytesOf(makeRecord("C3", "Cy")))
        << name;
  }
}

}  // namespace
}  // namespace quorvan::testing
