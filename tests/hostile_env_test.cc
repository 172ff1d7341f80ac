// The real program in a hostile folder: each fault gets a clear message, the
// program goes on, and no record is lost.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/typed_keys.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kPasswd = QUORVAN_PASSWD_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;
const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kCy = makeRecord("C3", "Cy Dee", "12", "ME", "Dock", "cy@x", "1", "2");

struct Owner {
  uid_t uid;
  gid_t gid;
};
Owner ownerOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return {st.st_uid, st.st_gid};
}

class HostileFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult r = runPiped({kPasswd}, folder.path(), "ann\nsecret\nsecret\n");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  std::string data() const { return folder.file("data.txt"); }
  // Runs a whole session and checks that it reached the exit screen.
  ProcessResult session(const std::string& ops, RunOptions options = {}) {
    std::string program = kQuorvan;
    if (options.asNobody) {
      handToNobody(folder.path());
      program = runnableByNobody(kQuorvan);
    }
    options.skipPauses = true;
    ProcessResult r = runPiped({program}, folder.path(), keys::kLogin + ops + "5\n", options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(kExitScreen));
    return r;
  }
  static bool shows(const ProcessResult& r, const std::string& text) {
    return r.out.find(text) != std::string::npos;
  }
  // quorvan-records with these arguments in the folder.
  ProcessResult records(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kRecords};
    argv.insert(argv.end(), args.begin(), args.end());
    return runPiped(argv, folder.path(), "");
  }
  // A CSV of one record, as the export writes it, as in.csv in the folder.
  void writeImport() {
    TempFolder other;
    writeFile(other.file("data.txt"), bytesOf(kCy));
    ProcessResult r = runPiped({kRecords, "export"}, other.path(), "");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    writeFile(folder.file("in.csv"), r.out);
  }
  // Every operation of the program on the register, each refused with `reason`.
  void expectEveryOperationRefused(const std::string& reason) {
    ProcessResult r = session(keys::kAdd + keys::kSearch + "2\nAnn Lee\n\n" + keys::kDelete);
    EXPECT_TRUE(shows(r, addOutcome("Record not saved: " + reason))) << reason;
    EXPECT_TRUE(shows(r, searchOutcome("Cannot read data.txt: " + reason))) << reason;
    EXPECT_TRUE(shows(r, modifyNotFound("Cannot read data.txt: " + reason))) << reason;
    EXPECT_TRUE(shows(r, deleteOutcome("Cannot read data.txt: " + reason))) << reason;
    writeImport();
    const struct {
      std::vector<std::string> args;
      std::string err;
    } tools[] = {{{"export"}, "quorvan-records: cannot read data.txt: " + reason + "\n"},
                 {{"check"}, "quorvan-records: cannot read data.txt: " + reason + "\n"},
                 {{"import", "in.csv"}, "quorvan-records: nothing imported: " + reason + "\n"}};
    for (const auto& t : tools) {
      ProcessResult tool = records(t.args);
      EXPECT_EQ(tool.exitStatus, 1) << t.args[0];
      EXPECT_EQ(tool.err, t.err) << t.args[0];
    }
  }
  TempFolder folder;
};

TEST_F(HostileFolder, DataFileIsADirectory) {
  ASSERT_EQ(mkdir(data().c_str(), 0700), 0);
  // Modify takes its not-found path: one Enter, no form.
  ProcessResult r = session(keys::kAdd + keys::kSearch + "2\nAnn Lee\n\n" + keys::kDelete);
  EXPECT_TRUE(shows(r, "Record not saved: Is a directory"));
  EXPECT_TRUE(shows(r, searchOutcome("Cannot read data.txt: Is a directory")));
  EXPECT_TRUE(shows(r, modifyNotFound("Cannot read data.txt: Is a directory")));
  EXPECT_TRUE(shows(r, deleteOutcome("Cannot read data.txt: Is a directory")));
}

TEST_F(HostileFolder, DataFileIsReadOnly) {
  writeFile(data(), bytesOf(kAnn), 0400);
  ProcessResult r = session(keys::kAdd + keys::kSearch + keys::kModify + keys::kDelete, {.asNobody = true});
  EXPECT_TRUE(shows(r, "Record not saved: Permission denied"));
  EXPECT_TRUE(shows(r, "<<==Search Succesfull==>>"));
  EXPECT_TRUE(shows(r, modifyOutcome("Record not saved: Permission denied")));
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: Permission denied")));
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));
}

