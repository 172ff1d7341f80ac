// The real programs under a spy of their system calls (support/syscall_spy):
// a file replaced is synced before its rename and the folder after it, and a
// copy the kernel refuses is made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <sstream>

#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"
#include "support/typed_keys.h"
#include "support/fault_file_system.h"
#include "reading/register_reader.h"
#include "register/data_file.h"

namespace quorvan::testing {
namespace {

// The three paths come from macros the build must define as string literals, so the tests start
// the built programs themselves and link none of their main functions.
const std::string kQuorvan = QUORVAN_BINARY;
const std::string kPasswd = QUORVAN_PASSWD_BINARY;
const std::string kRecords = QUORVAN_RECORDS_BINARY;

// Each test gets a fresh fixture: a folder for the register and another for the spy's log. A test
// starts programs through run(), then reads the log back with log() or replacedDurably(). Lines
// name files by their last path component only, as in "rename temp.txt data.txt" or "sync
// backups". A test that runs programs more than once removes the log in between where an earlier
// run's lines could satisfy a later check.
class Spied : public ::testing::Test {
 protected:
  // Runs `argv` in the folder with the spy preloaded.
  ProcessResult run(const std::vector<std::string>& argv, const std::string& input,
                    const std::string& copyErrno = "", const std::vector<std::string>& settings = {}) {
    RunOptions options{.skipPauses = true};
    options.environment = {"LD_PRELOAD=" QUORVAN_SPY_LIBRARY, "QUORVAN_SPY_LOG=" + logFile(),
                           // A sanitized program must not object to the spy coming first.
                           "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    // An empty copyErrno leaves the variable unset, so copies are not refused; otherwise it is the
    // errno number as decimal text, such as "18".
    if (!copyErrno.empty()) options.environment.push_back("QUORVAN_SPY_COPY_ERRNO=" + copyErrno);
    options.environment.insert(options.environment.end(), settings.begin(), settings.end());
    return runPiped(argv, folder.path(), input, options);
  }
  std::vector<std::string> log() const {
    std::istringstream in(readFile(logFile()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Gives what follows the last slash, the form in which the log names a folder: "/tmp/abc" gives
  // "abc".
  std::string folderName() const { return folder.path().substr(folder.path().rfind('/') + 1); }
  // The log lives outside the register's folder, so it never turns up among the files the programs
  // work on.
  std::string logFile() const { return spyFolder.file("calls.log"); }

  // Whether the log shows `target` replaced durably: the file renamed over it
  // synced before the rename, and the folder synced after it.
  ::testing::AssertionResult replacedDurably(const std::string& target) const {
    // The first rename over the target decides the result, whether good or bad; later ones are not
    // looked at. The folder meant is the register's own, so this suits files directly in it.
    // Backups sit in a subfolder, and their tests look for "sync backups" themselves.
    const std::vector<std::string> lines = log();
    std::string all;
    for (const std::string& l : lines) all += l + "; ";
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string prefix = "rename ";
      // The leading space makes the target match as a whole name: "olddata.txt" does not end with
      // " data.txt".
      const std::string suffix = " " + target;
      if (!lines[i].starts_with(prefix) || !lines[i].ends_with(suffix)) continue;
      // What is left between prefix and suffix is the source name. For "rename temp.txt data.txt"
      // that is 24 - 7 - 9 = 8 characters from position 7, "temp.txt".
      const std::string from = lines[i].substr(prefix.size(), lines[i].size() - prefix.size() - suffix.size());
      bool syncedBefore = false, folderAfter = false;
      // Only syncs on the right side of the rename count: the source's before it, since otherwise
      // the new name could outlive a crash without its contents, and the folder's after it, since
      // an earlier one does not cover the new name. Any later sync of the folder will do, even one
      // that follows another file's rename.
      for (size_t j = 0; j < i; ++j) syncedBefore = syncedBefore || lines[j] == "sync " + from;
      for (size_t j = i + 1; j < lines.size(); ++j) folderAfter = folderAfter || lines[j] == "sync " + folderName();
      if (syncedBefore && folderAfter) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << target << " replaced by " << from << ": synced before "
                                           << syncedBefore << ", folder synced after " << folderAfter
                                           << " in: " << all;
    }
    return ::testing::AssertionFailure() << "no rename over " << target << " in: " << all;
  }

  TempFolder folder;
  TempFolder spyFolder;
};

// A listing reads the register a block at a time, taking the lock for each:
// a modify killed between two of them, its record half written in a later
// block, never shows torn.
TEST_F(Spied, AListingAcrossBlocksShowsARecordOfAModifyKilledMeanwhileWhole) {
  // The modify below logs in through the screens, so the login has to exist first.
  ASSERT_EQ(run({kPasswd}, "ann\nsecret\nsecret\n").exitStatus, 0);
  // With blocks of kBlockRecords, the last ten records fall in the fourth block. The record
  // modified is the very last, so it is still unread when the modify runs before the second block.
  const int count = 3 * static_cast<int>(kBlockRecords) + 10;
  std::string before;
  // The loop stops one short of count; Zelda's record, appended below, is the last one.
  for (int i = 0; i + 1 < count; ++i) before += bytesOf(makeRecord("S" + std::to_string(i), "Student " + std::to_string(i)));
  const studentRecord last = makeRecord("Z1", "Zelda Last", "10", "CS", "Main", "z@x", "1", "2");
  const studentRecord modified = makeRecord("Z1", "Zelda New", "12", "ME", "Dale", "z@y", "9", "9");
  before += bytesOf(last);
  writeFile(folder.file("data.txt"), before);

  // The listing runs inside the test process on this file system, so its locks can be counted and
  // the hook can start the real program between two of them.
  FaultyFileSystem fs(folder.path());
  ProcessResult killed;
  // Lock 1 opens the register, 2 reads the first block: the modify comes
  // before the second.
  fs.beforeLock(3, [&] {
    killed = run({QUORVAN_BINARY}, keys::kLogin + "2\nZelda Last\n\nZelda New\n12\nME\nDale\nz@y\n9\n9\n\n5\n", "",
                 {"QUORVAN_SPY_KILL_AT_WRITE=data.txt"});
  });
  // Made only after the hook is set, because opening the register already takes the first lock.
  RecordBlocks blocks(fs, RecordSource::theRegister());
  std::string listed;
  for (;;) {
    Result<bool> more = blocks.next();
    ASSERT_TRUE(more.ok()) << more.status().reason();
    if (!*more) break;
    for (size_t i = 0; i < blocks.records(); ++i) listed.append(blocks.record(i), kRecordSize);
  }
  // The signal shows that the program was killed and did not end by itself; the log line below
  // shows that it happened at the write to data.txt, which is what could leave the record half
  // written.
  EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
  const std::vector<std::string> calls = log();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "killed at write to data.txt"), calls.end());
  // Has to stop the test on a mismatch: the offsets below are taken from before.size() and would
  // be wrong, or out of range, for a shorter listing.
  ASSERT_EQ(listed.size(), before.size());
  EXPECT_TRUE(listed.compare(0, before.size() - kRecordSize, before, 0, before.size() - kRecordSize) == 0);
  const std::string shown = listed.substr(before.size() - kRecordSize);
  // The old image and the new one are both right answers, as long as it is one of them whole; a
  // mix of the two is what must not appear.
  EXPECT_TRUE(shown == bytesOf(last) || shown == bytesOf(modified)) << "the record is listed torn";
}

TEST_F(Spied, PasswdSyncsLoginConfBeforeItsRenameAndTheFolderAfter) {
  // The input is the user name and then the password twice.
  ProcessResult r = run({kPasswd}, "ann\nsecret\nsecret\n");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(replacedDurably("login.conf"));
}

TEST_F(Spied, ImportAppendsAfterItsEntryIsSyncedAndAReplaceSyncsTempTxtBeforeItsRename) {
  // Into a register that exists and into one that does not.
  for (bool existing : {true, false}) {
    for (bool replace : {false, true}) {
      // Each of the four rounds starts without the log, data and history of the one before;
      // otherwise an old "sync history.txt" could count for this round.
      std::remove(logFile().c_str());
      std::remove(folder.file("data.txt").c_str());
      std::remove(folder.file("history.txt").c_str());
      if (existing) writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Ann Lee")));
      writeFile(folder.file("in.csv"), withAllColumns("ID,Full Name\r\nB1,Bob Ray\r\n"));
      ProcessResult r = replace ? run({kRecords, "import", "--replace", "in.csv"}, "")
                                : run({kRecords, "import", "in.csv"}, "");
      ASSERT_EQ(r.exitStatus, 0) << r.err;
      const std::string label = std::string("existing ") + (existing ? "yes" : "no") + (replace ? ", replace" : "");
      const std::vector<std::string> calls = log();
      std::string all;
      for (const std::string& l : calls) all += l + "; ";
      if (replace) {
        EXPECT_TRUE(replacedDurably("data.txt")) << label;
      } else {
        // The entry, then the records, then the mark that says they are in.
        const std::vector<std::string> order = {"sync history.txt", "sync data.txt", "sync history.txt"};
        // Matches the expected lines as a subsequence: other calls may come between them, but the
        // order must hold. Calls history, in.csv, data, history move at through 1, 1, 2, 3. If
        // data came first and history only after it, at would stop at 1 and the check below would
        // fail.
        size_t at = 0;
        for (const std::string& l : calls)
          if (at < order.size() && l == order[at]) ++at;
        EXPECT_EQ(at, order.size()) << label << ": " << all;
        // A plain import adds to data.txt in place, so no file may be renamed at all.
        EXPECT_EQ(all.find("rename "), std::string::npos) << label << ": " << all;
      }
      // Ann is expected only where she was there before and was not replaced. The other three
      // combinations leave Bob alone.
      EXPECT_EQ(readFile(folder.file("data.txt")), (existing && !replace ? bytesOf(makeRecord("A1", "Ann Lee")) : "") +
                                                       bytesOf(makeRecord("B1", "Bob Ray")))
          << label;
    }
  }
}

TEST_F(Spied, ADeleteCopiesByHandWhereTheKernelCannotCopy) {
  // Run without the spy and outside the loop: one login serves both rounds.
  ProcessResult made = runPiped({kPasswd}, folder.path(), "ann\nsecret\nsecret\n");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const std::string kept = bytesOf(makeRecord("A1", "Ann Lee")) + bytesOf(makeRecord("A2", "Al Fry"));
  for (const char* err : {"18" /* EXDEV */, "38" /* ENOSYS */}) {
    std::remove(logFile().c_str());
    // Written again for each errno, since the delete of the round before has taken Bob out.
    writeFile(folder.file("data.txt"), kept + bytesOf(makeRecord("B1", "Bob Ray")));
    ProcessResult r = run({kQuorvan}, "\nann\nsecret\n\n3\nBob Ray\n\n5\n", err);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(deleteOutcome("Record Deleted Successfully.")), std::string::npos) << err;
    EXPECT_EQ(readFile(folder.file("data.txt")), kept) << err;
    const std::vector<std::string> calls = log();
    // Without this the test would also pass if no in-kernel copy had been tried, and the copy by
    // hand would go untested.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "copy refused"), calls.end()) << err;
  }
}

// The folder is synced after the rename, so by the time this sync fails data.txt already has its
// new contents. The program must therefore report the change as made, yet exit with 1 because a
// crash could still undo it.
TEST_F(Spied, AnImportWhoseFolderSyncFailsIsMadeButNotSafeAndExits1) {
  const std::string ann = bytesOf(makeRecord("A1", "Ann Lee"));
  writeFile(folder.file("data.txt"), ann);
  // A register in use has its history already: no new name but the rename's.
  writeFile(folder.file("history.txt"), "", 0600);
  writeFile(folder.file("in.csv"), withAllColumns("ID,Full Name\r\nB1,Bob Ray\r\n"));
  ProcessResult r =
      run({kRecords, "import", "--replace", "in.csv"}, "", "", {"QUORVAN_SPY_FAIL_SYNC=" + folderName()});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  // Only the text from "data.txt now" on is compared. Were that text absent, find would give npos
  // and substr would throw, which also fails the test.
  EXPECT_EQ(r.out.substr(r.out.find("data.txt now")),
            "data.txt now holds the 1 record of in.csv, but not yet safe on disk: Input/output error\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(makeRecord("B1", "Bob Ray")));
  const std::vector<std::string> calls = log();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "sync refused " + folderName()), calls.end());
}

TEST_F(Spied, AReplacementCopiesByHandWhereTheKernelRefusesTheCopyForTheFileSystem) {
  // EINVAL and EOPNOTSUPP: what file systems without the in-kernel copy say.
  const std::string ann = bytesOf(makeRecord("A1", "Ann Lee"));
  writeFile(folder.file("in.csv"), withAllColumns("ID,Full Name\r\nB1,Bob Ray\r\n"));
  for (const char* err : {"22" /* EINVAL */, "95" /* EOPNOTSUPP */}) {
    std::remove(logFile().c_str());
    // Puts Ann back for the second errno, as the first round leaves Bob in the register.
    writeFile(folder.file("data.txt"), ann);
    ProcessResult r = run({kRecords, "import", "--replace", "in.csv"}, "", err);
    EXPECT_EQ(r.exitStatus, 0) << err << ": " << r.err;
    EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(makeRecord("B1", "Bob Ray"))) << err;
    const std::vector<std::string> calls = log();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "copy refused"), calls.end()) << err;
  }
}

