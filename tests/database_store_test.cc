// The register in PostgreSQL as the screens use it, against a real server:
// every operation done on a DatabaseStore and on a FolderStore holding the
// same records comes to the same answers, the same records and the very same
// history bytes; two stores on one register; names and bytes the database
// must take or refuse; a standby, a server out of reach, a server stopped in
// the middle of a change.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "database/transaction.h"
#include "register/fields.h"
#include "store/record_columns.h"
#include "store/database_change.h"
#include "store/database_store.h"
#include "store/folder_store.h"
#include "support/database_register.h"
#include "support/fakes.h"
#include "support/memory_limit.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555");
const studentRecord kAnn2 = makeRecord("A2", "Ann Lee", "11", "EE", "Hill 2", "ann2@x.org", "8", "556");
const studentRecord kBob = makeRecord("B1", "Bob Ray", "12", "ME", "Dock 3", "bob@x.org", "9", "557");
const studentRecord kCara = makeRecord("C1", "Cara Diaz", "9", "CS", "Rue 4", "cara@x.org", "3", "558");

// A record an earlier version left bytes in after a field's zero: the row
// keeps its whole image.
studentRecord withLeftovers() {
  studentRecord r = makeRecord("L1", "Lee Park", "10", "Art", "Elm 5", "lee@x.org", "4", "559");
  std::memcpy(r.address + 6, "old", 3);
  return r;
}

std::string recordsOf(std::initializer_list<studentRecord> records) {
  std::string out;
  for (const studentRecord& r : records) out += bytesOf(r);
  return out;
}

// What one operation came to, said in full: compared between the stores.
std::string said(const Status& s) {
  return s.ok() ? "ok" : std::string(errorKindName(s.kind())) + ": " + s.reason();
}
std::string said(const Outcome& o) {
  const char* kinds[] = {"done", "not done", "not durable"};
  return std::string(kinds[static_cast<int>(o.kind())]) + (o.status().ok() ? "" : " (" + said(o.status()) + ")");
}

Connection connectTo(const std::string& conninfo) {
  Result<Connection> c = Connection::open(conninfo);
  if (!c.ok()) throw std::runtime_error(c.status().reason());
  return std::move(*c);
}

using Step = std::function<std::string(RegisterStore& store, studentRecord& c)>;

Step find(std::string name) {
  return [name](RegisterStore& store, studentRecord& c) {
    Result<std::optional<uint64_t>> found = store.findRecord(name, c);
    if (!found.ok()) return "find: " + said(found.status());
    return "find " + name + ": " + (found->has_value() ? std::to_string(**found) : "none") + " c=" + bytesOf(c);
  };
}
Step add(studentRecord r) {
  return [r](RegisterStore& store, studentRecord&) { return "add: " + said(store.appendRecord(r, "office1")); };
}
// Finds `name`, then writes `updated` over what it found at `place` (or
// where it was found when `place` is not given).
Step modify(std::string name, studentRecord updated, std::optional<uint64_t> place = std::nullopt,
            std::optional<studentRecord> original = std::nullopt) {
  return [=](RegisterStore& store, studentRecord& c) {
    Result<std::optional<uint64_t>> found = store.findRecord(name, c);
    if (!found.ok() || !found->has_value()) return std::string("modify: not found");
    return "modify: " + said(store.changeRecord(place.value_or(**found), original.value_or(c), updated, "office2"));
  };
}
Step remove(std::string name) {
  return [name](RegisterStore& store, studentRecord& c) {
    DeleteResult r = store.deleteRecords(name, c, "office1");
    return "delete " + name + ": " + said(r.outcome) + " read failed " + std::to_string(r.readFailed) + " removed " +
           std::to_string(r.removed) + " c=" + bytesOf(c);
  };
}

// The same steps on a folder and on a database register that start with
// `data`: each step says the same, and the records and the history are the
// same bytes after each.
void expectTheSame(std::string_view stem, const std::string& data, const std::vector<Step>& steps) {
  TempFolder folder;
  if (!data.empty()) writeFile(folder.file("data.txt"), data);
  FaultyFileSystem files(folder.path());
  FolderStore inFolder(files);
  DatabaseRegister reg(stem, data);
  FakeClock clock;
  DatabaseStore inDatabase(reg.conf(), clock);
  studentRecord folderC{}, databaseC{};
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string there = steps[i](inFolder, folderC);
    const std::string here = steps[i](inDatabase, databaseC);
    ASSERT_EQ(here, there) << "step " << i;
    ASSERT_EQ(reg.data(), readFile(folder.file("data.txt"))) << "step " << i;
    ASSERT_EQ(reg.history(), readFile(folder.file("history.txt"))) << "step " << i;
  }
}

