// What the register survives, in process: a power cut after any step, a
// failure of any system call, and the end of input at any prompt.
#include <gtest/gtest.h>

#include <set>

#include "store/folder_store.h"
#include "front_screens/screens.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"
#include "support/register_access.h"
#include "register/data_file.h"
#include "changes/register_backup.h"
#include "changes/register_delete.h"
#include "changes/register_edit.h"
#include "changes/register_undo.h"
#include "register/modify_journal.h"
#include "settings/login_settings.h"
#include "settings/settings_writer.h"

namespace quorvan::testing {
namespace {

const studentRecord kAnn = makeRecord("A1", "Ann Lee", "10", "CS", "Main", "ann@x", "7", "555");
const studentRecord kBob = makeRecord("B2", "Bob Ray", "11", "EE", "Hill", "bob@x", "8", "556");
const studentRecord kRob = makeRecord("B2", "Rob Ray", "11", "EE", "Hill", "bob@x", "9", "9");
const studentRecord kDan = makeRecord("D4", "Dan Oak", "12", "ME", "Dock", "dan@x", "3", "557");
const studentRecord kCy = makeRecord("C3", "Cy Dee", "12", "ME", "Dock", "cy@x", "1", "2");
const std::string kOld = bytesOf(kAnn) + bytesOf(kBob);

// One write operation: its script from the menu on, the register after it,
// and the text that calls it done.
struct Operation {
  const char* label;
  std::string script;
  std::string after;
  std::string success;
};

const Operation kOperations[] = {
    {"add", "1\nC3\nCy Dee\n12\nME\nDock\ncy@x\n1\n2\nn\n5\n", kOld + bytesOf(kCy),
     "Record added successfully!!"},
    {"modify", "2\nBob Ray\n\nRob Ray\n\n\n\n\n9\n9\n\n5\n", bytesOf(kAnn) + bytesOf(kRob),
     "Record Saved !!!"},
    {"delete", "3\nAnn Lee\n\n5\n", bytesOf(kBob), "Record Deleted Successfully."},
};

// What the next change finds on a disk left by a power cut, once it has
// settled what the cut left: the whole records of "data.txt", or the contents
// of another `watched` file; and whether a modify journal is still there.
struct Settled {
  std::string records;
  bool journalLeft = false;
  std::string error;
  uint64_t changes = 0;  // in the history, once settled
};

Settled settle(const Disk& disk, const std::string& watched) {
  MemoryFileSystem fs(disk);
  Settled out;
  Status s = settleAsTheNextChange(fs);
  if (s.ok()) s = readEveryRecord(fs, &out.records);
  if (!s.ok()) out.error = s.reason();
  Result<uint64_t> changes = countChanges(fs);
  if (changes.ok()) out.changes = *changes;
  else out.error += "history: " + changes.status().reason();
  if (watched != "data.txt") out.records = fs.get(watched) ? *fs.get(watched) : "";
  ModifyJournal journal;
  if (const std::string* left = fs.get("journal.txt"))
    out.journalLeft = decodeJournal(*left, journal) != JournalState::kOther;
  return out;
}

// One writer under the power-cut fake: the disk it starts from, the whole
// records before and after it (or the contents of the file it writes), and
// how to run it. `run` sets `saved` to tell, at any moment, whether the writer
// has reported success yet. The history holds `changes` more changes after
// it than before: a change is in the history exactly when it is in data.txt.
struct Writer {
  const char* label;
  Disk start;
  std::string before;
  std::string after;
  std::function<void(FileSystem& fs, std::function<bool()>& saved)> run;
  std::string watched = "data.txt";
  uint64_t changes = 1;
  uint64_t changesBefore = 0;
};

// A session from the menu whose success text is `success`.
Writer screenWriter(const char* label, Disk start, std::string before, std::string after,
                    std::string script, std::string success) {
  return {label, std::move(start), std::move(before), std::move(after),
          [script, success](FileSystem& fs, std::function<bool()>& saved) {
            ScriptedInput input(script);
            FakeClock clock;
            std::ostringstream out;
            Console console(input, out, clock);
            saved = [&out, success] { return out.str().find(success) != std::string::npos; };
            FolderStore store(fs);
            ProgramState state{console, store};
            menu(state);
            saved = [done = out.str().find(success) != std::string::npos] { return done; };
          }};
}

// The undo of what `change` did to `start`: it starts from the disk the
// change left, with its history of one change, and ends on `after`.
Writer undoWriter(const char* label, const Disk& start, const std::function<void(FileSystem&)>& change,
                  std::string after) {
  MemoryFileSystem fs(start);
  change(fs);
  const Disk changed = fs.powerCut();
  std::string before;
  EXPECT_TRUE(readEveryRecord(fs, &before).ok());
  return {label, changed, before, std::move(after),
          [](FileSystem& files, std::function<bool()>& saved) {
            saved = [] { return false; };
            const bool ok = undoChange(files, std::nullopt, "root", {"backups", "20261224-101500"}).outcome.durable();
            saved = [ok] { return ok; };
          },
          "data.txt", 1, 1};
}

std::vector<Writer> writers() {
  // Three records: the third spans the first two sectors of the disk.
  const std::string three = bytesOf(kAnn) + bytesOf(kDan) + bytesOf(kBob);
  const Disk registerOfThree = {{"data.txt", three}};
  std::string modified = three;
  modified.replace(400, 200, bytesOf(kRob));
  // A torn record (its first half new) with the journal of its modify.
  std::string torn = three;
  torn.replace(400, 100, bytesOf(kRob).substr(0, 100));
  // Written for that data.txt: the first file of a disk is inode 1 of device 1.
  const std::string journal = encodeJournal({1, 1, 600, 400, kBob, kRob});
  const std::string oldConf = formatLoginSettings({"ann", quickHash("secret")});
  const std::string newConf = formatLoginSettings({"bob", quickHash("other")});

  std::vector<Writer> all = {
      screenWriter("add", registerOfThree, three, three + bytesOf(kCy),
                   "1\nC3\nCy Dee\n12\nME\nDock\ncy@x\n1\n2\nn\n5\n", "Record added successfully!!"),
      screenWriter("add over a partial tail", {{"data.txt", three + std::string(50, 'x')}}, three,
                   three + bytesOf(kCy), "1\nC3\nCy Dee\n12\nME\nDock\ncy@x\n1\n2\nn\n5\n",
                   "Record added successfully!!"),
      screenWriter("first add", {}, "", bytesOf(kAnn), "1\nA1\nAnn Lee\n10\nCS\nMain\nann@x\n7\n555\nn\n5\n",
                   "Record added successfully!!"),
      screenWriter("modify across sectors", registerOfThree, three, modified,
                   "2\nBob Ray\n\nRob Ray\n\n\n\n\n9\n9\n\n5\n", "Record Saved !!!"),
      screenWriter("modify the first record", registerOfThree, three,
                   bytesOf(makeRecord("A1", "Ann Bay", "10", "CS", "Main", "ann@x", "7", "1")) +
                       three.substr(200),
                   "2\nAnn Lee\n\nAnn Bay\n\n\n\n\n7\n1\n\n5\n", "Record Saved !!!"),
      screenWriter("modify with a delete's leftover", {{"data.txt", three}, {"temp.txt", three}}, three,
                   modified, "2\nBob Ray\n\nRob Ray\n\n\n\n\n9\n9\n\n5\n", "Record Saved !!!"),
      screenWriter("delete", registerOfThree, three, bytesOf(kDan) + bytesOf(kBob),
                   "3\nAnn Lee\n\n5\n", "Record Deleted Successfully."),
      // The settling of an earlier journal's torn record is itself a writer:
      // the next change settles it, never a search.
      screenWriter("add over a torn record", {{"data.txt", torn}, {"journal.txt", journal}}, three,
                   three + bytesOf(kCy), "1\nC3\nCy Dee\n12\nME\nDock\ncy@x\n1\n2\nn\n5\n",
                   "Record added successfully!!"),
      {"import", registerOfThree, three, three + bytesOf(kCy) + bytesOf(kRob),
       [](FileSystem& fs, std::function<bool()>& saved) {
         saved = [] { return false; };
         const bool ok = importRecords(fs, {kCy, kRob}).durable();
         saved = [ok] { return ok; };
       }},
      {"restore", {{"data.txt", three}, {"saved.txt", bytesOf(kCy)}}, three, bytesOf(kCy),
       [](FileSystem& fs, std::function<bool()>& saved) {
         saved = [] { return false; };
         const bool ok = restoreRegister(fs, "saved.txt", {"backups", "20261224-101500"}, "root").outcome.durable();
         saved = [ok] { return ok; };
       }},
      {"the workbench's delete", registerOfThree, three, bytesOf(kAnn) + bytesOf(kBob),
       [](FileSystem& fs, std::function<bool()>& saved) {
         saved = [] { return false; };
         const bool ok =
             deleteSelected(fs, {{1, kDan}}, {"backups", "20261224-101500"}, "root").outcome.durable();
         saved = [ok] { return ok; };
       }},
      {"the workbench's edit", registerOfThree, three, modified,
       [](FileSystem& fs, std::function<bool()>& saved) {
         saved = [] { return false; };
         const bool ok = editSelected(fs, {2, kBob}, kRob, "root").durable();
         saved = [ok] { return ok; };
       }},
      undoWriter("undo of a delete", registerOfThree,
                 [](FileSystem& fs) {
                   studentRecord c{};
                   deleteRecords(fs, "Dan Oak", c, "ann");
                 },
                 three),
      undoWriter("undo of a modify", registerOfThree,
                 [](FileSystem& fs) { rewriteRecord(fs, 2, kBob, kRob, "ann"); }, three),
      undoWriter("undo of an add", registerOfThree, [](FileSystem& fs) { appendRecord(fs, kCy, "ann"); }, three),
      undoWriter("undo of a restore", {{"data.txt", three}, {"saved.txt", bytesOf(kCy)}},
                 [](FileSystem& fs) { restoreRegister(fs, "saved.txt", {"backups", "20261224-101400"}, "ann"); },
                 three),
      {"login.conf", {{"data.txt", three}, {"login.conf", oldConf}}, oldConf, newConf,
       [](FileSystem& fs, std::function<bool()>& saved) {
         saved = [] { return false; };
         const bool ok = writeLoginSettings(fs, {"bob", quickHash("other")}).durable();
         saved = [ok] { return ok; };
       },
       "login.conf"},
  };
  return all;
}

// Checks every disk a power cut may leave now. Counts faults in `faults` and
// reports only the first few, as the disks are many.
void expectEveryCutSound(const MemoryFileSystem& fs, const Writer& w, bool saved, const std::string& where,
                         int& faults) {
  fs.forEachPowerCut([&](const Disk& disk) {
    const Settled s = settle(disk, w.watched);
    const bool isNew = s.records == w.after;
    const bool sound = s.error.empty() && !s.journalLeft && (isNew || (!saved && s.records == w.before)) &&
                       (w.watched != "data.txt" ||
                        s.changes == w.changesBefore + (isNew && w.before != w.after ? w.changes : 0));
    if (!sound && ++faults <= 3) {
      ADD_FAILURE() << w.label << ", " << where << (saved ? ", saved" : "") << ": "
                    << s.records.size() / kRecordSize << " records"
                    << (s.records == w.before ? " (old)" : "") << (s.journalLeft ? ", journal left" : "")
                    << ", " << s.changes << " changes" << (s.error.empty() ? "" : ", " + s.error);
    }
  });
}

TEST(PowerCut, AfterAnyStepEveryTornWriteSettlesToTheOldOrTheNewRegister) {
  for (const Writer& w : writers()) {
    MemoryFileSystem fs(w.start);
    std::function<bool()> saved = [] { return false; };
    int steps = 0, faults = 0;
    fs.afterEachCall([&] { expectEveryCutSound(fs, w, saved(), "step " + std::to_string(++steps), faults); });
    w.run(fs, saved);
    ASSERT_TRUE(saved()) << w.label;
    // What the writer called done survives a power cut right after.
    expectEveryCutSound(fs, w, true, "the end", faults);
    EXPECT_GT(steps, 0) << w.label;
  }
}

TEST(PowerCut, AfterAFailedCallEveryCutStillSettlesToTheOldOrTheNewRegister) {
  for (const Writer& w : writers()) {
    for (int n = 1;; ++n) {
      MemoryFileSystem disk(w.start);
      FaultyFileSystem fs(disk);
      fs.failCall(n);
      std::function<bool()> saved = [] { return false; };
      int faults = 0;
      disk.afterEachCall([&] {
        if (fs.failed()) expectEveryCutSound(disk, w, saved(), "call " + std::to_string(n), faults);
      });
      w.run(fs, saved);
      expectEveryCutSound(disk, w, saved(), "after failing call " + std::to_string(n), faults);
      if (!fs.failed()) break;
      ASSERT_LT(n, 200) << w.label;
    }
  }
}

TEST(FailingCall, NoSuccessIsShownForAnOperationThatDidNotHappen) {
  for (const Operation& op : kOperations) {
    for (int n = 1;; ++n) {
      TempFolder folder;
      writeFile(folder.file("data.txt"), kOld);
      Session s(op.script, folder.path());
      s.files.failCall(n);
      menu(s.state);
      // The next change settles what a failure left.
      PosixFileSystem next(folder.path());
      ASSERT_TRUE(settleAsTheNextChange(next).ok());
      const std::string now = readFile(folder.file("data.txt"));
      const bool shownDone = s.output().find(op.success) != std::string::npos;
      EXPECT_TRUE(now == kOld || now == op.after) << op.label << " call " << n;
      EXPECT_FALSE(exists(folder.file("temp.txt"))) << op.label << " call " << n;
      EXPECT_FALSE(exists(folder.file("journal.txt"))) << op.label << " call " << n;
      if (shownDone) {
        EXPECT_EQ(now, op.after) << op.label << " call " << n;
      }
      if (!s.files.failed()) {
        EXPECT_TRUE(shownDone) << op.label << " completed at call " << n;
        break;
      }
      EXPECT_FALSE(shownDone && now == kOld) << op.label << " call " << n;
      ASSERT_LT(n, 100) << op.label;
    }
  }
}

TEST(EndOfInput, AtAnyPromptTheRunEndsAtOnceAndSavesNothingHalfEntered) {
  const std::string script =
      "\nann\nsecret\n\n"
      "1\nA1\nAnn Lee\n10\nCS\nMain\nann@x\n7\n555\ny\n"
      "B2\nBob Ray\n11\nEE\nHill\nbob@x\n8\n556\nn\n"
      "4\nAnn Lee\n\n\n"
      "2\nBob Ray\n\nRob Ray\n\n\n\n\n9\n9\n\n"
      "3\nAnn Lee\n\n"
      "9\n\n"
      "5\n";
  const std::set<std::string> states = {"", bytesOf(kAnn), kOld, bytesOf(kAnn) + bytesOf(kRob),
                                        bytesOf(kRob)};
  const LoginSettings settings{"ann", quickHash("secret")};
  // Cut the script after every line, and in the middle of every line.
  for (size_t cut = 0; cut <= script.size(); ++cut) {
    if (cut > 0 && cut < script.size() && script[cut - 1] != '\n' && script[cut] != '\n') continue;
    TempFolder folder;
    Session s(script.substr(0, cut), folder.path());
    EXPECT_EQ(runProgram(s.state, settings), 0) << cut;
    const std::string now = readFile(folder.file("data.txt"));
    EXPECT_TRUE(states.count(now)) << "cut at " << cut;
    // A last line without its line end still counts: "5" alone exits.
    if (s.output().ends_with(kExitScreen)) {
      EXPECT_GE(cut, script.size() - 1);
      EXPECT_EQ(now, bytesOf(kRob));
    } else {
      EXPECT_TRUE(s.console.inputEnded()) << cut;
      EXPECT_TRUE(s.output().ends_with("\n")) << cut;
    }
  }
}

}  // namespace
}  // namespace quorvan::testing