// The names in the folder's backups/ that `before` did not hold.
std::vector<std::string> newBackups(const std::string& folder, const std::set<std::string>& before = {}) {
  // Hidden names are listed too, so a leftover partial or scratch file counts as a new backup and
  // upsets the tests that expect exactly one.
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a backups folder that does not exist yields an empty range and so
  // an empty list, not an exception.
  for (const auto& e : std::filesystem::directory_iterator(folder + "/backups", ec))
    if (!before.contains(e.path().filename())) names.push_back(e.path().filename());
  // A directory is read in no particular order; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Spied, ABackupTakesItsNameOnlyWhenWholeAndSynced) {
  const std::string old = bytesOf(makeRecord("A1", "Ann Lee")) + bytesOf(makeRecord("B2", "Bob"));
  writeFile(folder.file("data.txt"), old);
  ProcessResult r = run({kRecords, "backup"}, "");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The output is "backups/", the name and a newline. For "backups/x\n", 10 characters, this takes
  // 10 - 1 - 8 = 1 character from position 8, "x".
  const std::string name = r.out.substr(std::string("backups/").size(), r.out.size() - 1 - std::string("backups/").size());
  // Written under a name of its own, synced, renamed, and its folder synced.
  const std::vector<std::string> calls = log();
  std::string all;
  for (const std::string& c : calls) all += c + "; ";
  // The size stands for "no such rename" until the loop finds one.
  size_t renamed = calls.size();
  std::string partial;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].starts_with("rename ") && calls[i].ends_with(" " + name)) {
      renamed = i;
      // Drops "rename " (7 characters), the space before the target (1 more, hence 8) and the
      // target itself, which leaves the source name.
      partial = calls[i].substr(7, calls[i].size() - 8 - name.size());
    }
  ASSERT_LT(renamed, calls.size()) << all;
  EXPECT_TRUE(partial.starts_with(".data-") && partial.ends_with(".partial")) << partial;
  // The search covers only the calls before the rename. A failed find returns the end of that
  // range, so the result is compared with the rename's position and not with calls.end().
  EXPECT_NE(std::find(calls.begin(), calls.begin() + static_cast<long>(renamed), "sync " + partial),
            calls.begin() + static_cast<long>(renamed)) << all;
  EXPECT_NE(std::find(calls.begin() + static_cast<long>(renamed), calls.end(), "sync backups"), calls.end()) << all;
  EXPECT_EQ(readFile(folder.file("backups/" + name)), old);
  // The backup is the only entry, so the partial file is gone from the folder under its first
  // name.
  EXPECT_EQ(newBackups(folder.path()), std::vector<std::string>{name});
}