TEST(DatabaseStore, EveryOperationComesToWhatTheFolderComesToByteForByte) {
  const std::string data = recordsOf({kAnn, kAnn2, withLeftovers(), kBob});
  const std::string longName = "M\xC3\xA1ire N\xC3\xAD Mhaoldomhnaigh-Bhreathnach";
  const studentRecord annChanged = makeRecord("A1", "Ann Lee Ross", "10B", "Math", "New St 4", "r@x.org", "70", "5");
  expectTheSame("same_steps", data,
                {
                    find("Ann Lee"), find("Bob Ray"), find("Lee Park"), find("ann lee"), find("Nobody"), find(""),
                    find(std::string(40, 'A')),
                    add(kCara), add(makeRecord("M1", longName, "10")), find(longName),
                    // The first of two Ann Lees, kept under her new name.
                    modify("Ann Lee", annChanged), find("Ann Lee"),
                    // Nothing changes: not a change, no history.
                    modify("Bob Ray", kBob),
                    // A record with leftovers rewritten: its new image is clean.
                    modify("Lee Park", makeRecord("L1", "Lee Park", "11")),
                    remove("Nobody"), remove("Ann Lee"), find("Bob Ray"), find("Cara Diaz"),
                    // Bob was at place 3 (from 0) when read; the delete moved him to 1.
                    modify("Bob Ray", makeRecord("B1", "Bob Ray", "13"), 3, kBob),
                    // One that is no longer there.
                    modify("Cara Diaz", kCara, 1, kAnn2),
                    remove("Lee Park"), remove("Bob Ray"), remove("Cara Diaz"), remove(longName),
                    find("Bob Ray"), remove("Bob Ray"), add(kBob), find("Bob Ray"),
                });
}

TEST(DatabaseStore, AnEmptyRegisterFindsNothingAndItsFirstAddIsAFolderssFirst) {
  expectTheSame("from_nothing", "",
                {find("Ann Lee"), remove("Ann Lee"), modify("Ann Lee", kAnn), add(kAnn), add(kAnn2), find("Ann Lee"),
                 remove("Ann Lee"), find("Ann Lee"), add(kBob)});
}

TEST(DatabaseStore, ADeleteOfThousandsReadsInBlocksAndSendsItsEntryInPieces) {
  // 3000 records, every other one deleted: more than a block of records is
  // read, and the entry (1500 images) is larger than one piece.
  std::string data;
  for (int i = 0; i < 3000; ++i)
    data += bytesOf(makeRecord(std::to_string(i), i % 2 == 0 ? "Twin" : "Other " + std::to_string(i), "1"));
  expectTheSame("thousands", data, {remove("Twin"), find("Other 2999"), find("Twin"), remove("Twin")});
}

