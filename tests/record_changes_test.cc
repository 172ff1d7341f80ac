// One record at a time: records named by number or ID, deleted after a
// backup or edited field by field, and refused when they changed since
// they were read.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "register/fields.h"
#include "support/fakes.h"
#include "support/fault_file_system.h"
#include "support/memory_file_system.h"
#include "reading/record_selection.h"
#include "changes/register_delete.h"
#include "changes/register_edit.h"

namespace quorvan::testing {
namespace {

// Exercises selecting, deleting and editing records directly on an in-memory file system. A
// selection returns each record's index and its image as read; a delete or edit is handed these
// and must refuse if data.txt no longer agrees with them, which the tests bring about by replacing
// the file in between. Further tests fail each file call in turn and cut the power after each
// step, and then read the register the way the next access would. The shared register holds four
// records, two of them with the same ID.
const studentRecord kS1 = makeRecord("S001", "Ann Lee", "10");
const studentRecord kS2 = makeRecord("S002", "Bob Ray");
const studentRecord kS3 = makeRecord("S003", "Ann Lee", "12");
const studentRecord kS2b = makeRecord("S002", "Bobby Ray");
// S002 is held by records 2 and 4, so that ID cannot name one record, while S001 and S003 can.
// Records 1 and 3 share a name but not an ID.
const std::string kRegister = bytesOf(kS1) + bytesOf(kS2) + bytesOf(kS3) + bytesOf(kS2b);
// A backup made here would be backups/data-20261222-101500.txt, the name the tests look for to
// show that none was made.
const BackupPlace kPlace{"backups", "20261222-101500"};

// Sets no kind and so relies on the selector's default being a choice by number.
RecordSelector byNumber(uint64_t n) {
  RecordSelector s;
  s.number = n;
  return s;
}
RecordSelector byId(std::string id) {
  RecordSelector s;
  s.kind = RecordSelector::Kind::kId;
  s.id = std::move(id);
  return s;
}

struct SelectionCase {
  const char* label;
  std::vector<RecordSelector> selectors;
  std::vector<uint64_t> numbers;  // of the records found, from 1
  // Selectors are judged one by one: a refused one is reported here while the others still yield
  // their records, as when S002 is refused and record 1 is found.
  std::vector<std::string> refusals;
};

TEST(RecordSelection, EachSelectorNamesOneRecordOrIsRefused) {
  const SelectionCase cases[] = {
      {"a number", {byNumber(3)}, {3}, {}},
      {"an ID held once", {byId("S003")}, {3}, {}},
      {"several, in file order, each once", {byNumber(3), byId("S001"), byNumber(1)}, {1, 3}, {}},
      {"a number past the end", {byNumber(5)}, {}, {"no record 5: data.txt holds 4 records"}},
      {"an ID no record holds", {byId("S9")}, {}, {"no record has ID \"S9\""}},
      {"an ID is matched whole and with its case", {byId("s001"), byId("S00")}, {},
       {"no record has ID \"s001\"", "no record has ID \"S00\""}},
      {"an ID held twice", {byId("S002"), byNumber(1)}, {1},
       {"ID \"S002\" is held by 2 records: 2 4 (name one with --record)"}},
      {"an escape in an ID is shown escaped", {byId("\x1b[2J")}, {}, {"no record has ID \"\\x1b[2J\""}},
  };
  MemoryFileSystem fs;
  fs.put("data.txt", kRegister);
  for (const SelectionCase& c : cases) {
    // The result is ok even when selectors are refused; a failed status is for a register that
    // cannot be read, such as a missing one.
    Result<Selection> got = selectRecords(fs, c.selectors);
    ASSERT_TRUE(got.ok()) << c.label;
    std::vector<uint64_t> numbers;
    for (const SelectedRecord& r : got->records) {
      numbers.push_back(r.index + 1);
      // The index counts from 0, so record 3 has index 2 and its image must equal the bytes from 2
      // * kRecordSize on.
      EXPECT_EQ(bytesOf(r.image), kRegister.substr(r.index * kRecordSize, kRecordSize)) << c.label;
    }
    EXPECT_EQ(numbers, c.numbers) << c.label;
    EXPECT_EQ(got->refusals, c.refusals) << c.label;
  }
}

TEST(RecordSelection, ManyRecordsOfOneIdShowTenNumbersAndTheCount) {
  std::string bytes;
  for (int i = 0; i < 12; ++i) bytes += bytesOf(makeRecord("S1", "N" + std::to_string(i)));
  MemoryFileSystem fs;
  fs.put("data.txt", bytes);
  Result<Selection> got = selectRecords(fs, {byId("S1")});
  ASSERT_TRUE(got.ok());
  // Only the first ten numbers are listed, then "...", but the count of 12 stays exact.
  EXPECT_EQ(got->refusals,
            std::vector<std::string>{"ID \"S1\" is held by 12 records: 1 2 3 4 5 6 7 8 9 10 ... (name one with --record)"});
  MemoryFileSystem none;
  EXPECT_TRUE(selectRecords(none, {byNumber(1)}).status().isNotFound());
}

// No backup is made: the history's entry holds the records deleted.
TEST(RecordDeletion, TheOthersStayInTheirOrderWithoutABackupAndAPartialTailGoes) {
  MemoryFileSystem fs;
  // The four bytes after the last whole record are a partial record, which the rewritten file must
  // not carry over.
  fs.put("data.txt", kRegister + "tail");
  // Picked as 4 then 1, yet reported below as indexes 0 and 3: the selection puts the records in
  // file order.
  Result<Selection> picked = selectRecords(fs, {byNumber(4), byNumber(1)});
  ASSERT_TRUE(picked.ok());
  const RecordDeletion done = deleteSelected(fs, picked->records, kPlace);
  ASSERT_TRUE(done.outcome.durable()) << done.outcome.status().reason();
  EXPECT_EQ(*fs.get("data.txt"), bytesOf(kS2) + bytesOf(kS3));
  EXPECT_EQ(done.backupName, "");
  EXPECT_EQ(fs.get("backups/data-20261222-101500.txt"), nullptr);
  const std::string history = *fs.get("history.txt");
  // The history holds the deleted records byte for byte, so they can be found there without a
  // backup.
  EXPECT_NE(history.find(bytesOf(kS1)), std::string::npos);
  EXPECT_NE(history.find(bytesOf(kS2b)), std::string::npos);
  ASSERT_EQ(done.deleted.size(), 2u);
  EXPECT_EQ(done.deleted[0].index, 0u);
  EXPECT_EQ(done.deleted[1].index, 3u);
  EXPECT_EQ(fs.get("temp.txt"), nullptr);
}

// Records 1 and 3 of kRegister moved to class 11, as edit --where plans it.
std::vector<PlannedEdit> classEleven(FileSystem& fs) {
  Result<Selection> picked = selectRecords(fs, {byNumber(1), byNumber(3)});
  EXPECT_TRUE(picked.ok());
  std::vector<PlannedEdit> plan;
  // Pairs the record as read with its new image. The old image is needed later to tell whether the
  // record has changed meanwhile; index 2 is the class.
  for (const SelectedRecord& r : picked->records) plan.push_back({r, withValues(r.image, {{2, "11"}})});
  return plan;
}

const std::string kElevens = bytesOf(makeRecord("S001", "Ann Lee", "11")) + bytesOf(kS2) +
                             bytesOf(makeRecord("S003", "Ann Lee", "11")) + bytesOf(kS2b);

// What another program may do between the reading and the change.
struct Meanwhile {
  const char* label;
  std::string after;  // data.txt when the change comes
};

TEST(RecordChanges, ARecordChangedSinceItWasReadIsRefusedAndNothingIsWritten) {
  // In the second case record 2 still exists but has moved to place 1, and its old place holds
  // S003: going by number alone would delete the wrong record. In the third the file ends before
  // place 2.
  const Meanwhile cases[] = {
      {"the record changed", bytesOf(kS1) + bytesOf(makeRecord("S002", "Bob Roy")) + bytesOf(kS3) + bytesOf(kS2b)},
      {"a record before it deleted", bytesOf(kS2) + bytesOf(kS3) + bytesOf(kS2b)},
      {"the register cut short", bytesOf(kS1)},
  };
  for (const Meanwhile& c : cases) {
    MemoryFileSystem fs;
    fs.put("data.txt", kRegister);
    Result<Selection> picked = selectRecords(fs, {byNumber(2)});
    ASSERT_TRUE(picked.ok());
    // The file is replaced after the selection and before the delete, so the selected image is out
    // of date when it is used.
    fs.put("data.txt", c.after);
    const RecordDeletion done = deleteSelected(fs, picked->records, kPlace);
    EXPECT_FALSE(done.outcome.made()) << c.label;
    EXPECT_EQ(done.outcome.status().reason(), "record 2 was changed or deleted since it was read") << c.label;
    EXPECT_EQ(*fs.get("data.txt"), c.after) << c.label;
    EXPECT_EQ(fs.get("backups/data-20261222-101500.txt"), nullptr) << c.label;
    EXPECT_TRUE(done.deleted.empty()) << c.label;
  }
  // An edit, which writes in place, refuses a record whose image is nowhere.
  MemoryFileSystem fs;
  fs.put("data.txt", kRegister);
  Result<Selection> picked = selectRecords(fs, {byNumber(2)});
  ASSERT_TRUE(picked.ok());
  const std::string changed = cases[0].after;
  fs.put("data.txt", changed);
  const SelectedRecord& r = picked->records.front();
  EXPECT_FALSE(editSelected(fs, r, withValues(r.image, {{7, "1"}})).made());
  EXPECT_EQ(*fs.get("data.txt"), changed);

  // An edit of many refuses them all when one of them changed.
  MemoryFileSystem many;
  many.put("data.txt", kRegister);
  const std::vector<PlannedEdit> plan = classEleven(many);
  // Record 1 still matches its image and only record 3 differs. Neither may be written, so all
  // images have to be checked before the first write.
  const std::string third = bytesOf(kS1) + bytesOf(kS2) + bytesOf(makeRecord("S003", "Ann Leigh")) + bytesOf(kS2b);
  many.put("data.txt", third);
  const Outcome refused = editRecords(many, plan);
  EXPECT_FALSE(refused.made());
  EXPECT_EQ(refused.status().reason(), "record 3 was changed or deleted since it was read");
  EXPECT_EQ(*many.get("data.txt"), third);
  EXPECT_EQ(many.get("history.txt"), nullptr);
}

TEST(RecordEdit, OnlyTheNamedFieldsChangeInPlaceAndTheJournalIsGone) {
  MemoryFileSystem fs;
  studentRecord loose = kS3;
  // The class "12" ends with the zero at index 2, so the byte at index 5 is not part of the text
  // but is part of the stored record.
  loose.className[5] = 'x';  // a leftover byte after the zero
  const std::string before = bytesOf(kS1) + bytesOf(kS2) + bytesOf(loose);
  fs.put("data.txt", before);
  Result<Selection> picked = selectRecords(fs, {byId("S003")});
  ASSERT_TRUE(picked.ok());
  const SelectedRecord& r = picked->records.front();
  const studentRecord updated = withValues(r.image, {{6, "07"}, {1, "Ann Leigh"}});
  // The new image equals a freshly made record, so the leftover byte goes even though the class
  // was not among the named fields.
  EXPECT_EQ(bytesOf(updated), bytesOf(makeRecord("S003", "Ann Leigh", "12", "", "", "", "07")));
  ASSERT_TRUE(editSelected(fs, r, updated).durable());
  EXPECT_EQ(*fs.get("data.txt"), bytesOf(kS1) + bytesOf(kS2) + bytesOf(updated));
  EXPECT_EQ(fs.get("temp.txt"), nullptr);
  // What a power cut would leave is already the new content, which is what a durable outcome
  // promises.
  EXPECT_EQ(fs.powerCut().at("data.txt"), *fs.get("data.txt"));
}

// data.txt as the next access finds it, once it has settled what was left.
std::string settled(FileSystem& fs) {
  // This selection is made for its side effect: the access finishes or drops what an interrupted
  // change left behind, so it must come before the file is read.
  EXPECT_TRUE(selectRecords(fs, {byNumber(1)}).ok());
  const Result<File> data = openFile(fs, "data.txt", O_RDONLY);
  // One byte more than the register should hold, so a file that has grown shows up as a longer
  // string instead of being cut to the expected length.
  std::string bytes(kRegister.size() + 1, '\0');
  size_t got = 0;
  EXPECT_TRUE(data.ok() && data->readFull(bytes.data(), bytes.size(), 0, got).ok());
  bytes.resize(got);
  return bytes;
}

TEST(RecordEdit, AnEditOfManyRecordsIsWholeOrNotMadeAtAFailureOfAnyCallOrAPowerCut) {
  // Round n starts from a fresh register and fails the nth file call of the edit. The plan is made
  // on the plain memory, so that the calls of its selection are not counted.
  for (int n = 1;; ++n) {
    MemoryFileSystem memory;
    memory.put("data.txt", kRegister);
    const std::vector<PlannedEdit> plan = classEleven(memory);
    FaultyFileSystem fs(memory);
    fs.failCall(n);
    const Outcome done = editRecords(fs, plan, "ann");
    const std::string now = settled(memory);
    // Made (durable or not yet) is every record new, once settled; not made
    // is every record as it was.
    EXPECT_EQ(now, done.made() ? kElevens : kRegister) << "call " << n << ": " << done.status().reason();
    EXPECT_EQ(memory.get("journal.txt"), nullptr) << "call " << n;
    // When no call failed, n is past the last call the edit makes, so each of them has had its
    // turn; the limit of 200 keeps a fault that always strikes from looping forever.
    if (!fs.failed()) break;
    ASSERT_LT(n, 200);
  }
  // A power cut after any step leaves each record old or new, never torn.
  MemoryFileSystem memory;
  memory.put("data.txt", kRegister);
  const std::vector<PlannedEdit> plan = classEleven(memory);
  size_t cuts = 0;
  memory.afterEachCall([&] {
    memory.forEachPowerCut([&](const Disk& disk) {
      // Each possible disk is opened as a file system of its own, so settling it neither changes
      // the edit under way nor sets off this hook again.
      MemoryFileSystem after(disk);
      const std::string now = settled(after);
      ++cuts;
      for (size_t r = 0; r < 4; ++r) {
        const std::string record = now.substr(r * kRecordSize, kRecordSize);
        // Compared record by record, because a cut may leave some records old and others new.
        // Records 2 and 4 are the same in both versions and so must never differ.
        EXPECT_TRUE(record == kRegister.substr(r * kRecordSize, kRecordSize) ||
                    record == kElevens.substr(r * kRecordSize, kRecordSize))
            << "record " << r + 1 << " after cut " << cuts;
      }
    });
  });
  ASSERT_TRUE(editRecords(memory, plan, "ann").durable());
  memory.afterEachCall({});
  // Without this the test would also pass if the hook had never run and nothing had been compared.
  EXPECT_GT(cuts, 0u);
  EXPECT_EQ(*memory.get("data.txt"), kElevens);
}

struct ValueCase {
  size_t field;
  std::string value;
  // Empty when the value is accepted.
  std::string fault;
};

TEST(RecordEdit, AValueIsRefusedWhereAnImportWouldRefuseIt) {
  // Limits count bytes, not characters: 14 bytes fit an ID and 15 do not, and "Zoë Ørsted" is 10
  // characters but 12 bytes. Blanks are judged by field: two inside a name or a tab inside an
  // address pass, one at either end of a name does not, and a roll or phone number may hold none.
  const ValueCase cases[] = {
      {0, "S004", ""},
      {0, std::string(14, 'x'), ""},
      {0, std::string(15, 'x'), "ID \"xxxxxxxxxxxxxxx\" is 15 bytes, more than its 14"},
      {1, "Zoë Ørsted", ""},
      {1, "", ""},
      {1, "Ann  Lee", ""},
      {1, " Ann", "a Full Name with a leading or trailing blank"},
      {1, "Ann\t", "a Full Name with a leading or trailing blank"},
      {1, std::string(30, 'n'), "Full Name \"" + std::string(30, 'n') + "\" is 30 bytes, more than its 29"},
      {1, "Caf\xe9", "Full Name holds bytes that are not UTF-8"},
      {1, "Ann\x1b[31m", "Full Name holds the control byte \\x1b"},
      {1, "Ann\nLee", "Full Name holds a line end"},
      {4, "1 Main St,\tFlat 2", ""},
      {6, "0 7", "Roll No. holds a blank"},
      {7, "555\t1", "Phone No. holds a blank"},
      {0, "A\x7f", "ID holds the control byte \\x7f"},
  };
  for (const ValueCase& c : cases)
    EXPECT_EQ(fieldValueFault(c.field, c.value), c.fault) << kFields[c.field].column << " \"" << c.value << '"';
}

}  // namespace
}  // namespace quorvan::testing