TEST_F(Spied, AForgetRewritesEachFileThroughAScratchFileSyncedBeforeItsRenameAndItsFolderAfter) {
  const std::string ann = bytesOf(makeRecord("A1", "Ann Lee"));
  const std::string zed = bytesOf(makeRecord("Z9", "Zed Quill"));
  writeFile(folder.file("data.txt"), ann + zed);
  ASSERT_EQ(runPiped({kRecords, "backup"}, folder.path(), "").exitStatus, 0);
  // This edit puts Zed's record into history.txt as change 1, so he is now in the backup, the
  // history and the data. The setup runs without the spy, and the log begins with the forget.
  ASSERT_EQ(runPiped({kRecords, "edit", "--record", "2", "--set", "class=9"}, folder.path(), "").exitStatus, 0);
  const std::vector<std::string> backups = newBackups(folder.path());
  ASSERT_EQ(backups.size(), 1u);
  // A step that fails after another was made says so, and a rerun finishes it.
  ProcessResult failed = run({kRecords, "forget", "--id", "Z9"}, "", "", {"QUORVAN_SPY_FAIL_SYNC=temp.txt"});
  // Kept before the log is removed below: only this first run rewrites the backup, so its calls
  // are in no later log.
  const std::string firstLog = readFile(logFile());
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_EQ(failed.err, "quorvan-records: forget not finished: temp.txt: Input/output error; what is erased stays "
                        "erased: run it again to finish\n");
  // The first run erased Zed from the backup and then failed at temp.txt, so the history still
  // names him. This is the half-finished state that the rerun has to complete.
  EXPECT_EQ(readFile(folder.file("backups/" + backups[0])), ann);
  EXPECT_NE(readFile(folder.file("history.txt")).find("Zed"), std::string::npos);
  EXPECT_FALSE(exists(folder.file("temp.txt")));
  std::remove(logFile().c_str());
  ProcessResult r = run({kRecords, "forget", "--id", "Z9"}, "");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // No line mentions the backup, because the first run has already erased him there; the rerun
  // reports only what was left to do.
  EXPECT_EQ(r.out, "erased the records of change 1 from history.txt\ndeleted record 2 from data.txt\n"
                   "recorded as change 2 (forget)\n");
  EXPECT_TRUE(replacedDurably("history.txt"));
  EXPECT_TRUE(replacedDurably("data.txt"));
  // The backup, through a scratch file of its own folder (by the first run).
  const std::vector<std::string> calls = [&] {
    std::istringstream in(firstLog);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }();
  const std::string scratch = "." + backups[0] + ".forget";
  // This rename divides the first run's calls: the scratch file's sync is searched for before it,
  // the sync of backups after it.
  const auto renamed = std::find(calls.begin(), calls.end(), "rename " + scratch + " " + backups[0]);
  ASSERT_NE(renamed, calls.end());
  EXPECT_NE(std::find(calls.begin(), renamed, "sync " + scratch), renamed);
  EXPECT_NE(std::find(renamed, calls.end(), "sync backups"), calls.end());
  EXPECT_EQ(readFile(folder.file("backups/" + backups[0])), ann);
  EXPECT_EQ(readFile(folder.file("data.txt")), ann);
}