TEST(DatabaseStore, ADeleteKeepsToItsBlocksWhateverTheRegistersSize) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory is no program's";
  // 20 000 records (4 MB of images), half of them removed: an entry of 2 MB.
  DatabaseRegister reg("bounded");
  ASSERT_TRUE(reg.connection()
                  .run("INSERT INTO " + reg.schema() +
                       ".records SELECT g, g::text, CASE WHEN g % 2 = 0 THEN 'Twin' ELSE 'Other ' || g END, "
                       "'1', '', '', '', '', '', NULL FROM generate_series(1, 20000) g")
                  .ok());
  const DatabaseConf conf = reg.conf();
  auto body = [&] {
    FakeClock clock;
    DatabaseStore store(conf, clock);
    studentRecord c{};
    if (!store.findRecord("Twin", c).ok()) _exit(2);  // connected, its buffers made
    if (!limitDataGrowth(3u << 20)) _exit(4);
    const DeleteResult deleted = store.deleteRecords("Twin", c, "office1");
    _exit(deleted.outcome.durable() && deleted.removed == 10000 ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(valueOf(reg.connection(), "SELECT count(*)::text || ' ' || max(place) FROM " + reg.schema() + ".records"),
            "10000 10000");
  EXPECT_EQ(valueOf(reg.connection(), "SELECT octet_length(entry) > 2000000 FROM " + reg.schema() + ".history"), "t");
}

TEST(DatabaseStore, TwoStoresOnOneRegisterLoseAndDoubleNothing) {
  DatabaseRegister reg("two_stores", recordsOf({kAnn, kAnn2, kBob}));
  FakeClock clockA, clockB;
  DatabaseStore a(reg.conf(), clockA), b(reg.conf(), clockB);

  // A read Bob; B deleted both Ann Lees meanwhile: A's save follows him.
  studentRecord c{};
  Result<std::optional<uint64_t>> found = a.findRecord("Bob Ray", c);
  ASSERT_TRUE(found.ok() && *found == std::optional<uint64_t>(2));
  studentRecord other{};
  ASSERT_EQ(b.deleteRecords("Ann Lee", other, "office2").removed, 2u);
  const studentRecord bobChanged = makeRecord("B1", "Bob Ray", "13");
  EXPECT_EQ(said(a.changeRecord(2, kBob, bobChanged, "office1", Operation::kModify)), "done");
  EXPECT_EQ(reg.data(), bytesOf(bobChanged));

  // B deleted him: A's save is refused as on data.txt.
  ASSERT_TRUE(a.findRecord("Bob Ray", c).ok());
  ASSERT_EQ(b.deleteRecords("Bob Ray", other, "office2").removed, 1u);
  const Outcome refused = a.changeRecord(0, bobChanged, kBob, "office1", Operation::kModify);
  EXPECT_EQ(said(refused), "not done (conflict: the record was changed or deleted meanwhile)");
  EXPECT_EQ(refused.status().what(), "modify");
  EXPECT_EQ(reg.data(), "");

  // Both add at once, each from its own thread: every record once, at
  // places without a gap, each with its change.
  constexpr int kEach = 25;
  std::thread first([&] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(a.appendRecord(makeRecord("A" + std::to_string(i), "From A"), "office1").ok());
  });
  std::thread second([&] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(b.appendRecord(makeRecord("B" + std::to_string(i), "From B"), "office2").ok());
  });
  first.join();
  second.join();
  std::string places, changes;
  for (int i = 1; i <= 2 * kEach; ++i) places += (i > 1 ? "," : "") + std::to_string(i);
  for (int i = 1; i <= 2 * kEach + 3; ++i) changes += (i > 1 ? "," : "") + std::to_string(i);
  EXPECT_EQ(reg.places(), places);
  EXPECT_EQ(reg.changes(), changes);
  const std::string records = reg.data();
  for (int i = 0; i < kEach; ++i)
    for (const char* who : {"A", "B"})
      EXPECT_NE(records.find(bytesOf(makeRecord(who + std::to_string(i), std::string("From ") + who))), std::string::npos);
}

TEST(DatabaseStore, ANameIsOnlyAName) {
  DatabaseRegister reg("only_a_name");
  FakeClock clock;
  DatabaseStore store(reg.conf(), clock);
  const std::string names[] = {"x'); DROP TABLE records; --", "'; DELETE FROM history; --", "$1 \\x00 O'Brien"};
  for (const std::string& name : names) ASSERT_TRUE(store.appendRecord(makeRecord("N", name), "o'); --").ok()) << name;
  for (const std::string& name : names) {
    studentRecord c{};
    Result<std::optional<uint64_t>> found = store.findRecord(name, c);
    ASSERT_TRUE(found.ok() && found->has_value()) << name;
    EXPECT_EQ(bytesOf(c), bytesOf(makeRecord("N", name)));
  }
  studentRecord c{};
  EXPECT_EQ(store.deleteRecords(names[0], c, "x").removed, 1u);
  EXPECT_EQ(reg.places(), "1,2");
  EXPECT_EQ(reg.changes(), "1,2,3,4");
}

