// Forgetting a student through the real programs: a register whose history
// holds every operation and whose backups folder holds a backup, a delete's
// and a replace's backups; afterwards no byte of the student's fields is in
// any file of the register's folder, and every other student and change is
// there byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "register/history_format.h"
#include "settings/login_settings.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;
const std::string kLogin = "\nann\nsecret\n\n";
const std::string kHeader = "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";
const std::string kZedRow = "Z9Q7,Zed Quill,11,EE,Quillstreet 77,zed@quill.example,8,0199887766\r\n";
// Every field of the student that is not also another student's, in each
// of their versions.
const std::vector<std::string> kNeedles = {"Z9Q7", "Zed Quill", "Quillstreet 77", "Quillroad 5",
                                           "zed@quill.example", "0199887766"};

bool isZed(std::string_view record) { return record.substr(0, 4) == "Z9Q7"; }

// The 200-byte records of `bytes` but the student's, a partial tail kept.
std::string withoutZed(const std::string& bytes) {
  std::string out;
  size_t at = 0;
  for (; at + kRecordSize <= bytes.size(); at += kRecordSize)
    if (!isZed(std::string_view(bytes).substr(at, kRecordSize))) out += bytes.substr(at, kRecordSize);
  return out + bytes.substr(at);
}

// Every regular file under `folder`, by its name from there.
std::map<std::string, std::string> filesOf(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[std::filesystem::relative(e.path(), folder).string()] = readFile(e.path().string());
  return files;
}

struct Entry {
  ChangeHead head;
  std::vector<ChangeItem> items;
  std::string bytes;
};

std::vector<Entry> entriesOf(const std::string& history) {
  const ReadAt read = [&](char* buf, size_t n, uint64_t offset, size_t& got) {
    got = offset >= history.size() ? 0 : std::min(n, history.size() - offset);
    if (got) std::memcpy(buf, history.data() + offset, got);
    return Status::Ok();
  };
  HistoryReader reader(read, history.size());
  EXPECT_TRUE(reader.start().ok());
  std::vector<Entry> entries;
  for (;;) {
    Result<std::optional<ChangeHead>> head = reader.nextHead();
    EXPECT_TRUE(head.ok()) << head.status().reason();
    if (!head.ok() || !head->has_value()) return entries;
    Entry e{**head, {}, {}};
    for (;;) {
      Result<std::optional<ChangeItem>> item = reader.nextItem();
      EXPECT_TRUE(item.ok());
      if (!item.ok() || !item->has_value()) break;
      e.items.push_back(**item);
    }
    e.head.after = reader.entryAfter();
    e.bytes = history.substr(reader.entryStart(), reader.position() - reader.entryStart());
    entries.push_back(std::move(e));
  }
}

bool sameHead(const ChangeHead& a, const ChangeHead& b) {
  return a.number == b.number && a.time == b.time && a.op == b.op && a.applied == b.applied &&
         a.undoes == b.undoes && a.user == b.user && a.backup == b.backup && a.backupSize == b.backupSize &&
         a.backupSum == b.backupSum && a.before == b.before && a.after == b.after;
}

enum class Traced { kKilled, kExited, kNoTracing };

// Whether a system call may change a file: a kill just before any other
// leaves what a kill before the next such call leaves.
bool changesFiles(const struct __ptrace_syscall_info& info) {
  switch (info.entry.nr) {
    case SYS_openat:
      return (info.entry.args[2] & (O_CREAT | O_TRUNC)) != 0;
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_copy_file_range:
    case SYS_sendfile:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_ftruncate:
    case SYS_fchmod:
    case SYS_fchown:
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_flock:
      return true;
    default:
      return false;
  }
}

// Runs `argv` in `folder` under ptrace and kills it (SIGKILL) at the entry of
// its `n`-th system call that may change a file, counted from the one that
// takes the register's lock (1: the flock itself), before that call is made.
// Before the lock nothing is written: the calls of the start are not counted.
Traced killAtCall(const std::vector<std::string>& argv, const std::string& folder, int n) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return Traced::kNoTracing;
  }
  int counted = 0;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) break;
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) return Traced::kExited;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // The stop after exec is the tracer's; any other signal is the program's.
      if (WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
      continue;
    }
    struct __ptrace_syscall_info info {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) break;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    if (counted == 0 && info.entry.nr != SYS_flock) continue;
    if (!changesFiles(info)) continue;
    if (++counted == n) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return Traced::kKilled;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return Traced::kExited;
}

