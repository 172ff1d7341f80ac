// "history.txt" on the disk: how a change is recorded, and how the newest
// entry is settled after a cut, so that a change is in the history exactly
// when it is in data.txt.
//
// A change is recorded before it is made: its entry is appended and synced
// (with the folder, when the history is new), and only then is data.txt
// changed; a change that then fails cuts its entry off again. A cut or a
// kill may leave an entry whose change never happened, or the start of one:
// the writer that next records a change, and every reader of the history,
// first settles the newest entry against data.txt (history_settle.h) and cuts
// it off when its change was not made. Everything here runs with data.txt
// locked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
DataIdentity identityOf(const OpenRegister& reg);

// The head of a change about to be made to the locked register: its
// operation, how it reaches data.txt, who makes it, now on the file system's
// clock, and data.txt as it is. The number is given when it is recorded.
ChangeHead newChangeHead(const OpenRegister& reg, Operation op, Applied applied, std::string_view user);

// What settling the history found.
struct HistorySettlement {
  enum class Found {
    kNothing,    // no history, or its newest change is in data.txt
    kCutTail,    // the start of an entry, cut off while written, was removed
    kDropped,    // the newest change never reached data.txt; its entry was removed
    kUnknown,    // data.txt is neither as the newest change left it nor as before it
    kPending,    // an entry to remove that could not be removed (read-only)
  };
  Found found = Found::kNothing;
  uint64_t change = 0;  // the entry's change number
  // The length of history.txt that holds only settled entries: less than the
  // file when an entry to remove is pending.
  uint64_t settledLength = 0;
  std::string pendingReason;  // why a pending entry could not be removed
  std::string description() const;
};

// Settles the newest entry of "history.txt" against the locked register's
// data.txt. With `mayWrite` false, or when history.txt cannot be written,
// an entry to remove is reported pending and stays. A missing history is no
// history.
Result<HistorySettlement> settleHistory(const OpenRegister& reg, bool mayWrite);

// One change being recorded, made only from the locked register. begin()
// opens (or makes) the history, settles it, and starts the entry with its
// head; add() adds its items; commit() writes it all out with its end, synced.
// Until commit() the change must not be made; if it then fails, abandon()
// cuts the entry off. An entry neither committed nor abandoned is cut off
// when the recording goes.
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
  void setBackup(std::string name);
  Status add(const ChangeItem& item);
  // `after`: data.txt as the change will leave it (for a replacement, the
  // new file, written and synced but not yet renamed).
  Status commit(const DataIdentity& after);
  // Cuts the entry off again (the change was not made).
  void abandon();
  // The change is made: the entry stays.
  void keep() { open_ = false; }
  uint64_t number() const { return head_.number; }

 private:
  Status flush();

  const OpenRegister& reg_;
  FileSystem& fs_;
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

// The history's reader over an open file.
ReadAt readerOf(const File& file);

// The history as it stands, for reading: opened and settled with data.txt
// locked, then read without the lock. Later changes only append past
// `length`, and a forgetting puts a new file in its place, so what the
// snapshot holds stays whole. `file` is not open when there is no history.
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
