// "history.txt" on the disk, the register's one log: how a change is
// recorded, how its newest entry is settled after a cut, and how readers see
// it, so that a change is in the history exactly when it is in data.txt.
//
// A change is recorded before it is made: its entry is appended and synced
// (with the folder, when the history is new), and only then is data.txt
// changed; once it is, a mark follows the entry. A change that then fails
// cuts its entry off again. A cut or a kill may leave an entry without its
// mark, or the start of one: the writer that next changes the register,
// under the lock, settles it against what data.txt holds (history_settle.h).
// Readers never write history.txt: they see what the settling would do.
// Everything here runs with data.txt locked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "base/status.h"
#include "files/file_system.h"
#include "register/data_file.h"
#include "register/history_format.h"
#include "register/history_settle.h"

namespace quorvan {

// The history holds the data of deleted records: only its owner may read it.
inline constexpr mode_t kHistoryMode = 0600;

// data.txt as the locked register holds it.
DataNow dataNow(const OpenRegister& reg);

// The history's reader over an open file.
ReadAt readerOf(const File& file);

// A record a cut left torn, with the image the history says it had before.
struct TornRecord {
  uint64_t number = 0;  // from 1
  studentRecord before{};
};

// What settling the history found (a writer) or would find (a reader).
struct HistorySettlement {
  enum class Found {
    kNothing,    // no history, or its newest change is in data.txt
    kCutTail,    // the start of an entry, cut off while written
    kDropped,    // the newest change never reached data.txt
    kTakenBack,  // the newest change reached data.txt in part; data.txt is as before it
    kUnknown,    // data.txt is neither as the newest change left it nor as before it
    kPending,    // a torn record whose old image could not be written back
    kDamaged,    // the newest entry is damaged, and data.txt is not provably as before it
  };
  Found found = Found::kNothing;
  uint64_t change = 0;  // the entry's change number
  // Done by this settling; a reader's never is.
  bool written = false;
  // The length of history.txt that holds only settled entries: less than the
  // file when an entry to remove is not removed (a reader's look).
  uint64_t settledLength = 0;
  std::string reason;  // why a pending record could not be put back
  // The torn records of a change made in part, as they were before it: what
  // readers show until a writer puts them back.
  std::vector<TornRecord> torn;
  // Whether no change may be made until a writer has settled this: a torn
  // record not put back.
  bool blocksWriting() const { return found == Found::kPending || (!written && !torn.empty()); }
  std::string description() const;
};

// What settling would find, reading only: nothing is written, whatever
// data.txt is (absent, read-only, another file).
Result<HistorySettlement> inspectHistory(const OpenRegister& reg);

// Settles the newest entry of "history.txt" against the locked register's
// data.txt, as only a writer does: removes an entry whose change provably
// never reached data.txt, takes back one that reached it in part (its torn
// records put back from their old images, an append cut back), marks one
// that is made, and leaves anything else as it is. A history.txt that is not
// a quorvan history is a failure of kind kNotOurs, and is left untouched.
Result<HistorySettlement> settleHistory(const OpenRegister& reg);

// Whether a change could append its entry to "history.txt" as it is: none
// there, or a history of this version. A file that is no quorvan history (or
// one of the earlier version) is a failure of kind kNotOurs whose reason
// names it and says what to do. Reads only the file's header.
Status checkHistoryTakesChanges(FileSystem& fs);

// One change being recorded, made only from the locked register (by
// RegisterChange). begin() opens (or makes) the history and starts the entry
// with its head; add() adds its items; commit() writes it all out with its
// end, synced. Until commit() the change must not be made; if it then fails,
// abandon() cuts the entry off; once made, mark() says so. An entry neither
// marked nor abandoned is cut off when the recording goes.
class ChangeRecording final {
 public:
  explicit ChangeRecording(const OpenRegister& reg);
  ChangeRecording(const ChangeRecording&) = delete;
  ChangeRecording& operator=(const ChangeRecording&) = delete;
  ~ChangeRecording();

  // `head`'s number is given here: the next after the newest.
  Status begin(ChangeHead head);
  // The backup of the old register, known once it is made; REQUIRES: before
  // the head is written (before add() has written a large entry out).
  void setBackup(std::string name, uint64_t size, uint64_t sum);
  // data.txt before the change as the end records it, once more of it is
  // known than when the head was written (a replacement's content sum).
  void setBefore(const DataState& before) { head_.before = before; }
  Status add(const ChangeItem& item);
  // `after`: data.txt as the change will leave it (for a replacement, the
  // new file, written and synced but not yet renamed).
  Status commit(const DataState& after);
  // Cuts the entry off again (the change was not made).
  void abandon();
  // The change is made: the entry stays, and a mark says so. `after` is
  // what the change left; `sync` makes the mark durable (an import's, whose
  // entry cannot say what it appended). A mark that is lost is made again
  // by the next settling from what data.txt holds.
  Status mark(const DataState& after, bool sync);
  // The change is made, its mark left to the next settling.
  void keep() { open_ = false; }
  uint64_t number() const { return head_.number; }
  const ChangeHead& head() const { return head_; }

 private:
  Status flush();

  FileSystem& fs_;  // of the locked register it was made from
  File file_;
  bool created_ = false;
  bool open_ = false;  // an entry is written and may have to go again
  uint64_t start_ = 0;  // where the entry starts
  uint64_t end_ = 0;    // where the next bytes go
  ChangeHead head_;
  ChangeEncoder encoder_;
  std::string header_;  // the file's header, for a history made now
  std::string buf_;
};

// The history as it stands, for reading: opened and looked at with data.txt
// locked, then read without the lock. Later changes only append past
// `length`, and a forgetting puts a new file in its place, so what the
// snapshot holds stays whole. `file` is not open when there is no history.
// Nothing is written.
struct HistorySnapshot {
  File file;
  uint64_t length = 0;
  HistorySettlement settlement;
};
Result<HistorySnapshot> openHistory(FileSystem& fs);

// Removes every entry older than `time` (seconds since 1970 UTC): the kept
// entries are copied to "temp.txt", which is renamed over "history.txt",
// under data.txt's lock, so no text of a forgotten entry stays in the file.
// The numbers of later changes go on after the newest one forgotten.
struct ForgetOutcome {
  Outcome outcome = Outcome::Done();
  uint64_t forgotten = 0;
  uint64_t kept = 0;
};
ForgetOutcome forgetHistoryBefore(FileSystem& fs, int64_t time);

}  // namespace quorvan