// A copy of a register for one run, in memory where the system has a
// file system there: a kill keeps what was written, synced or not, so the
// syncs need not reach a disk.
class RunFolder final {
 public:
  explicit RunFolder(const std::string& from) {
    char templ[] = "/dev/shm/quorvan-kill-XXXXXX";
    char other[] = "/tmp/quorvan-kill-XXXXXX";
    const char* made = mkdtemp(templ);
    if (made == nullptr) made = mkdtemp(other);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
    std::filesystem::copy(from, path_, std::filesystem::copy_options::recursive);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Forget : public ::testing::Test {
 public:
  void SetUp() override { writeFile(folder.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")})); }
  void program(const std::string& ops) {
    ProcessResult r = runPiped({kQuorvan}, folder.path(), kLogin + ops + "5\n", {.skipPauses = true});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  ProcessResult records(const std::vector<std::string>& args, int status = 0) {
    std::vector<std::string> argv{kRecords};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = runPiped(argv, folder.path(), "");
    EXPECT_EQ(r.exitStatus, status) << args[0] << ": " << r.err;
    return r;
  }
  // A register whose history holds the student in an add, a modify, an
  // edit, a delete, an undo, an import, a replace and a restore, and whose
  // backups hold them too; the student is in data.txt at the end.
  void makeRegister() {
    writeFile(folder.file("in.csv"), kHeader + "A1,Ann Lee,10,CS,Main St,ann@x,7,555\r\n" + kZedRow);
    records({"import", "in.csv"});                                         // 1 import
    program("1\nB2\nBob Ray\n12\nME\nHill\nbob@x\n9\n556\nn\n");          // 2 add
    program("2\nZed Quill\n\n\n12\n\n\n\n\n8\n0199887766\n\n");           // 3 modify
    records({"edit", "--id", "Z9Q7", "--set", "address=Quillroad 5"});    // 4 edit
    records({"backup"});
    records({"delete", "--id", "Z9Q7"});                                  // 5 delete (its entry, no backup)
    records({"undo"});                                                    // 6 undo
    writeFile(folder.file("new.csv"), kHeader + "C3,Cy Dunn,9,CS,Dock,cy@x,3,557\r\n" + kZedRow);
    records({"import", "--replace", "new.csv"});                          // 7 replace, a backup
    std::string replaced;
    for (const auto& [name, bytes] : filesOf(folder.path()))
      if (name.starts_with("backups/") && bytes.find("Ann Lee") != std::string::npos &&
          bytes.find("Quillroad 5") != std::string::npos)
        replaced = name;
    ASSERT_FALSE(replaced.empty());
    records({"restore", replaced});                                       // 8 restore, a backup
    program("1\nD4\nDee Oak\n11\nEE\nPark\ndee@x\n4\n558\nn\n");          // 9 add
    // The operator's own files are not the register's.
    std::remove(folder.file("in.csv").c_str());
    std::remove(folder.file("new.csv").c_str());
  }
  TempFolder folder;
};

TEST_F(Forget, NoByteOfTheStudentStaysInAnyFileAndEverythingElseStaysToTheByte) {
  makeRegister();
  const std::map<std::string, std::string> before = filesOf(folder.path());
  size_t backups = 0;
  for (const auto& [name, bytes] : before) {
    backups += name.starts_with("backups/");
    if (name.starts_with("backups/") || name == "data.txt") {
      EXPECT_NE(bytes.find("Zed Quill"), std::string::npos) << name;
    }
  }
  ASSERT_EQ(backups, 3u);

  // The dry run says where, and changes nothing.
  ProcessResult dry = records({"forget", "--dry-run", "--id", "Z9Q7"});
  for (const auto& [name, bytes] : before)
    if (name.starts_with("backups/")) {
      EXPECT_NE(dry.out.find("would erase record 2 from " + name + "\n"), std::string::npos) << dry.out;
    }
  EXPECT_NE(dry.out.find("would erase the records of changes 3-8 from history.txt\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("would delete record 2 from data.txt: Z9Q7 \"Zed Quill\"\n"), std::string::npos) << dry.out;
  EXPECT_EQ(filesOf(folder.path()), before);

  ProcessResult done = records({"forget", "--name", "Zed Quill"});
  EXPECT_NE(done.out.find("erased the records of changes 3-8 from history.txt\n"
                          "deleted record 2 from data.txt\n"
                          "recorded as change 10 (forget)\n"),
            std::string::npos)
      << done.out;
  const std::map<std::string, std::string> after = filesOf(folder.path());

  // The table of stores: each file of the register, then the history's entries.
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) names.push_back(name);
  for (const auto& [name, bytes] : after) {
    SCOPED_TRACE(name);
    for (const std::string& needle : kNeedles) EXPECT_EQ(bytes.find(needle), std::string::npos) << needle;
    // No scratch file, no new file at all.
    EXPECT_TRUE(before.contains(name));
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(after.contains(name));
    if (name == "history.txt") continue;
    EXPECT_EQ(after.at(name), withoutZed(before.at(name)));
  }
  const std::vector<Entry> old = entriesOf(before.at("history.txt"));
  const std::vector<Entry> now = entriesOf(after.at("history.txt"));
  ASSERT_EQ(old.size(), 9u);
  ASSERT_EQ(now.size(), 10u);
  for (size_t i = 0; i < old.size(); ++i) {
    SCOPED_TRACE("change " + std::to_string(old[i].head.number));
    EXPECT_TRUE(sameHead(old[i].head, now[i].head));
    ASSERT_EQ(old[i].items.size(), now[i].items.size());
    bool touched = false;
    for (size_t k = 0; k < old[i].items.size(); ++k) {
      const ChangeItem& was = old[i].items[k];
      const ChangeItem& is = now[i].items[k];
      const bool zed = (was.hasBefore() && isZed(bytesOf(was.before))) || (was.hasAfter() && isZed(bytesOf(was.after)));
      touched = touched || zed;
      EXPECT_EQ(is.kind, was.kind);
      EXPECT_EQ(is.number, was.number);
      EXPECT_EQ(is.forgotten, zed);
      if (!zed) {
        EXPECT_EQ(bytesOf(is.before) + bytesOf(is.after), bytesOf(was.before) + bytesOf(was.after));
      }
    }
    if (!touched) {
      EXPECT_EQ(now[i].bytes, old[i].bytes);
    }
  }
  const Entry& forget = now.back();
  EXPECT_EQ(forget.head.op, Operation::kForget);
  EXPECT_EQ(forget.head.applied, Applied::kReplaced);
  ASSERT_EQ(forget.items.size(), 1u);
  EXPECT_TRUE(forget.items[0].forgotten);
  EXPECT_EQ(forget.items[0].number, 2u);

  // Readers and undo understand the history.
  ProcessResult listed = records({"history", "--format=csv", "--fields=change,operation,records,summary"});
  EXPECT_EQ(listed.out,
            "Change,Operation,Records,Summary\r\n"
            "1,import,2,2 records\r\n"
            "2,add,1,\"B2 \"\"Bob Ray\"\"\"\r\n"
            "3,modify,1,record 2 (forgotten)\r\n"
            "4,edit,1,record 2 (forgotten)\r\n"
            "5,delete,1,record 2 (forgotten)\r\n"
            "6,undo,1,change 5: record 2 (forgotten)\r\n"
            "7,replace,2,\"2 records, backup " + now[6].head.backup + "\"\r\n"
            "8,restore,3,\"3 records, backup " + now[7].head.backup + "\"\r\n"
            "9,add,1,\"D4 \"\"Dee Oak\"\"\"\r\n"
            "10,forget,1,record 2 (forgotten)\r\n");
  EXPECT_EQ(records({"history", "--show=4"}).out.find("Quill"), std::string::npos);
  EXPECT_NE(records({"check"}).out.find("data.txt is sound\n"), std::string::npos);
  const struct {
    const char* change;
    const char* refusal;
  } refused[] = {
      {"4", "cannot undo change 4: its records were erased by change 10 (forget)"},
      {"10", "cannot undo change 10: a forget cannot be undone"},
      {"8", "cannot undo change 8: data.txt was changed since by change 9 (add)"},
  };
  for (const auto& r : refused) EXPECT_EQ(records({"undo", r.change}, 1).err, "quorvan-records: " + std::string(r.refusal) + "\n");
  // A later change whose records stayed is undone as before, numbered past the forgotten one.
  const std::string data = after.at("data.txt");
  EXPECT_EQ(records({"undo", "9"}).out, "undid change 9 (add): record 3 D4 \"Dee Oak\" is gone\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), data.substr(0, data.size() - kRecordSize));

  // Nobody is left to forget: refused, and nothing changes.
  const std::map<std::string, std::string> last = filesOf(folder.path());
  EXPECT_EQ(records({"forget", "--id", "Z9Q7"}, 1).err,
            "quorvan-records: no record has ID \"Z9Q7\" in data.txt, history.txt or backups\n"
            "quorvan-records: nothing forgotten\n");
  EXPECT_EQ(filesOf(folder.path()), last);
}

TEST_F(Forget, KilledAtEveryCallItLeavesWholeFilesAndARerunFinishesIt) {
  makeRegister();
  const std::map<std::string, std::string> before = filesOf(folder.path());
  const std::vector<std::string> forget{kRecords, "forget", "--id", "Z9Q7"};
  // What a forget run to its end leaves, in a copy of its own.
  RunFolder whole(folder.path());
  ASSERT_EQ(runPiped(forget, whole.path(), "").exitStatus, 0);
  const std::map<std::string, std::string> after = filesOf(whole.path());
  const std::string& history = after.at("history.txt");
  const size_t lastStart = history.rfind(kEntryMagic);

  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    RunFolder run(folder.path());
    const Traced traced = killAtCall(forget, run.path(), n);
    if (traced == Traced::kNoTracing) GTEST_SKIP() << "this system does not let a test trace its child";
    if (traced == Traced::kExited) break;
    // Each file whole: as it was or as the forget leaves it.
    for (const auto& [name, bytes] : filesOf(run.path())) {
      if (name == "temp.txt" || name.ends_with(".forget")) {
        for (const std::string& needle : kNeedles) EXPECT_EQ(bytes.find(needle), std::string::npos) << name;
      } else if (name == "history.txt") {
        entriesOf(bytes);
      } else {
        ASSERT_TRUE(before.contains(name)) << name;
        EXPECT_TRUE(bytes == before.at(name) || bytes == after.at(name)) << name;
      }
    }
    // Run again, it finishes the forget, or finds it finished.
    const ProcessResult again = runPiped(forget, run.path(), "");
    EXPECT_TRUE(again.exitStatus == 0 || again.err.starts_with("quorvan-records: no record has ID")) << again.err;
    const std::map<std::string, std::string> now = filesOf(run.path());
    std::vector<std::string> names, wanted;
    for (const auto& [name, bytes] : now) {
      names.push_back(name);
      for (const std::string& needle : kNeedles) EXPECT_EQ(bytes.find(needle), std::string::npos) << name;
      if (name != "history.txt" && after.contains(name)) {
        EXPECT_EQ(bytes, after.at(name)) << name;
      }
    }
    for (const auto& [name, bytes] : after) wanted.push_back(name);
    EXPECT_EQ(names, wanted);
    // Every change as the whole forget left it; its own entry but for the
    // files it names and its time.
    const std::string& mine = now.at("history.txt");
    EXPECT_EQ(mine.substr(0, mine.rfind(kEntryMagic)), history.substr(0, lastStart));
    const std::vector<Entry> entries = entriesOf(mine);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().head.op, Operation::kForget);
    if (HasFailure()) break;
  }
  EXPECT_GT(n, 20);
}

TEST_F(Forget, EachSelectorFindsItsStudentAndOneThatMatchesNobodyRefusesTheWhole) {
  // Added one by one, so that the history holds their images (an import's
  // entry holds none: its records are in data.txt alone).
  program("1\nA1\nAnn Lee\n10\nCS\nMain St\nann@x\n7\n555\nn\n");
  program("1\nZ9Q7\nZed Quill\n11\nEE\nQuillstreet 77\nzed@quill.example\n8\n0199887766\nn\n");
  program("1\nB2\nBob Ray\n12\nME\nHill\nbob@x\n9\n556\nn\n");
  const std::string data = readFile(folder.file("data.txt"));
  const std::string history = readFile(folder.file("history.txt"));
  const struct {
    std::vector<std::string> args;
    const char* err;
  } refusals[] = {
      {{"--id", "Z9Q7", "--id", "NOPE"}, "no record has ID \"NOPE\" in data.txt, history.txt or backups\n"},
      {{"--name", "zed quill"}, "no record has Full Name \"zed quill\" in data.txt, history.txt or backups\n"},
      {{"--name", "Zed"}, "no record has Full Name \"Zed\" in data.txt, history.txt or backups\n"},
      {{"--record", "4"}, "no record 4: data.txt holds 3 records\n"},
  };
  for (const auto& r : refusals) {
    std::vector<std::string> args{"forget"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ProcessResult out = records(args, 1);
    EXPECT_EQ(out.err, "quorvan-records: " + std::string(r.err) + "quorvan-records: nothing forgotten\n");
    EXPECT_EQ(out.out, "");
  }
  EXPECT_EQ(records({"forget"}, 2).err,
            "quorvan-records: forget: name the students with --id ID, --name NAME or --record N\n"
            "Try 'quorvan-records --help' for more information.\n");
  // What would stop the delete from data.txt stops it before anything is erased.
  ASSERT_EQ(link(folder.file("data.txt").c_str(), folder.file("other.txt").c_str()), 0);
  EXPECT_EQ(records({"forget", "--id", "Z9Q7"}, 1).err,
            "quorvan-records: nothing forgotten: data.txt has other hard links\n");
  std::remove(folder.file("other.txt").c_str());
  EXPECT_EQ(readFile(folder.file("data.txt")), data);
  EXPECT_EQ(readFile(folder.file("history.txt")), history);

  // Two at once, one by number: Zed and Bob go, Ann stays.
  ProcessResult done = records({"forget", "--record", "2", "--id", "B2"});
  EXPECT_EQ(done.out,
            "erased the records of changes 2-3 from history.txt\n"
            "deleted record 2 from data.txt\n"
            "deleted record 3 from data.txt\n"
            "recorded as change 4 (forget)\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), data.substr(0, kRecordSize));
  for (const char* text : {"Zed", "Bob", "bob@x", "Quill"})
    EXPECT_EQ(readFile(folder.file("history.txt")).find(text), std::string::npos) << text;
  EXPECT_NE(readFile(folder.file("history.txt")).find("Ann Lee"), std::string::npos);
}

TEST_F(Forget, AStudentOnlyInTheHistoryAndABackupIsForgottenWithoutTouchingDataTxt) {
  writeFile(folder.file("in.csv"), kHeader + "A1,Ann Lee,10,CS,Main St,ann@x,7,555\r\n" + kZedRow);
  records({"import", "in.csv"});
  std::remove(folder.file("in.csv").c_str());
  // A delete makes no backup of its own: one made before it holds the student.
  records({"backup"});
  records({"delete", "--id", "Z9Q7"});
  // A kill left a scratch file of a backup and one of a replacement, each holding the student.
  const std::string before = readFile(folder.file("data.txt"));
  std::string backup;
  for (const auto& [name, bytes] : filesOf(folder.path()))
    if (name.starts_with("backups/")) backup = bytes;
  ASSERT_NE(backup.find("Zed Quill"), std::string::npos);
  writeFile(folder.file("backups/.data-20261224-101500-77.partial"), backup);
  writeFile(folder.file("temp.txt"), backup);
  struct stat st {};
  ASSERT_EQ(stat(folder.file("data.txt").c_str(), &st), 0);

  ProcessResult done = records({"forget", "--id", "Z9Q7"});
  EXPECT_NE(done.out.find("removed temp.txt\nremoved backups/.data-20261224-101500-77.partial\n"), std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("recorded as change 3 (forget)\n"), std::string::npos) << done.out;
  EXPECT_EQ(done.out.find("data.txt\n"), std::string::npos) << done.out;
  struct stat now {};
  ASSERT_EQ(stat(folder.file("data.txt").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, st.st_ino);
  EXPECT_EQ(readFile(folder.file("data.txt")), before);
  for (const auto& [name, bytes] : filesOf(folder.path()))
    for (const std::string& needle : kNeedles) EXPECT_EQ(bytes.find(needle), std::string::npos) << name << needle;
  EXPECT_FALSE(exists(folder.file("temp.txt")));
  // The forget that changed nothing in data.txt is settled as made by every later reader and writer.
  EXPECT_NE(records({"history"}).out.find("3,"), std::string::npos);
  program("1\nB2\nBob Ray\n12\nME\nHill\nbob@x\n9\n556\nn\n");
  const std::string listed = records({"history", "--fields=change,operation,summary"}).out;
  EXPECT_NE(listed.find("3,forget,0 records\r\n4,add,"), std::string::npos) << listed;
  EXPECT_EQ(records({"check"}).exitStatus, 0);
}

TEST_F(Forget, TheUndoOfAReplaceWhoseBackupLostTheStudentSaysSo) {
  writeFile(folder.file("in.csv"), kHeader + "A1,Ann Lee,10,CS,Main St,ann@x,7,555\r\n" + kZedRow);
  records({"import", "in.csv"});
  writeFile(folder.file("in.csv"), kHeader + "C3,Cy Dunn,9,CS,Dock,cy@x,3,557\r\n");
  records({"import", "--replace", "in.csv"});
  std::remove(folder.file("in.csv").c_str());
  std::string backup;
  for (const auto& [name, bytes] : filesOf(folder.path()))
    if (name.starts_with("backups/")) backup = name;
  EXPECT_EQ(records({"forget", "--id", "Z9Q7"}).out,
            "erased record 2 from " + backup + "\n"
            "erased the records of change 2 from history.txt\n"
            "recorded as change 3 (forget)\n");
  EXPECT_EQ(records({"undo", "2"}, 1).err, "quorvan-records: cannot undo change 2: its backup " + backup +
                                               " no longer holds the records that change 3 (forget) erased\n");
}

TEST_F(Forget, AskNothingOnATerminal) {
  writeFile(folder.file("in.csv"), kHeader + kZedRow);
  records({"import", "in.csv"});
  std::remove(folder.file("in.csv").c_str());
  PtyProcess tool({kRecords, "forget", "--id", "Z9Q7"}, folder.path());
  ProcessResult r = tool.wait();
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_NE(r.out.find("recorded as change 2 (forget)"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(folder.file("data.txt")), "");
}

TEST_F(Forget, RetentionForgetsOldChangesAndRemovesTheBackupsMadeBeforeThem) {
  writeFile(folder.file("in.csv"), kHeader + kZedRow);
  records({"import", "in.csv"});
  std::remove(folder.file("in.csv").c_str());
  ASSERT_EQ(mkdir(folder.file("backups").c_str(), 0700) == 0 || errno == EEXIST, true);
  writeFile(folder.file("backups/data-20200101-000000.txt"), bytesOf(makeRecord("Z9Q7", "Zed Quill")));
  writeFile(folder.file("backups/data-20200102-000000-2.txt"), bytesOf(makeRecord("Z9Q7", "Zed Quill")));
  writeFile(folder.file("backups/data-29990101-000000.txt"), "");
  writeFile(folder.file("backups/mine.txt"), "the operator's own");

  ProcessResult none = records({"history", "--forget-older-than=1"});
  EXPECT_EQ(none.out,
            "0 changes forgotten, 1 kept\n"
            "removed backups/data-20200101-000000.txt\n"
            "removed backups/data-20200102-000000-2.txt\n");
  EXPECT_TRUE(exists(folder.file("backups/data-29990101-000000.txt")));
  EXPECT_TRUE(exists(folder.file("backups/mine.txt")));
  ProcessResult all = records({"history", "--forget-before=2999-01-01"});
  EXPECT_EQ(all.out, "1 change forgotten, 0 kept\n");
  EXPECT_TRUE(exists(folder.file("backups/data-29990101-000000.txt")));
  EXPECT_EQ(records({"history", "--forget-older-than=x"}, 2).err,
            "quorvan-records: history: --forget-older-than takes a number of days, not 'x'\n"
            "Try 'quorvan-records --help' for more information.\n");
  EXPECT_EQ(records({"history", "--forget-older-than=1", "--forget-before=2020-01-01"}, 2).err,
            "quorvan-records: history: --forget-before and --forget-older-than go alone\n"
            "Try 'quorvan-records --help' for more information.\n");

  // A replace's backup goes with its change.
  writeFile(folder.file("new.csv"), kHeader + "A1,Ann Lee,10,CS,Main St,ann@x,7,555\r\n");
  records({"import", "--replace", "new.csv"});
  std::string made;
  for (const auto& [name, bytes] : filesOf(folder.path()))
    if (name.starts_with("backups/data-") && name != "backups/data-29990101-000000.txt") made = name;
  ASSERT_FALSE(made.empty());
  ProcessResult gone = records({"history", "--forget-before=2999-01-01T00:00"});
  EXPECT_EQ(gone.out, "1 change forgotten, 0 kept\nremoved " + made + "\n");
  EXPECT_FALSE(exists(folder.file(made)));
}

}  // namespace
}  // namespace quorvan::testing
