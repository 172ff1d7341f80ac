// Who can hold up the register and what "data.txt" may be: the lock on the
// file itself and its time limit, a name replaced while an access waits,
// symbolic links, devices, FIFOs, sockets and hard links, and what a
// replacement keeps and reports.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <numeric>

#include "register/data_file.h"
#include "support/fakes.h"
#include "support/register_access.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kBob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kCy = makeRecord("C3", "Cy Dee", "12", "ME", "Dock", "cy@x", "1", "2");
const std::string kOld = bytesOf(kAnn) + bytesOf(kBob);

int waitedMs(FaultyFileSystem& fs) {
  return std::accumulate(fs.clock().sleeps().begin(), fs.clock().sleeps().end(), 0);
}

// Every access of the register, each reporting only whether it worked and
// its failure's reason ("" when it worked).
struct Access {
  const char* label;
  std::function<std::string(FaultyFileSystem&)> run;
};

std::string reasonOf(const Status& s) { return s.ok() ? "" : s.reason(); }

const Access kAccesses[] = {
    {"search",
     [](FaultyFileSystem& fs) {
       studentRecord c{};
       return reasonOf(findRecord(fs, "Bob Ray", c).status());
     }},
    {"add", [](FaultyFileSystem& fs) { return reasonOf(appendRecord(fs, kCy)); }},
    {"modify", [](FaultyFileSystem& fs) { return reasonOf(rewriteRecord(fs, 1, kBob, kCy)); }},
    {"delete",
     [](FaultyFileSystem& fs) {
       studentRecord c{};
       return reasonOf(deleteRecords(fs, "Ann Lee", c).outcome.status());
     }},
    {"export",
     [](FaultyFileSystem& fs) { return reasonOf(readEveryRecord(fs)); }},
    {"import", [](FaultyFileSystem& fs) { return reasonOf(importRecords(fs, {kCy}).status()); }},
};

mode_t typeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & S_IFMT;
}

// --- the lock

TEST(RegisterLock, AnotherHolderMakesEveryAccessGiveUpAfterTenSecondsOfItsClock) {
  for (const Access& access : kAccesses) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), kOld);
    HeldLock other(folder.file("data.txt"));
    FaultyFileSystem fs(folder.path());
    EXPECT_EQ(access.run(fs), "the register is locked by another program") << access.label;
    // Ten seconds of the fake clock, in short steps, and not one more.
    EXPECT_EQ(waitedMs(fs), 10'000) << access.label;
    EXPECT_GT(fs.clock().sleeps().size(), 10u) << access.label;
    EXPECT_EQ(readFile(folder.file("data.txt")), kOld) << access.label;
    EXPECT_FALSE(exists(folder.file("temp.txt"))) << access.label;
  }
}

TEST(RegisterLock, ALockOnTheFolderHoldsNothingUp) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), kOld);
  HeldLock onFolder(folder.path());
  for (const Access& access : kAccesses) {
    FaultyFileSystem fs(folder.path());
    EXPECT_EQ(access.run(fs), "") << access.label;
    EXPECT_EQ(waitedMs(fs), 0) << access.label;
  }
}

TEST(RegisterLock, AFileRenamedIntoPlaceWhileWaitingIsTheOneUsed) {
  // Another copy's delete renames its new register over the one an access has
  // opened and waits to lock: the access starts again on the new file.
  for (const Access& access : kAccesses) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), kOld);
    const int oldFile = ::open(folder.file("data.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const std::string replaced = bytesOf(kBob);
    FaultyFileSystem fs(folder.path());
    fs.beforeLock(1, [&] {
      writeFile(folder.file("new.txt"), replaced);
      ASSERT_EQ(::rename(folder.file("new.txt").c_str(), folder.file("data.txt").c_str()), 0);
    });
    const std::string reason = access.run(fs);
    // The modify finds its record (Bob Ray, now record 0) where it moved to.
    EXPECT_EQ(reason, "") << access.label;
    // The file nobody uses any more was left alone.
    char old[400];
    EXPECT_EQ(::pread(oldFile, old, sizeof old, 0), 400) << access.label;
    EXPECT_EQ(std::string(old, 400), kOld) << access.label;
    ::close(oldFile);
    const std::string now = readFile(folder.file("data.txt"));
    const std::string expected = std::string(access.label) == "add"      ? replaced + bytesOf(kCy)
                                 : std::string(access.label) == "import" ? replaced + bytesOf(kCy)
                                 : std::string(access.label) == "modify" ? bytesOf(kCy)
                                                                         : replaced;
    EXPECT_EQ(now, expected) << access.label;
  }
}

