// The real program on a register in PostgreSQL when things go wrong: the
// server out of reach at the start, stopped in the middle of a change, a
// standby that takes no changes, a failover between two changes, and two
// copies of the program changing one register at once. The program runs
// through a pipe or on a pseudo-terminal against real servers, a primary and
// its standby started once for the whole test program; each test keeps to a
// schema of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <thread>

#include "database/transaction.h"
#include "settings/login_settings.h"
#include "support/database_folder.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/postgres_server.h"
#include "support/process.h"
#include "support/typed_keys.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;

struct Servers {
  std::unique_ptr<PostgresServer> primary = PostgresServer::start();
  std::unique_ptr<PostgresServer> standby = primary->startStandby();
};

Servers& servers() {
  static Servers shared;
  return shared;
}

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555");
const studentRecord kBob = makeRecord("B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "9", "557");
const studentRecord kCy = makeRecord("C3", "Cy Dee", "12", "ME", "Dock", "cy@x", "1", "2");
const Shown kAnnShown{"A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555"};

// A row as DatabaseFolder::records shows it.
std::string rowOf(int place, const studentRecord& r) {
  std::string row = std::to_string(place);
  for (const Field& f : kFields) row += "|" + std::string(fieldText(r, f));
  return row;
}

// The program through a pipe: logged in as ann, `keys` typed, then Exit.
ProcessResult session(const std::string& folder, const std::string& keys) {
  return runPiped({kQuorvan}, folder, keys::kLogin + keys + "5\n", {.skipPauses = true});
}
// From the end of the title page, whose date is today's.
std::string afterTitlePage(const std::string& screens) {
  const size_t at = screens.find(kLoading);
  return at == std::string::npos ? screens : screens.substr(at + kLoading.size());
}
const std::string kSessionStart = kLogin + kAccessed;
const std::string kSessionEnd = kMenu + kExitScreen;

// A schema no test of this run took before, so a repeated test starts afresh
// on the servers the run shares.
std::string freshSchema(const std::string& stem) {
  static int taken = 0;
  return stem + "_" + std::to_string(++taken);
}

// Whether the program was built with the database store: the stub the
// store replaces refuses every operation so.
bool storeBuilt() {
  static const bool built = [] {
    const DatabaseFolder probe(servers().primary->conninfo(), freshSchema("probe"));
    probe.create(servers().primary->conninfo());
    return session(probe.path(), "4\nNobody\n\n").out.find("not available in this build") == std::string::npos;
  }();
  return built;
}
#define SKIP_WITHOUT_THE_STORE() \
  if (!storeBuilt()) GTEST_SKIP() << "database store not built"

const std::string kMenuPrompt = "Choose options:[1/2/3/4/5]:";

// The program on a pseudo-terminal, typed at as the operator would: each key
// goes to the prompt it is meant for, once the program waits at it.
class Operator final {
 public:
  explicit Operator(const std::string& folder) : p_({kQuorvan}, folder, {.skipPauses = true}) {
    prompt("Press Enter to continue......", "\n");
    prompt("Username: ", "ann\n");
    prompt("Password: ", "secret\n");
    prompt("Press Enter to continue...", "\n");
  }

  void prompt(const std::string& text, const std::string& keys) {
    if (!p_.waitForPrompt(text)) throw std::runtime_error("no prompt \"" + text + "\" on:\n" + p_.screen());
    p_.type(keys);
  }
  void choose(char option) { prompt(kMenuPrompt, std::string(1, option) + "\n"); }

  // The form's fields up to the last one's prompt, which is left waiting:
  // add's form from its ID, or modify's from the Full Name.
  void fillAllButTheLast(const std::vector<std::string>& values) {
    static const std::vector<std::string> kPrompts = {
        "Enter ID        :  ", "Full Name       :  ", "Class           :  ", "Branch          :  ",
        "Address         :  ", "Email Address   :  ", "Roll No.        :  ", "Phone No.       :  "};
    const size_t first = kPrompts.size() - values.size();
    for (size_t i = 0; i + 1 < values.size(); ++i) prompt(kPrompts[first + i], values[i] + "\n");
    if (!p_.waitForPrompt(kPrompts.back())) throw std::runtime_error("no last prompt on:\n" + p_.screen());
  }

  // Types `keys` and waits until the screen after them holds one of
  // `outcomes` and the program reads its terminal again; then types
  // `onward` and waits for `next`, the menu or the form again. Returns the
  // outcome's line, whole: the next screen is drawn after it.
  std::string typeAndTell(const std::string& keys, const std::vector<std::string>& outcomes, const std::string& onward,
                          const std::string& next = kMenuPrompt) {
    const size_t mark = p_.screen().size();
    p_.type(keys);
    size_t at = std::string::npos;
    const bool told = p_.waitUntil([&] {
      for (const std::string& o : outcomes)
        if ((at = p_.screen().find(o, mark)) != std::string::npos) return true;
      return false;
    });
    if (!told || !p_.waitForReading()) throw std::runtime_error("no outcome on:\n" + p_.screen().substr(mark));
    p_.type(onward);
    if (!p_.waitUntil([&] { return p_.screen().find(next, at) != std::string::npos; }))
      throw std::runtime_error("no \"" + next + "\" after:\n" + p_.screen().substr(at));
    return p_.screen().substr(at, p_.screen().find_first_of("\r\x1b", at) - at);
  }

  // Leaves from the menu; the program's exit status.
  int leave() {
    choose('5');
    return p_.wait().exitStatus;
  }
  const std::string& screen() const { return p_.screen(); }
  PtyProcess& process() { return p_; }

 private:
  PtyProcess p_;
};

const std::vector<std::string> kAddFields = {"C3", "Cy Dee", "12", "ME", "Dock", "cy@x", "1", "2"};
// Modify's re-entry form: a new name, the rest kept, Roll No. and Phone No. new.
const std::vector<std::string> kModifyFields = {"Ann Moe", "", "", "", "", "1", "2"};

// --- out of reach at the start

struct OutOfReach {
  std::string connection;
  std::string servers;  // as the message names them
};
const OutOfReach kOutOfReach[] = {
    {"host=/tmp/quorvan-no-server port=5432 user=quorvan dbname=school", "/tmp/quorvan-no-server port 5432"},
    {"host=127.0.0.1 port=1 user=quorvan dbname=school", "127.0.0.1 port 1"},
    {"host=/tmp/quorvan-no-server-1,/tmp/quorvan-no-server-2 port=5432,5433 dbname=school "
     "target_session_attrs=read-write",
     "/tmp/quorvan-no-server-1 port 5432, /tmp/quorvan-no-server-2 port 5433"},
};
// Every operation of the program, once each.
const std::string kEveryOperation = keys::kAdd + keys::kSearch + "2\nAnn Lee\n\n" + keys::kDelete;

TEST(DatabaseProgram, AServerOutOfReachAtTheStartIsNamedOnStandardError) {
  for (const OutOfReach& c : kOutOfReach) {
    const DatabaseFolder r(c.connection, "quorvan");
    const ProcessResult p = session(r.path(), kEveryOperation);
    EXPECT_EQ(p.exitStatus, 0) << c.connection;
    // One line before the title page: whom it could not reach, and what
    // each said.
    const std::string said = "quorvan: cannot reach the database server at " + c.servers + ": ";
    EXPECT_TRUE(p.err.starts_with(said)) << p.err;
    EXPECT_TRUE(p.err.ends_with("\n")) << p.err;
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
    EXPECT_GT(p.err.size(), said.size() + 1) << p.err;
    EXPECT_TRUE(p.out.ends_with(kSessionEnd));
  }
}

TEST(DatabaseProgram, AServerOutOfReachAtTheStartFailsEveryScreenWithTheReason) {
  SKIP_WITHOUT_THE_STORE();
  for (const OutOfReach& c : kOutOfReach) {
    const DatabaseFolder r(c.connection, "quorvan");
    const ProcessResult p = session(r.path(), kEveryOperation);
    ASSERT_TRUE(p.err.starts_with("quorvan: ") && p.err.ends_with("\n")) << p.err;
    // Each operation tries again, and fails as it would on an unreadable
    // data.txt, with the same reason.
    const std::string reason = p.err.substr(9, p.err.size() - 10);
    EXPECT_EQ(afterTitlePage(p.out),
              kSessionStart + kMenu + kClear + kAddForm + addOutcome("Record not saved: " + reason) + kMenu + kClear +
                  kNamePrompt + searchOutcome("Cannot read data.txt: " + reason) + kMenu + kClear + kModifyPrompt +
                  modifyNotFound("Cannot read data.txt: " + reason) + kMenu + kClear + kDeletePrompt +
                  deleteOutcome("Cannot read data.txt: " + reason) + kSessionEnd)
        << c.connection;
  }
}

// --- stopped during a change

enum class Point : int {
  kTyping,        // the last field being typed
  kRegisterLock,  // the change waiting for the register's lock another change holds
  kRecordsTable,  // the change waiting to write the records (another session locks the table)
  kHistoryTable,  // the change waiting to write its history row
};

const char* const kPointNames[] = {"the typing", "the register's lock", "the records' write", "the history's write"};

struct Operation {
  char option;
  std::vector<std::string> failed;  // what the screen may say when nothing was saved
  std::string saved;
  int recordsAfter;  // of the two, after it was saved
  std::string operation;
};

const Operation kAddOp{'1', {"Record not saved: "}, "Record added successfully!!", 3, "add"};
const Operation kModifyOp{'2', {"Record not saved: "}, "Record Saved !!!", 2, "modify"};
// A delete that could not read the register says so as on data.txt.
const Operation kDeleteOp{
    '3', {"Records not deleted: ", "Cannot read data.txt: "}, "Record Deleted Successfully.", 1, "delete"};

// Takes the operator from the menu up to the operation's last input, which
// is left waiting at its prompt.
void upToTheLastInput(Operator& o, const Operation& op) {
  o.choose(op.option);
  if (op.option == '1') {
    o.fillAllButTheLast(kAddFields);
  } else if (op.option == '2') {
    o.prompt("Enter Full Name: ", "Ann Lee\n");
    o.prompt("Press Enter to modify the record...", "\n");
    o.fillAllButTheLast(kModifyFields);
  } else if (!o.process().waitForPrompt("Enter Full Name:")) {
    throw std::runtime_error("no name prompt on:\n" + o.screen());
  }
}
std::string lastInput(const Operation& op) { return op.option == '3' ? "Ann Lee\n" : "2\n"; }
// From the outcome's wait back to the menu.
std::string backToMenu(const Operation& op) { return op.option == '1' ? "n\n" : "\n"; }

// The shared primary, stopped for a while: started again however the test
// leaves, so the tests after it find it running.
class StoppedServer final {
 public:
  explicit StoppedServer(PostgresServer& server) : server_(server) {}
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;
  ~StoppedServer() {
    if (stopped_) server_.restart();
  }
  void stop() {
    server_.stop("immediate");
    stopped_ = true;
  }
  void restart() {
    server_.restart();
    stopped_ = false;
  }

 private:
  PostgresServer& server_;
  bool stopped_ = false;
};

TEST(DatabaseProgram, AServerStoppedDuringAChangeSavesNothingAndTheNextChangeWorks) {
  SKIP_WITHOUT_THE_STORE();
  const std::string conninfo = servers().primary->conninfo();
  const std::string named = "the database server at " + servers().primary->socketFolder() + " port 5432";
  StoppedServer server(*servers().primary);
  for (const Operation* op : {&kAddOp, &kModifyOp, &kDeleteOp}) {
    for (Point point : {Point::kTyping, Point::kRegisterLock, Point::kRecordsTable, Point::kHistoryTable}) {
      const std::string schema = freshSchema("stopped");
      const std::string where = op->operation + " stopped at " + kPointNames[static_cast<int>(point)];
      SCOPED_TRACE(where);
      const DatabaseFolder r(conninfo, schema);
      r.create(conninfo, {kAnn, kBob});
      // One change made already, so the history has a row to keep.
      ASSERT_NE(session(r.path(), "2\nBob Ray\n\nBob Roe\n\n\n\n\n9\n557\n\n").out.find("Record Saved !!!"),
                std::string::npos);
      const std::vector<std::string> records = r.records(conninfo), history = r.history(conninfo);
      ASSERT_EQ(history.size(), 1u);

      Operator o(r.path());
      upToTheLastInput(o, *op);
      std::string told;
      if (point == Point::kTyping) {
        server.stop();
        told = o.typeAndTell(lastInput(*op), op->failed, backToMenu(*op));
      } else {
        const std::string lock =
            point == Point::kRegisterLock
                ? "SELECT pg_advisory_xact_lock(" + std::to_string(registerLockKey(schema)) + ")"
                : "LOCK TABLE " + schema + (point == Point::kRecordsTable ? ".records" : ".history") + " IN SHARE MODE";
        const HeldServerLock held(conninfo, lock);
        const size_t mark = o.screen().size();
        o.process().type(lastInput(*op));
        ASSERT_TRUE(waitForALockWait(conninfo)) << o.screen().substr(mark);
        server.stop();
        told = o.typeAndTell("", op->failed, backToMenu(*op));
      }
      std::cout << where << ": " << told << "\n";
      EXPECT_NE(told.find(named), std::string::npos) << told;

      server.restart();
      EXPECT_EQ(r.records(conninfo), records);
      EXPECT_EQ(r.history(conninfo), history);

      // The program connects again for the next change, which is saved.
      upToTheLastInput(o, *op);
      EXPECT_EQ(o.typeAndTell(lastInput(*op), {op->saved, op->failed[0]}, backToMenu(*op)), op->saved);
      EXPECT_EQ(o.leave(), 0);
      EXPECT_EQ(r.records(conninfo).size(), static_cast<size_t>(op->recordsAfter));
      const std::vector<std::string> after = r.history(conninfo);
      ASSERT_EQ(after.size(), 2u);
      EXPECT_EQ(after[0], history[0]);
      EXPECT_TRUE(after[1].starts_with("2 " + op->operation + " ")) << after[1];
    }
  }
}

// The standby's replay held still, so that a commit that waits for the
// standby to apply it waits: its commit record is written on the primary,
// its answer not yet sent.
class PausedReplay final {
 public:
  explicit PausedReplay(const std::string& standby) : standby_(connectTo(standby)) {
    runOrThrow(standby_, "SELECT pg_wal_replay_pause()");
  }
  PausedReplay(const PausedReplay&) = delete;
  PausedReplay& operator=(const PausedReplay&) = delete;
  ~PausedReplay() { (void)standby_.run("SELECT pg_wal_replay_resume()"); }

 private:
  Connection standby_;
};

// The server stopped while the change's COMMIT waits for the standby: the
// change is saved whole (it is once the primary starts again), and the
// screen does not pass that off as a change surely lost.
TEST(DatabaseProgram, AServerStoppedWhileTheCommitWaitsKeepsTheWholeChangeAndSaysItIsNotKnown) {
  SKIP_WITHOUT_THE_STORE();
  const std::string conninfo = servers().primary->conninfo();
  StoppedServer server(*servers().primary);
  for (const Operation* op : {&kAddOp, &kModifyOp, &kDeleteOp}) {
    SCOPED_TRACE(op->operation);
    const DatabaseFolder r(conninfo + std::string(kRemoteApply), freshSchema("commit_waits"));
    r.create(conninfo, {kAnn, kBob});
    ASSERT_NE(session(r.path(), "2\nBob Ray\n\nBob Roe\n\n\n\n\n9\n557\n\n").out.find("Record Saved !!!"),
              std::string::npos);
    const std::vector<std::string> history = r.history(conninfo);
    ASSERT_EQ(history.size(), 1u);

    Operator o(r.path());
    upToTheLastInput(o, *op);
    std::string told;
    {
      const PausedReplay paused(servers().standby->conninfo());
      const size_t mark = o.screen().size();
      o.process().type(lastInput(*op));
      ASSERT_TRUE(waitForACommitWaitingForTheStandby(conninfo)) << o.screen().substr(mark);
      server.stop();
      std::vector<std::string> outcomes = op->failed;
      outcomes.push_back(op->saved);
      outcomes.push_back(op->operation == "delete" ? "Not known whether the records were deleted: "
                                                   : "Not known whether the record was saved: ");
      told = o.typeAndTell("", outcomes, backToMenu(*op));
    }
    std::cout << op->operation << " stopped at its commit: " << told << "\n";
    EXPECT_TRUE(told.starts_with(op->operation == "delete" ? "Not known whether the records were deleted: the connection"
                                                           : "Not known whether the record was saved: the connection"))
        << told;

    server.restart();
    EXPECT_EQ(r.records(conninfo).size(), static_cast<size_t>(op->recordsAfter));
    const std::vector<std::string> after = r.history(conninfo);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[1].starts_with("2 " + op->operation + " ")) << after[1];

    // The next change is numbered after the one the commit kept.
    upToTheLastInput(o, kAddOp);
    EXPECT_EQ(o.typeAndTell("2\n", {kAddOp.saved, kAddOp.failed[0]}, "n\n"), kAddOp.saved);
    EXPECT_EQ(o.leave(), 0);
    const std::vector<std::string> last = r.history(conninfo);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_TRUE(last[2].starts_with("3 add ")) << last[2];
  }
}