TEST(DatabaseStore, FieldBytesThatAreNotUtf8AreRefusedWithTheReason) {
  DatabaseRegister reg("not_utf8", recordsOf({kAnn}));
  FakeClock clock;
  DatabaseStore store(reg.conf(), clock);
  // Latin-1, as a terminal that is not UTF-8 sends it.
  const studentRecord latin = makeRecord("E1", "Eve", "1", "CS", "12 rue de l'\xe9glise");
  const Status added = store.appendRecord(latin, "office1");
  EXPECT_EQ(said(added), "invalid: record 2: the Address is not UTF-8 text (byte 13); a register in PostgreSQL "
                         "holds UTF-8 text only");
  studentRecord c{};
  ASSERT_TRUE(store.findRecord("Ann Lee", c).ok());
  const Outcome changed = store.changeRecord(0, kAnn, makeRecord("A1", "Ann L\xe9"), "office1", Operation::kModify);
  EXPECT_EQ(said(changed), "not done (invalid: record 1: the Full Name is not UTF-8 text (byte 6); a register in "
                           "PostgreSQL holds UTF-8 text only)");
  // Looked for, such a name is in no record.
  Result<std::optional<uint64_t>> found = store.findRecord("Ann L\xe9", c);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(store.deleteRecords("Ann L\xe9", c, "office1").removed, 0u);
  EXPECT_EQ(reg.data(), bytesOf(kAnn));
  EXPECT_EQ(reg.history(), "");
}

TEST(DatabaseStore, AStandbyIsReadAndRefusesEveryChange) {
  PostgresServer& standby = standbyServer();
  DatabaseRegister reg("standing_by", recordsOf({kAnn, kBob}));
  FakeClock clock;
  DatabaseStore store(reg.confOn(standby, kBoundedStatements), clock);
  studentRecord c{};
  Result<std::optional<uint64_t>> found = store.findRecord("Bob Ray", c);
  ASSERT_TRUE(found.ok()) << found.status().reason();
  EXPECT_EQ(*found, std::optional<uint64_t>(1));
  const std::string refusal = "read-only: the database is read-only: the server at " + standby.socketFolder() +
                              " port 5432 takes no changes";
  EXPECT_EQ(said(store.checkTakesChanges()), refusal);
  EXPECT_EQ(said(store.appendRecord(kCara, "office1")), refusal);
  EXPECT_EQ(said(store.changeRecord(1, kBob, kCara, "office1", Operation::kModify)), "not done (" + refusal + ")");
  const DeleteResult deleted = store.deleteRecords("Bob Ray", c, "office1");
  EXPECT_EQ(said(deleted.outcome), "not done (" + refusal + ")");
  EXPECT_FALSE(deleted.readFailed);
  EXPECT_EQ(reg.data(), recordsOf({kAnn, kBob}));
}

TEST(DatabaseStore, AServerOutOfReachFailsEachOperationAsAnUnreadableRegister) {
  DatabaseConf conf;
  conf.connection = "host=/tmp/quorvan-no-server port=5432 user=quorvan dbname=postgres";
  FakeClock clock;
  DatabaseStore store(conf, clock);
  const std::string reason = "cannot reach the database server at /tmp/quorvan-no-server port 5432: ";
  studentRecord c = kAnn;
  const Result<std::optional<uint64_t>> found = store.findRecord("Ann Lee", c);
  EXPECT_TRUE(found.status().is(ErrorKind::kIo));
  EXPECT_EQ(found.status().reason().substr(0, reason.size()), reason);
  EXPECT_EQ(store.appendRecord(kAnn, "o").reason().substr(0, reason.size()), reason);
  EXPECT_EQ(store.checkTakesChanges().reason().substr(0, reason.size()), reason);
  EXPECT_EQ(store.changeRecord(0, kAnn, kBob, "o", Operation::kModify).status().reason().substr(0, reason.size()), reason);
  const DeleteResult deleted = store.deleteRecords("Ann Lee", c, "o");
  EXPECT_TRUE(deleted.readFailed);
  EXPECT_EQ(deleted.outcome.status().reason().substr(0, reason.size()), reason);
  EXPECT_EQ(bytesOf(c), bytesOf(kAnn));

  // A schema without a register says what makes one.
  DatabaseConf empty;
  empty.connection = primaryServer().conninfo();
  empty.schema = "holds_nothing";
  DatabaseStore none(empty, clock);
  EXPECT_EQ(said(none.findRecord("Ann Lee", c).status()),
            "not found: the schema holds_nothing of the database holds no register (quorvan-records move "
            "--to-database puts one there)");
  EXPECT_EQ(said(none.appendRecord(kAnn, "o")), said(none.findRecord("Ann Lee", c).status()));
}