TEST(RegisterLock, AFileRemovedWhileWaitingIsAMissingRegister) {
  TempFolder folder;
  writeFile(folder.file("data.txt"), kOld);
  FaultyFileSystem fs(folder.path());
  fs.beforeLock(1, [&] { ::unlink(folder.file("data.txt").c_str()); });
  studentRecord c = kCy;
  Result<std::optional<uint64_t>> found = findRecord(fs, "Ann Lee", c);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(bytesOf(c), bytesOf(kCy));
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

TEST(MissingRegister, OnlyAddAndImportMakeItOwnerOnly) {
  for (const Access& access : kAccesses) {
    TempFolder folder;
    FaultyFileSystem fs(folder.path());
    const std::string reason = access.run(fs);
    const std::string label = access.label;
    if (label == "add" || label == "import") {
      EXPECT_EQ(reason, "") << label;
      EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(kCy)) << label;
      struct stat st {};
      ASSERT_EQ(::stat(folder.file("data.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << label;
    } else {
      EXPECT_EQ(reason, label == "modify" ? "the record was changed or deleted meanwhile" : "") << label;
      EXPECT_FALSE(exists(folder.file("data.txt"))) << label;
    }
    EXPECT_FALSE(exists(folder.file("temp.txt"))) << label;
  }
}

// --- what data.txt may be

TEST(DataFileKind, ASymbolicLinkIsRefusedByEveryAccessAndNothingIsWritten) {
  for (const bool dangling : {false, true}) {
    for (const Access& access : kAccesses) {
      TempFolder folder;
      if (!dangling) writeFile(folder.file("target.txt"), kOld);
      ASSERT_EQ(::symlink("target.txt", folder.file("data.txt").c_str()), 0);
      FaultyFileSystem fs(folder.path());
      EXPECT_EQ(access.run(fs), "data.txt is a symbolic link") << access.label << dangling;
      EXPECT_EQ(typeOf(folder.file("data.txt")), static_cast<mode_t>(S_IFLNK)) << access.label;
      EXPECT_EQ(exists(folder.file("target.txt")), !dangling) << access.label;
      if (!dangling) {
        EXPECT_EQ(readFile(folder.file("target.txt")), kOld) << access.label;
      }
      EXPECT_FALSE(exists(folder.file("temp.txt"))) << access.label;
    }
  }
}

// Makes "data.txt" a FIFO, a socket or a device; false if this machine or
// user cannot.
bool makeSpecial(const std::string& path, mode_t type) {
  if (type == S_IFIFO) return ::mkfifo(path.c_str(), 0600) == 0;
  if (type == S_IFCHR) return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;  // null
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool bound = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(sock);  // the socket's name stays
  return bound;
}

TEST(DataFileKind, AFifoASocketOrADeviceIsRefusedWithoutWaiting) {
  for (const mode_t type : {S_IFIFO, S_IFSOCK, S_IFCHR}) {
    for (const Access& access : kAccesses) {
      TempFolder folder;
      if (!makeSpecial(folder.file("data.txt"), type)) {
        ASSERT_NE(type, static_cast<mode_t>(S_IFIFO));
        continue;  // a device needs root
      }
      FaultyFileSystem fs(folder.path());
      EXPECT_EQ(access.run(fs), "data.txt is not a regular file") << access.label << " " << type;
      EXPECT_EQ(typeOf(folder.file("data.txt")), type) << access.label;
      EXPECT_FALSE(exists(folder.file("temp.txt"))) << access.label;
    }
  }
}

TEST(DataFileKind, OtherHardLinksStopTheReplacementsOnly) {
  for (const Access& access : kAccesses) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), kOld);
    ASSERT_EQ(::link(folder.file("data.txt").c_str(), folder.file("copy.txt").c_str()), 0);
    FaultyFileSystem fs(folder.path());
    const std::string label = access.label;
    // An import appends to the file all its names share.
    const bool replaces = label == "delete";
    EXPECT_EQ(access.run(fs), replaces ? "data.txt has other hard links" : "") << label;
    if (replaces) {
      EXPECT_EQ(readFile(folder.file("data.txt")), kOld) << label;
    }
    // Both names still show one file.
    EXPECT_EQ(readFile(folder.file("copy.txt")), readFile(folder.file("data.txt"))) << label;
    EXPECT_FALSE(exists(folder.file("temp.txt"))) << label;
  }
}