TEST_F(HostileFolder, ImportRefusesARegisterMadeReadOnly) {
  // The folder is writable, so only the register's own mode stops the rename.
  writeFile(data(), bytesOf(kAnn), 0400);
  writeFile(folder.file("in.csv"), withAllColumns("ID,Full Name\r\nB1,Bob Ray\r\n"));
  handToNobody(folder.path());
  ProcessResult r = runPiped({runnableByNobody(QUORVAN_RECORDS_BINARY), "import", "in.csv"}, folder.path(), "",
                             {.asNobody = true});
  EXPECT_EQ(r.exitStatus, 1);
  // The register is named: the refusal is data.txt's, not the CSV's.
  EXPECT_EQ(r.err, "quorvan-records: nothing imported: data.txt: Permission denied\n");
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

TEST_F(HostileFolder, FolderIsReadOnly) {
  writeFile(data(), bytesOf(kAnn), 0600);
  handToNobody(folder.path());
  ASSERT_EQ(chmod(folder.path().c_str(), 0500), 0);
  // The register can still be read and changed in place, but no file can be
  // made: the delete's scratch file cannot be created.
  ProcessResult r = session(keys::kSearch + keys::kDelete, {.asNobody = true});
  EXPECT_TRUE(shows(r, "<<==Search Succesfull==>>"));
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: temp.txt: Permission denied")));
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));

  // Without a data.txt, the first add cannot create it.
  ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
  ASSERT_EQ(unlink(data().c_str()), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0500), 0);
  r = session(keys::kAdd, {.asNobody = true});
  EXPECT_TRUE(shows(r, "Record not saved: Permission denied"));
  EXPECT_FALSE(exists(data()));
}

TEST_F(HostileFolder, ScratchFileIsADirectory) {
  writeFile(data(), bytesOf(kAnn));
  ASSERT_EQ(mkdir(folder.file("temp.txt").c_str(), 0700), 0);
  ProcessResult r = session(keys::kDelete);
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: temp.txt: Is a directory")));
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));
}