TEST(DatabaseStore, AfterFailoverTheNextChangeGoesToThePromotedStandby) {
  // A pair of its own: its primary is ended for good.
  std::unique_ptr<PostgresServer> primary = PostgresServer::start();
  std::unique_ptr<PostgresServer> standby = primary->startStandby();
  {
    Connection c = connectTo(primary->conninfo());
    ASSERT_TRUE(registerTablesIn("quorvan").create(c).ok());
  }
  DatabaseConf conf;
  conf.connection = "host=" + primary->socketFolder() + "," + standby->socketFolder() +
                    " port=5432,5432 user=quorvan dbname=postgres target_session_attrs=read-write" +
                    std::string(kRemoteApply);
  FakeClock clock;
  DatabaseStore store(conf, clock);
  ASSERT_TRUE(store.appendRecord(kAnn, "office1").ok());

  primary->stop("immediate");
  // Only a standby is left: nothing takes the change, and nothing is made.
  const Status none = store.appendRecord(kBob, "office1");
  EXPECT_TRUE(none.is(ErrorKind::kIo)) << none.reason();
  EXPECT_TRUE(none.reason().starts_with("cannot reach the database server at " + primary->socketFolder() +
                                        " port 5432, " + standby->socketFolder() + " port 5432"))
      << none.reason();

  standby->promote();
  ASSERT_TRUE(store.appendRecord(kBob, "office1").ok());
  studentRecord c{};
  Result<std::optional<uint64_t>> found = store.findRecord("Bob Ray", c);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::optional<uint64_t>(1));
  Connection promoted = connectTo(standby->conninfo());
  EXPECT_EQ(valueOf(promoted, "SELECT string_agg(change::text || ' ' || operation, ',' ORDER BY change) FROM quorvan.history"),
            "1 add,2 add");
}

TEST(DatabaseStore, RowsAnotherToolLeftBrokenAreSaidToBeDamaged) {
  DatabaseRegister reg("broken", recordsOf({kAnn, kAnn2, kBob}));
  FakeClock clock;
  DatabaseStore store(reg.conf(), clock);
  ASSERT_TRUE(reg.connection().run("DELETE FROM " + reg.schema() + ".records WHERE place = 2").ok());
  studentRecord c{};
  const DeleteResult deleted = store.deleteRecords("Bob Ray", c, "office1");
  EXPECT_TRUE(deleted.readFailed);
  EXPECT_EQ(said(deleted.outcome),
            "not done (damaged: the database holds no record 2: the records' places must run from 1 without a gap)");
  // The search needs no order of places: it still finds.
  Result<std::optional<uint64_t>> found = store.findRecord("Bob Ray", c);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::optional<uint64_t>(2));
  EXPECT_EQ(reg.changes(), "");
}