// --- what a replacement keeps and reports

TEST(Replacement, KeepsTheModeOwnerAndGroupOfData) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  // The owner is the user or root (a file of another user's is refused); the
  // group may be any, an office's say.
  for (const char* label : {"delete", "import"}) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), kOld, 0660);
    ASSERT_EQ(::chown(folder.file("data.txt").c_str(), 0, 65534), 0);
    FaultyFileSystem fs(folder.path());
    studentRecord c{};
    const Outcome outcome = std::string(label) == "delete" ? deleteRecords(fs, "Ann Lee", c).outcome
                                                           : importRecords(fs, {kCy});
    ASSERT_TRUE(outcome.durable()) << label;
    struct stat st {};
    ASSERT_EQ(::stat(folder.file("data.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << label;
    EXPECT_EQ(st.st_gid, 65534u) << label;
    EXPECT_EQ(st.st_mode & 07777, 0660u) << label;
  }
}

TEST(Replacement, AFolderSyncFailingAfterTheRenameIsDoneButNotYetDurable) {
  const struct {
    const char* label;
    std::function<Outcome(FaultyFileSystem&)> run;
    std::string after;
  } cases[] = {
      {"delete",
       [](FaultyFileSystem& fs) {
         studentRecord c{};
         DeleteResult r = deleteRecords(fs, "Ann Lee", c);
         EXPECT_EQ(r.removed, 1u);
         return r.outcome;
       },
       bytesOf(kBob)},
      {"import --replace", [](FaultyFileSystem& fs) { return importRecords(fs, {kCy}, true); },
       bytesOf(kCy)},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    writeFile(folder.file("data.txt"), kOld);
    ASSERT_EQ(::mkdir(folder.file("backups").c_str(), 0700), 0);
    FaultyFileSystem counting(folder.path());
    ASSERT_TRUE(c.run(counting).durable()) << c.label;
    // The folder's sync is the last sync of all: only the entry's mark,
    // which needs none, comes after it.
    int last = 0, n = 0;
    for (Call call : counting.log()) {
      if (call == Call::kClose) continue;  // not counted
      ++n;
      if (call == Call::kSync) last = n;
    }
    ASSERT_GT(last, 0);
    writeFile(folder.file("data.txt"), kOld);
    std::remove(folder.file("history.txt").c_str());
    FaultyFileSystem fs(folder.path());
    fs.failCall(last, EIO);
    const Outcome outcome = c.run(fs);
    EXPECT_EQ(outcome.kind(), Outcome::Kind::kNotDurable) << c.label;
    EXPECT_EQ(outcome.status().reason(), "Input/output error") << c.label;
    EXPECT_EQ(readFile(folder.file("data.txt")), c.after) << c.label;
    EXPECT_FALSE(exists(folder.file("temp.txt"))) << c.label;
  }
}

// Whether this process has "data.txt" of `folder` open though it was deleted.
bool holdsADeletedRegister(const std::string& folder) {
  DIR* fds = ::opendir("/proc/self/fd");
  bool held = false;
  while (dirent* e = ::readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == folder + "/data.txt (deleted)") held = true;
  }
  ::closedir(fds);
  return held;
}

TEST(Replacement, ADeleteStartsWriteBackEarlyAndLeavesTheOldFileToTheCaller) {
  TempFolder folder;
  // 12 MB: past the step at which write-back starts.
  std::string before;
  for (int i = 0; i < 60'000; ++i) before += bytesOf(makeRecord(std::to_string(i), i == 0 ? "Gone" : "Kept"));
  writeFile(folder.file("data.txt"), before);
  FaultyFileSystem fs(folder.path());
  studentRecord c{};
  {
    DeleteResult result = deleteRecords(fs, "Gone", c);
    ASSERT_TRUE(result.outcome.durable());
    EXPECT_EQ(readFile(folder.file("data.txt")), before.substr(200));
    EXPECT_NE(std::count(fs.log().begin(), fs.log().end(), Call::kWriteBack), 0);
    // Freeing the old register's space waits until the caller lets it go.
    EXPECT_TRUE(result.replaced.isOpen());
    EXPECT_TRUE(holdsADeletedRegister(folder.path()));
  }
  EXPECT_FALSE(holdsADeletedRegister(folder.path()));
}

}  // namespace
}  // namespace quorvan::testing