TEST_F(Spied, ABackupKilledWhileItCopiesLeavesNothingNamedLikeABackup) {
  const std::string old = bytesOf(makeRecord("A1", "Ann Lee"));
  writeFile(folder.file("data.txt"), old);
  ProcessResult r = run({kRecords, "backup"}, "", "", {"QUORVAN_SPY_KILL_AT_COPY=1"});
  EXPECT_EQ(r.signal, SIGKILL) << r.err;
  // A partly copied file may stay behind under another name, such as one starting with ".data-";
  // only names starting with "data-" count as backups here.
  for (const std::string& name : newBackups(folder.path())) EXPECT_FALSE(name.starts_with("data-")) << name;
  // A restore has nothing to pick up by mistake, and the register is as it was.
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
}

TEST_F(Spied, AChangeWhoseReportCannotBeWrittenSaysOnStandardErrorWhatWasMade) {
  const std::string ann = bytesOf(makeRecord("A1", "Ann Lee"));
  const std::string bob = bytesOf(makeRecord("B2", "Bob"));
  writeFile(folder.file("data.txt"), ann);
  writeFile(folder.file("in.csv"), withAllColumns("ID,Full Name\r\nB2,Bob\r\n"));
  // Each message on standard error names what was done and then ends with this text, so the user
  // can tell a failed report from a failed change.
  const std::string full = "; cannot write to standard output: No space left on device\n";
  auto toFull = [&](const std::string& args) {
    // The shell is needed for the redirection to /dev/full, where every write fails with "No space
    // left on device". The program's path is passed as $0, and args is pasted into the command so
    // that the shell splits it into words.
    return runPiped({"/bin/sh", "-c", "exec \"$0\" " + args + " >/dev/full", kRecords}, folder.path(), "");
  };

  ProcessResult imported = toFull("import in.csv");
  EXPECT_EQ(imported.exitStatus, 1);
  EXPECT_EQ(imported.err, "quorvan-records: 1 record imported into data.txt" + full);
  EXPECT_EQ(readFile(folder.file("data.txt")), ann + bob);

  ProcessResult backedUp = toFull("backup");
  // No earlier names are excluded: exactly one backup here also shows that the plain import before
  // it made none.
  std::vector<std::string> made = newBackups(folder.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(backedUp.exitStatus, 1);
  EXPECT_EQ(backedUp.err, "quorvan-records: backed up data.txt to backups/" + made[0] + full);
  const std::set<std::string> first(made.begin(), made.end());

  ProcessResult replaced = toFull("import --replace in.csv");
  // Leaving out the names already seen picks out the one backup this command made. The set grows
  // after each command that makes another.
  made = newBackups(folder.path(), first);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(replaced.exitStatus, 1);
  EXPECT_EQ(replaced.err, "quorvan-records: backed up data.txt to backups/" + made[0] +
                              "; data.txt now holds the 1 record of in.csv" + full);
  EXPECT_EQ(readFile(folder.file("data.txt")), bob);
  std::set<std::string> all(first);
  all.insert(made[0]);

  // `first` still holds just the backup taken when Ann and Bob were both in the register, so
  // restoring it must bring both back.
  ProcessResult restored = toFull("restore backups/" + *first.begin());
  made = newBackups(folder.path(), all);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(restored.exitStatus, 1);
  EXPECT_EQ(restored.err, "quorvan-records: backed up data.txt to backups/" + made[0] +
                              "; restored data.txt from backups/" + *first.begin() + full);
  EXPECT_EQ(readFile(folder.file("data.txt")), ann + bob);
  all.insert(made[0]);

  ProcessResult edited = toFull("edit --record 2 --set class=9 --set phone=12");
  EXPECT_EQ(edited.exitStatus, 1);
  EXPECT_EQ(edited.err, "quorvan-records: record 2 B2 \"Bob\" changed: Class, Phone No." + full);
  const std::string bobEdited = bytesOf(makeRecord("B2", "Bob", "9", "", "", "", "", "12"));
  EXPECT_EQ(readFile(folder.file("data.txt")), ann + bobEdited);

  // A delete makes no backup: its entry in the history holds the record.
  ProcessResult deleted = toFull("delete --record 1");
  // Compared with every backup seen so far, so one made by the edit before it would show up here
  // as well.
  EXPECT_TRUE(newBackups(folder.path(), all).empty());
  EXPECT_EQ(deleted.exitStatus, 1);
  EXPECT_EQ(deleted.err, "quorvan-records: deleted record 1: A1 \"Ann Lee\"" + full);
  EXPECT_EQ(readFile(folder.file("data.txt")), bobEdited);
}

TEST_F(Spied, AReplacementThatFailsAfterItsBackupSaysWhereTheBackupIs) {
  const std::string ann = bytesOf(makeRecord("A1", "Ann Lee"));
  writeFile(folder.file("data.txt"), ann);
  writeFile(folder.file("in.csv"), withAllColumns("ID,Full Name\r\nB2,Bob\r\n"));
  writeFile(folder.file("copy.txt"), bytesOf(makeRecord("C3", "Cy")));
  std::set<std::string> seen;
  // Both commands replace data.txt as a whole. Since each must leave it untouched here, it needs
  // no rewriting between the rounds.
  for (const char* command : {"import --replace in.csv", "restore copy.txt"}) {
    std::vector<std::string> argv{kRecords};
    // Splits the command at white space into arguments, which is enough as none of them contains a
    // space.
    std::istringstream words(command);
    for (std::string w; words >> w;) argv.push_back(w);
    // temp.txt cannot be synced, so it never takes the place of data.txt.
    ProcessResult r = run(argv, "", "", {"QUORVAN_SPY_FAIL_SYNC=temp.txt"});
    // The backup is made before the replacement is tried, so it exists although the command fails;
    // the message has to name it.
    const std::vector<std::string> made = newBackups(folder.path(), seen);
    ASSERT_EQ(made.size(), 1u) << command;
    seen.insert(made[0]);
    EXPECT_EQ(r.exitStatus, 1) << command;
    EXPECT_EQ(r.err, std::string("quorvan-records: nothing ") + (argv[1] == "import" ? "imported" : "restored") +
                         ": temp.txt: Input/output error; data.txt was backed up to backups/" + made[0] + "\n");
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(readFile(folder.file("data.txt")), ann) << command;
    EXPECT_EQ(readFile(folder.file("backups/" + made[0])), ann) << command;
  }
}

TEST_F(Spied, AnImportWhoseInputFillsTheDiskWhileCopiedAsideLeavesNothingBehind) {
  const std::string before = bytesOf(makeRecord("A1", "Ann Lee"));
  writeFile(folder.file("data.txt"), before);
  std::string csv = "ID,Full Name\r\n";
  // The loop ends by size, not by number of rows, so the input is at least 200 KiB.
  for (int i = 0; csv.size() < 200 * 1024; ++i) csv += "S" + std::to_string(i) + ",Student " + std::to_string(i) + "\r\n";
  // A folder of its own for the copy of standard input, so that it can be reported full while the
  // register's folder still takes writes.
  TempFolder spool;
  ProcessResult r = run({kRecords, "import", "-"}, csv, "",
                        {"TMPDIR=" + spool.path(), "QUORVAN_SPY_FULL_FOLDER=" + spool.path()});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "quorvan-records: nothing imported: cannot copy standard input to " + spool.path() +
                       ": No space left on device\n");
  // Neither a partial copy in the spool folder nor a temp.txt beside the register may remain after
  // the failure.
  EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
  EXPECT_EQ(readFile(folder.file("data.txt")), before);
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

}  // namespace
}  // namespace quorvan::testing