// The server down when the program starts and up again later: the program
// said so at its start, and the change after the server is back is saved.
TEST(DatabaseProgram, AServerThatComesUpAfterTheStartTakesTheNextChange) {
  SKIP_WITHOUT_THE_STORE();
  const std::string conninfo = servers().primary->conninfo();
  const std::string named = "the database server at " + servers().primary->socketFolder() + " port 5432";
  const DatabaseFolder r(conninfo, freshSchema("comes_up"));
  r.create(conninfo, {kAnn});
  StoppedServer server(*servers().primary);
  server.stop();

  Operator o(r.path());
  EXPECT_TRUE(o.screen().starts_with("quorvan: cannot reach " + named + ": ")) << o.screen();
  upToTheLastInput(o, kAddOp);
  const std::string refused = o.typeAndTell("2\n", {kAddOp.saved, kAddOp.failed[0]}, "y\n", "Enter ID");
  EXPECT_TRUE(refused.starts_with("Record not saved: cannot reach " + named + ": ")) << refused;

  server.restart();
  o.fillAllButTheLast(kAddFields);
  EXPECT_EQ(o.typeAndTell("2\n", {kAddOp.saved, kAddOp.failed[0]}, "n\n"), kAddOp.saved);
  EXPECT_EQ(o.leave(), 0);
  EXPECT_EQ(r.records(conninfo), (std::vector<std::string>{rowOf(1, kAnn), rowOf(2, kCy)}));
  EXPECT_EQ(r.history(conninfo).size(), 1u);
}

