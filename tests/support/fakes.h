// Test bindings for the console and the file system.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "store/folder_store.h"
#include "base/clock.h"
#include "console/console.h"
#include "console/line_source.h"
#include "files/posix_file_system.h"
#include "record_screens/program_state.h"
#include "register/fields.h"
#include "support/fake_clock.h"
#include "support/fault_file_system.h"

namespace quorvan::testing {

// Console input from a script, delivered a line at a time like a pipe (a
// line longer than the reader's buffer in pieces).
//
// Watching the screen, it also notes where in the output each line was read
// and each flush of typed-ahead input came, so a session can be compared with
// every wait in its place (see Session::transcript).
class ScriptedInput final : public LineSource {
 public:
  explicit ScriptedInput(std::string script) : script_(std::move(script)) {}
  size_t read(char* buffer, size_t capacity) override;
  // Counts the discards; drops the rest of a line of which pieces were read.
  void discardTypedAhead() override;
  void hideTyping() override { hidden_ = true; }
  void showTyping() override { hidden_ = false; }

  void watch(const std::ostringstream& screen) { screen_ = &screen; }
  // Each mark and the length of the output when it happened, in order:
  // "{read:TEXT}" for a line delivered (TEXT without its line end),
  // "{hidden:TEXT}" for one read with typing hidden, "{end}" for a read at the
  // end of the script, "{flush}" for a discard of typed-ahead input.
  struct Mark {
    size_t at;
    std::string text;
  };
  const std::vector<Mark>& marks() const { return marks_; }

  // Whether each delivered line was read with typing shown (echo on).
  const std::vector<bool>& echoes() const { return echoes_; }
  int discards() const { return discards_; }
  // Lines not yet delivered.
  std::string rest() const { return script_.substr(pos_); }

 private:
  std::string script_;
  size_t pos_ = 0;
  bool midLine_ = false;
  bool hidden_ = false;
  std::vector<bool> echoes_;
  int discards_ = 0;
  const std::ostringstream* screen_ = nullptr;
  std::vector<Mark> marks_;

  void mark(std::string text);
};

// A fresh folder under /tmp, removed with everything in it.
class TempFolder final {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Another program's exclusive lock on a file (flock), held while this lives.
class HeldLock final {
 public:
  explicit HeldLock(const std::string& path);
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();

 private:
  int fd_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);
bool exists(const std::string& path);

// A console and file system bound to a script and a folder: one whole session
// in process.
struct Session {
  explicit Session(std::string script, const std::string& folder)
      : input(std::move(script)), files(folder), store(files), console(input, out, clock),
        state{console, store} {
    input.watch(out);
  }
  std::string output() const { return out.str(); }
  // The output with the input's marks where they happened: every read and
  // every flush of the session in its place among the screens.
  std::string transcript() const;

  ScriptedInput input;
  FakeClock clock;
  FaultyFileSystem files;
  FolderStore store;
  std::ostringstream out;
  Console console;
  ProgramState state;
};

// A record with the given fields, zero filled.
studentRecord makeRecord(std::string_view id, std::string_view name, std::string_view className = "",
                         std::string_view branch = "", std::string_view address = "",
                         std::string_view email = "", std::string_view rollNo = "",
                         std::string_view phoneNo = "");
std::string bytesOf(const studentRecord& r);

// A CSV that names only the columns a test is about, made whole: the
// columns its header leaves out are added after the header's last one, and
// an empty field for each after every row's last (a blank line stays
// blank). The separator is the one the header uses most; quotes are
// followed, so a quoted line end is not a row's end.
std::string withAllColumns(std::string_view csv);

// A quick SHA-512 crypt hash (few rounds), so tests need not pay for yescrypt.
std::string quickHash(const std::string& password);

}  // namespace quorvan::testing