// Another session holds the history table, so a change waits at its
// history row, its records already written: the server is stopped there.
TEST(DatabaseStore, AServerStoppedBeforeTheCommitLeavesNothingHalfMade) {
  PostgresServer& server = primaryServer();
  const struct {
    const char* label;
    std::function<std::string(RegisterStore&)> change;
  } cases[] = {
      {"add", [](RegisterStore& s) { return said(s.appendRecord(kCara, "office1")); }},
      {"modify", [](RegisterStore& s) { return said(s.changeRecord(0, kAnn, kCara, "office1")); }},
      {"delete", [](RegisterStore& s) {
         studentRecord c{};
         return said(s.deleteRecords("Ann Lee", c, "office1").outcome);
       }},
  };
  for (const auto& c : cases) {
    DatabaseRegister reg("stopped", recordsOf({kAnn, kAnn2, kBob}));
    FakeClock clock;
    DatabaseStore store(reg.conf(), clock);
    ASSERT_TRUE(store.appendRecord(kBob, "office1").ok());
    const std::string before = reg.data(), history = reg.history();

    Connection holder = connectTo(server.conninfo());
    Result<Transaction> held = Transaction::begin(holder, TransactionKind::kChange);
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(held->run("LOCK TABLE " + reg.schema() + ".history IN EXCLUSIVE MODE").ok());
    std::string outcome;
    std::thread changing([&] { outcome = c.change(store); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (valueOf(reg.connection(), "SELECT count(*) FROM pg_locks l JOIN pg_class r ON r.oid = l.relation "
                                     "WHERE r.relname = 'history' AND NOT l.granted") != "1") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << c.label << ": the change never waited";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.stop("immediate");
    changing.join();
    const std::string lost = "i/o: the connection to the database server at " + server.socketFolder() +
                             " port 5432 was lost: ";
    EXPECT_NE(outcome.find(lost), std::string::npos) << c.label << ": " << outcome;
    server.restart();
    EXPECT_EQ(reg.data(), before) << c.label;
    EXPECT_EQ(reg.history(), history) << c.label;
    // The store connects again for its next change.
    EXPECT_EQ(c.change(store), c.label == std::string("add") ? "ok" : "done") << c.label;
  }
}

// Waits until a session waits for a lock that `lock` (SQL on pg_locks,
// aliased l) names; gives that session's pid.
std::string waitForWaiter(Connection& watcher, const std::string& lock) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const std::string pid = valueOf(watcher, "SELECT coalesce(min(l.pid)::text, '') FROM pg_locks l WHERE NOT l.granted AND " + lock);
    if (!pid.empty()) return pid;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("nobody waited for " + lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(DatabaseStore, AChangeWaitsForAnotherOfficesChangeAsLongAsForDataTxtsLock) {
  DatabaseRegister reg("held", recordsOf({kAnn}));
  Connection other = connectTo(primaryServer().conninfo());
  Result<Transaction> holding = Transaction::begin(other, TransactionKind::kChange);
  ASSERT_TRUE(holding.ok());
  ASSERT_TRUE(lockRegister(*holding, reg.schema()).ok());

  Connection mine = connectTo(primaryServer().conninfo());
  FakeClock clock;
  Result<DatabaseChange> refused = DatabaseChange::open(mine, reg.tables(), "office1", clock, 50);
  EXPECT_EQ(said(refused.status()), "conflict: the register is locked by another program");

  // Within the wait, the change goes on once the other one is over.
  DatabaseStore store(reg.conf(), clock);
  Status added = Status::Failure("add", "not run");
  std::thread adding([&] { added = store.appendRecord(kBob, "office1"); });
  waitForWaiter(reg.connection(), "l.locktype = 'advisory'");
  ASSERT_TRUE(holding->commit().ok());
  adding.join();
  EXPECT_TRUE(added.ok()) << added.reason();
  EXPECT_EQ(reg.data(), recordsOf({kAnn, kBob}));
}

// A commit whose answer never comes: a trigger run at the commit waits for
// a lock the test holds, and the change's session is ended there.
TEST(DatabaseStore, ACommitWhoseAnswerIsLostIsLookedUpOrSaidToBeUnknown) {
  PostgresServer& server = primaryServer();
  for (const bool serverStops : {false, true}) {
    DatabaseRegister reg("commit_lost", recordsOf({kAnn}));
    Connection& c = reg.connection();
    const std::string fn = reg.schema() + ".wait_at_commit";
    ASSERT_TRUE(c.run("CREATE FUNCTION " + fn +
                      "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_advisory_lock(4242); "
                      "PERFORM pg_advisory_unlock(4242); RETURN NULL; END $$")
                    .ok());
    ASSERT_TRUE(c.run("CREATE CONSTRAINT TRIGGER wait_at_commit AFTER INSERT ON " + reg.schema() +
                      ".history DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION " + fn + "()")
                    .ok());
    Connection holder = connectTo(server.conninfo());
    ASSERT_TRUE(holder.run("SELECT pg_advisory_lock(4242)").ok());
    FakeClock clock;
    DatabaseStore store(reg.conf(), clock);
    Status added = Status::Ok();
    std::thread adding([&] { added = store.appendRecord(kBob, "office1"); });
    const std::string pid = waitForWaiter(reg.connection(), "l.locktype = 'advisory' AND l.objid = 4242");
    if (serverStops) {
      server.stop("immediate");
    } else {
      ASSERT_EQ(valueOf(reg.connection(), "SELECT pg_terminate_backend($1::int)", {pid}), "t");
    }
    adding.join();
    const std::string at = "the connection to the database server at " + server.socketFolder() + " port 5432 was lost";
    if (serverStops) {
      // Nobody to ask: the reason says it is not known.
      EXPECT_TRUE(added.reason().starts_with(at + ": ")) << added.reason();
      EXPECT_TRUE(added.is(ErrorKind::kUnknownOutcome)) << said(added);
      server.restart();
    } else {
      // Asked again, the server has no such change: surely not saved.
      EXPECT_EQ(said(added), "i/o: " + at + " before the change was saved");
    }
    EXPECT_EQ(reg.data(), recordsOf({kAnn}));
    EXPECT_EQ(reg.history(), "");
  }
}

}  // namespace
}  // namespace quorvan::testing