// --- a standby

// A standby, and a database its administrator set read-only: both take no
// change, said the same way by every screen.
TEST(DatabaseProgram, OnAReadOnlyServerSearchWorksAndEveryChangeIsRefusedAsReadOnly) {
  SKIP_WITHOUT_THE_STORE();
  const std::string primary = servers().primary->conninfo() + std::string(kRemoteApply);
  const struct {
    std::string connection;
    const PostgresServer& server;
  } cases[] = {
      {servers().standby->conninfo(), *servers().standby},
      {servers().primary->conninfo() + " options='-c default_transaction_read_only=on'", *servers().primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    const DatabaseFolder r(c.connection, freshSchema("read_only"));
    r.create(primary, {kAnn, kBob});  // applied on the standby when it returns
    const std::vector<std::string> records = r.records(primary);

    const ProcessResult p = session(r.path(), keys::kSearch + keys::kAdd + "2\nAnn Lee\n\n" + keys::kDelete);
    EXPECT_EQ(p.exitStatus, 0);
    EXPECT_EQ(p.err, "");
    const std::string refusal =
        "the database is read-only: the server at " + c.server.socketFolder() + " port 5432 takes no changes";
    // Modify says so before the form is typed.
    EXPECT_EQ(afterTitlePage(p.out), kSessionStart + kMenu + kClear + kNamePrompt + searchFound(kAnnShown) + kMenu +
                                         kClear + kAddForm + addOutcome("Record not saved: " + refusal) + kMenu +
                                         kClear + kModifyPrompt + modifyNotFound("Record not saved: " + refusal) +
                                         kMenu + kClear + kDeletePrompt +
                                         deleteOutcome("Records not deleted: " + refusal) + kSessionEnd);
    EXPECT_EQ(r.records(primary), records);
    EXPECT_EQ(r.history(primary), std::vector<std::string>{});
    EXPECT_EQ(r.records(servers().standby->conninfo()), records);
  }
}

// --- failover

TEST(DatabaseProgram, AfterTheStandbyIsPromotedTheNextChangeGoesToTheNewPrimary) {
  SKIP_WITHOUT_THE_STORE();
  std::unique_ptr<PostgresServer> primary = PostgresServer::start();
  std::unique_ptr<PostgresServer> standby = primary->startStandby();
  // Each commit waits for the standby, so what was saved survives the primary.
  const DatabaseFolder r("host=" + primary->socketFolder() + "," + standby->socketFolder() +
                             " port=5432,5432 user=quorvan dbname=postgres target_session_attrs=read-write" +
                             std::string(kRemoteApply),
                         "quorvan");
  r.create(primary->conninfo() + std::string(kRemoteApply), {kAnn});

  Operator o(r.path());
  upToTheLastInput(o, kAddOp);
  EXPECT_EQ(o.typeAndTell("2\n", {"Record added successfully!!", "Record not saved: "}, "n\n"),
            "Record added successfully!!");

  primary->stop("immediate");
  // No server takes changes while only the standby is left.
  upToTheLastInput(o, kAddOp);
  const std::string both = primary->socketFolder() + " port 5432, " + standby->socketFolder() + " port 5432";
  const std::string refused = o.typeAndTell("2\n", {"Record added successfully!!", "Record not saved: "}, "n\n");
  EXPECT_TRUE(refused.starts_with("Record not saved: cannot reach the database server at " + both + ": ")) << refused;

  standby->promote();
  upToTheLastInput(o, kAddOp);
  EXPECT_EQ(o.typeAndTell("2\n", {"Record added successfully!!", "Record not saved: "}, "n\n"),
            "Record added successfully!!");
  EXPECT_EQ(o.leave(), 0);

  EXPECT_EQ(r.records(standby->conninfo()), (std::vector<std::string>{rowOf(1, kAnn), rowOf(2, kCy), rowOf(3, kCy)}));
  const std::vector<std::string> history = r.history(standby->conninfo());
  ASSERT_EQ(history.size(), 2u);
  EXPECT_TRUE(history[0].starts_with("1 add ")) << history[0];
  EXPECT_TRUE(history[1].starts_with("2 add ")) << history[1];
}

// --- two copies at once

TEST(DatabaseProgram, TwoCopiesAddingAndModifyingAtOnceLoseAndDoubleNothing) {
  SKIP_WITHOUT_THE_STORE();
  const std::string conninfo = servers().primary->conninfo();
  const DatabaseFolder r(conninfo, freshSchema("two_copies"));
  // Records already there, which both copies rename, each its own half.
  const int kPre = 60;
  std::vector<studentRecord> pre;
  for (int k = 0; k < kPre; ++k)
    pre.push_back(makeRecord("P" + std::to_string(k), "Pre " + std::to_string(k), "C", "B", "A", "E", "1", "2"));
  r.create(conninfo, pre);

  // Each copy adds in runs of five, renaming one of its half after each run.
  const int kAdds = 150;
  const auto keysOf = [&](const std::string& copy, int firstPre) {
    std::string keys;
    for (int i = 0; i < kAdds; ++i) {
      const std::string n = std::to_string(i);
      if (i % 5 == 0) keys += "1\n";
      keys += copy + n + "\nAdd " + copy + n + "\nC\nB\nA\nE\n" + n + "\n" + n + "\n" + (i % 5 < 4 ? "y\n" : "n\n");
      if (i % 5 == 4) {
        const std::string k = std::to_string(firstPre + i / 5);
        keys += "2\nPre " + k + "\n\nMod " + k + "\n\n\n\n\n1\n2\n\n";
      }
    }
    return keys;
  };
  ProcessResult a, b;
  std::thread first([&] { a = session(r.path(), keysOf("A", 0)); });
  std::thread second([&] { b = session(r.path(), keysOf("B", kPre / 2)); });
  first.join();
  second.join();
  for (const ProcessResult* p : {&a, &b}) {
    EXPECT_EQ(p->exitStatus, 0) << p->err;
    EXPECT_EQ(p->err, "");
    const auto count = [&](const std::string& text) {
      size_t n = 0;
      for (size_t at = p->out.find(text); at != std::string::npos; at = p->out.find(text, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("Record added successfully!!"), static_cast<size_t>(kAdds));
    EXPECT_EQ(count("Record Saved !!!"), static_cast<size_t>(kAdds / 5));
    EXPECT_EQ(count("not saved"), 0u);
  }

  // Places 1 to the end without a gap, every record once, as the copies left it.
  const std::vector<std::string> rows = r.records(conninfo);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kPre + 2 * kAdds));
  std::map<std::string, std::string> nameOfId;
  int turns = 0;  // how often the copy whose add comes next changes: how much they met
  char last = 'P';
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& row = rows[i];
    const size_t id = row.find('|') + 1, name = row.find('|', id) + 1;
    if (row[id] != 'P' && last != 'P' && row[id] != last) ++turns;
    last = row[id];
    EXPECT_EQ(row.substr(0, id - 1), std::to_string(i + 1));
    EXPECT_TRUE(nameOfId.emplace(row.substr(id, name - id - 1), row.substr(name, row.find('|', name) - name)).second)
        << row;
  }
  for (int k = 0; k < kPre; ++k) EXPECT_EQ(nameOfId["P" + std::to_string(k)], "Mod " + std::to_string(k));
  for (const std::string copy : {"A", "B"})
    for (int i = 0; i < kAdds; ++i) EXPECT_EQ(nameOfId[copy + std::to_string(i)], "Add " + copy + std::to_string(i));

  std::cout << "the copies' adds took turns " << turns << " times\n";

  // One history row a change, numbered without a gap.
  const std::vector<std::string> history = r.history(conninfo);
  ASSERT_EQ(history.size(), static_cast<size_t>(2 * kAdds + kPre));
  std::map<std::string, int> operations;
  for (size_t i = 0; i < history.size(); ++i) {
    EXPECT_TRUE(history[i].starts_with(std::to_string(i + 1) + " ")) << history[i];
    ++operations[history[i].substr(history[i].find(' ') + 1, history[i].rfind(' ') - history[i].find(' ') - 1)];
  }
  EXPECT_EQ(operations, (std::map<std::string, int>{{"add", 2 * kAdds}, {"modify", kPre}}));
}