TEST_F(HostileFolder, DiskFullInTheMiddleOfAWrite) {
  // 100 records; the limit falls inside the next record, and inside the
  // copy a delete writes.
  std::string before;
  for (int i = 0; i < 100; ++i) before += bytesOf(makeRecord("S" + std::to_string(i), i % 2 ? "Ann Lee" : "Bob"));
  writeFile(data(), before);
  ProcessResult r = session(keys::kAdd, {.fileSizeLimit = 20'100});
  EXPECT_TRUE(shows(r, "Record not saved: File too large"));
  EXPECT_EQ(readFile(data()), before);

  r = session("3\nBob\n\n", {.fileSizeLimit = 5'000});
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: temp.txt: File too large")));
  EXPECT_EQ(readFile(data()), before);
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

TEST_F(HostileFolder, TheWorkbenchReportsAWritePastTheFileSizeLimit) {
  // 150 records: the limit falls inside the temp.txt of an import and inside
  // a backup. Without SIGXFSZ ignored, the write would end the tool there.
  std::string before;
  for (int i = 0; i < 150; ++i) before += bytesOf(makeRecord("S" + std::to_string(i), "Ann Lee"));
  writeFile(data(), before);
  writeFile(folder.file("in.csv"), withAllColumns("ID,Full Name\r\nB1,Bob\r\n"));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{kRecords, "import", "in.csv"}, "quorvan-records: nothing imported: data.txt: File too large\n"},
      {{kRecords, "backup"}, "quorvan-records: no backup made: backups: File too large\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = runPiped(c.args, folder.path(), "", {.fileSizeLimit = 20'100});
    EXPECT_EQ(r.signal, 0) << c.args[1];
    EXPECT_EQ(r.exitStatus, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(data()), before) << c.args[1];
    EXPECT_FALSE(exists(folder.file("temp.txt"))) << c.args[1];
  }
  // The backup folder it made for the backup goes again.
  EXPECT_FALSE(exists(folder.file("backups")));
}

// What fails is named as the register's or as the backup folder's, whatever
// the words of the failure below.
TEST_F(HostileFolder, AFailureOfTheRegisterItselfIsNotSaidToBeTheBackupFolders) {
  ASSERT_EQ(mkdir(data().c_str(), 0700), 0);
  writeFile(folder.file("saved.txt"), bytesOf(kAnn));
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{kRecords, "backup"}, "quorvan-records: no backup made: data.txt: Is a directory\n"},
      {{kRecords, "restore", "saved.txt"}, "quorvan-records: nothing restored: data.txt: Is a directory\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = runPiped(c.args, folder.path(), "");
    EXPECT_EQ(r.exitStatus, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
  ASSERT_EQ(rmdir(data().c_str()), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{kRecords, "undo"}, {kRecords, "undo", "3"}}) {
    ProcessResult r = runPiped(args, folder.path(), "");
    EXPECT_EQ(r.exitStatus, 1) << args.size();
    EXPECT_EQ(r.err, "quorvan-records: no data.txt in " + folder.path() + "\n") << args.size();
  }
}

TEST_F(HostileFolder, LoginSettingsUnreadable) {
  ASSERT_EQ(chmod(folder.file("login.conf").c_str(), 0000), 0);
  handToNobody(folder.path());
  ProcessResult r = runPiped({runnableByNobody(kQuorvan)}, folder.path(), "\n", {.asNobody = true});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quorvan: login.conf: Permission denied; create it with quorvan-passwd\n");
}

TEST_F(HostileFolder, DataFileIsASymbolicLink) {
  // Pointing at a register, or at nothing: never followed, nothing written.
  writeFile(folder.file("elsewhere.txt"), bytesOf(kAnn));
  for (const char* target : {"elsewhere.txt", "missing.txt"}) {
    ASSERT_EQ(symlink(target, data().c_str()), 0);
    expectEveryOperationRefused("data.txt is a symbolic link");
    char link[64] = {};
    EXPECT_EQ(readlink(data().c_str(), link, sizeof link - 1), static_cast<ssize_t>(strlen(target)));
    EXPECT_EQ(readFile(folder.file("elsewhere.txt")), bytesOf(kAnn));
    EXPECT_FALSE(exists(folder.file("missing.txt")));
    EXPECT_FALSE(exists(folder.file("temp.txt")));
    ASSERT_EQ(unlink(data().c_str()), 0);
  }
}

TEST_F(HostileFolder, DataFileIsAFifoASocketOrADevice) {
  // None of them may make an operation wait: a FIFO nobody writes would
  // block a read for ever.
  for (const mode_t type : {S_IFIFO, S_IFSOCK, S_IFCHR}) {
    if (type == S_IFIFO) {
      ASSERT_EQ(mkfifo(data().c_str(), 0600), 0);
    } else if (type == S_IFCHR) {
      if (mknod(data().c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) continue;  // /dev/null; root only
    } else {
      const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      strncpy(addr.sun_path, data().c_str(), sizeof addr.sun_path - 1);
      ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(sock);
    }
    expectEveryOperationRefused("data.txt is not a regular file");
    ASSERT_EQ(unlink(data().c_str()), 0);
  }
}

TEST_F(HostileFolder, DataFileWithOtherHardLinks) {
  writeFile(data(), bytesOf(kAnn));
  ASSERT_EQ(link(data().c_str(), folder.file("other-name.txt").c_str()), 0);
  ProcessResult r = session(keys::kSearch + keys::kDelete);
  EXPECT_TRUE(shows(r, "<<==Search Succesfull==>>"));
  EXPECT_TRUE(shows(r, deleteOutcome("Records not deleted: data.txt has other hard links")));
  writeImport();
  ProcessResult imported = records({"import", "--replace", "in.csv"});
  EXPECT_EQ(imported.exitStatus, 1);
  EXPECT_EQ(imported.err, "quorvan-records: nothing imported: data.txt has other hard links\n");
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));
  writeFile(folder.file("copy.txt"), bytesOf(kCy));
  ProcessResult restored = records({"restore", "copy.txt"});
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_EQ(restored.err, "quorvan-records: nothing restored: data.txt has other hard links\n");
  EXPECT_EQ(readFile(data()), bytesOf(kAnn));
  // An add writes in place, so both names see it.
  r = session(keys::kAdd);
  EXPECT_TRUE(shows(r, kAdded));
  EXPECT_EQ(readFile(folder.file("other-name.txt")), readFile(data()));
}

TEST_F(HostileFolder, RestoreAndImportRefuseTheRegistersOwnFilesAndKeepThem) {
  writeFile(data(), bytesOf(kAnn));
  const std::string csv = withAllColumns("ID,Full Name\r\nC3,Cy Dee\r\n");
  const struct {
    std::vector<std::string> args;
    const char* own;  // the file named, and the register's file it is
    std::string scratch;  // what temp.txt holds
    std::string err;
  } cases[] = {
      {{"restore", "temp.txt"}, "temp.txt", bytesOf(kCy), "nothing restored: temp.txt is the register's own temp.txt"},
      {{"restore", "data.txt"}, "data.txt", bytesOf(kCy), "nothing restored: data.txt is the register's own data.txt"},
      {{"import", "temp.txt"}, "temp.txt", csv, "nothing imported: temp.txt is the register's own temp.txt"},
      {{"import", "--replace", "temp.txt"}, "temp.txt", csv,
       "nothing imported: temp.txt is the register's own temp.txt"},
      {{"import", "--dry-run", "temp.txt"}, "temp.txt", csv,
       "nothing imported: temp.txt is the register's own temp.txt"},
  };
  for (const auto& c : cases) {
    writeFile(folder.file("temp.txt"), c.scratch);
    ProcessResult r = records(c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    EXPECT_EQ(r.err, "quorvan-records: " + c.err + "\n");
    EXPECT_EQ(readFile(data()), bytesOf(kAnn)) << c.err;
    EXPECT_EQ(readFile(folder.file("temp.txt")), c.scratch) << c.err;
  }
}

TEST_F(HostileFolder, RestoreIntoAFolderWithoutARegisterMakesIt) {
  writeFile(folder.file("copy.txt"), bytesOf(kCy));
  ProcessResult r = records({"restore", "copy.txt"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "restored data.txt from copy.txt\n");
  EXPECT_EQ(readFile(data()), bytesOf(kCy));
  struct stat st {};
  ASSERT_EQ(stat(data().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(HostileFolder, RootKeepsTheOwnerOfTheFilesItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  writeFile(data(), bytesOf(kAnn) + bytesOf(kCy), 0660);
  handToNobody(folder.path());
  // A register is the user's or root's (another user's is refused); its
  // group, an office's, may be any.
  ASSERT_EQ(chown(data().c_str(), 0, 65534), 0);
  // The program trusts only a login.conf of its user's or root's.
  ASSERT_EQ(chown(folder.file("login.conf").c_str(), 0, 0), 0);
  ProcessResult r = session(keys::kDelete);
  EXPECT_TRUE(shows(r, deleteOutcome("Record Deleted Successfully.")));
  EXPECT_EQ(readFile(data()), bytesOf(kCy));
  EXPECT_EQ(ownerOf(data()).uid, 0u);
  EXPECT_EQ(ownerOf(data()).gid, 65534u);

  writeImport();
  // The same record again, on purpose.
  ProcessResult imported = records({"import", "--allow-duplicates", "in.csv"});
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(readFile(data()), bytesOf(kCy) + bytesOf(kCy));
  EXPECT_EQ(ownerOf(data()).gid, 65534u);

  ASSERT_EQ(chown(folder.file("login.conf").c_str(), 65534, 65534), 0);
  ProcessResult passwd = runPiped({kPasswd}, folder.path(), "bea\nother\nother\n");
  EXPECT_EQ(passwd.exitStatus, 0) << passwd.err;
  EXPECT_EQ(ownerOf(folder.file("login.conf")).uid, 65534u);
  EXPECT_EQ(ownerOf(folder.file("login.conf")).gid, 65534u);
}

// A process of nobody's that holds a lock on the register's folder, as any
// user who may read the folder can, until it is killed.
class NobodyHoldingTheFolder final {
 public:
  explicit NobodyHoldingTheFolder(const std::string& folder) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
      // The register itself is out of reach...
      const int data = open((folder + "/data.txt").c_str(), O_RDONLY);
      const int dataErrno = data < 0 ? errno : 0;
      // ...the folder is not.
      const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      const int results[2] = {dataErrno, dir >= 0 && flock(dir, LOCK_EX) == 0 ? 0 : errno};
      if (write(ready[1], results, sizeof results) != sizeof results) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    if (read(ready[0], results_, sizeof results_) != sizeof results_) throw std::runtime_error("child");
    close(ready[0]);
  }
  ~NobodyHoldingTheFolder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int dataErrno() const { return results_[0]; }
  int folderLockErrno() const { return results_[1]; }

 private:
  pid_t pid_ = -1;
  int results_[2] = {-1, -1};
};

TEST_F(HostileFolder, NobodyElseCanHoldTheRegisterUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user";
  writeFile(data(), bytesOf(kAnn), 0600);
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  NobodyHoldingTheFolder other(folder.path());
  ASSERT_EQ(other.dataErrno(), EACCES);
  ASSERT_EQ(other.folderLockErrno(), 0);
  // Every operation goes on at once while the other holds its lock.
  ProcessResult r = session(keys::kSearch + keys::kModify + keys::kAdd + keys::kDelete);
  EXPECT_TRUE(shows(r, "<<==Search Succesfull==>>"));
  EXPECT_TRUE(shows(r, modifyOutcome("Record Saved !!!")));
  EXPECT_TRUE(shows(r, kAdded));
  EXPECT_TRUE(shows(r, deleteOutcome("<<--Record Not Found-->>")));
  ProcessResult exported = records({"export"});
  EXPECT_EQ(exported.exitStatus, 0) << exported.err;
}

}  // namespace
}  // namespace quorvan::testing