// A modify whose record another copy changed while the form was typed: the
// same screens as on data.txt, byte for byte, and the other copy's change
// kept.
TEST(DatabaseProgram, AModifyOfARecordAnotherCopyChangedMeanwhileIsRefusedAsOnDataTxt) {
  SKIP_WITHOUT_THE_STORE();
  const std::string conninfo = servers().primary->conninfo();
  const std::string refused = "Record not saved: the record was changed or deleted meanwhile";
  const studentRecord kAnnMoe = makeRecord("A1", "Ann Moe", "10", "CS", "Main St 1", "ann@x.org", "1", "2");
  const studentRecord kAnnRoss = makeRecord("A1", "Ann Ross", "10", "CS", "Main St 1", "ann@x.org", "1", "2");
  const struct {
    std::string meanwhile;  // what the other copy does
    std::string told;
    std::vector<studentRecord> after;
  } cases[] = {
      {keys::kModify, refused, {kBob, kAnnRoss, kCy}},
      {keys::kDelete, refused, {kBob, kCy}},
      // A delete of another record moves Ann's down; it is still Ann's.
      {"3\nBob Ray\n\n", "Record Saved !!!", {kAnnMoe, kCy}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanwhile);
    // The same on a folder and on a database register.
    TempFolder folder;
    writeFile(folder.file("login.conf"), formatLoginSettings({"ann", quickHash("secret")}));
    writeFile(folder.file("data.txt"), bytesOf(kBob) + bytesOf(kAnn) + bytesOf(kCy));
    const DatabaseFolder r(conninfo, freshSchema("meanwhile"));
    r.create(conninfo, {kBob, kAnn, kCy});

    std::string screens[2];
    for (int store = 0; store < 2; ++store) {
      const std::string& path = store == 0 ? folder.path() : r.path();
      Operator o(path);
      upToTheLastInput(o, kModifyOp);
      const ProcessResult other = session(path, c.meanwhile);
      ASSERT_EQ(other.exitStatus, 0) << other.err;
      EXPECT_EQ(o.typeAndTell("2\n", {"Record Saved !!!", "Record not saved: "}, "\n"), c.told);
      EXPECT_EQ(o.leave(), 0);
      screens[store] = o.screen();
    }
    EXPECT_EQ(screens[1], screens[0]);

    std::string data;
    std::vector<std::string> rows;
    for (const studentRecord& record : c.after) {
      data += bytesOf(record);
      rows.push_back(rowOf(static_cast<int>(rows.size()) + 1, record));
    }
    EXPECT_EQ(readFile(folder.file("data.txt")), data);
    EXPECT_EQ(r.records(conninfo), rows);
    EXPECT_EQ(r.history(conninfo).size(), c.told == refused ? 1u : 2u);
  }
}

}  // namespace
}  // namespace quorvan::testing
