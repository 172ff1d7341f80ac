// Test bindings for the console and the file system.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/clock.h"
#include "console/console.h"
#include "console/line_source.h"
#include "register/fields.h"
#include "register/posix_file_system.h"
#include "support/fault_file_system.h"
#include "record_screens/program_state.h"

namespace quorvan::testing {

// Console input from a script, delivered a line at a time like a pipe.
class ScriptedInput final : public LineSource {
 public:
  explicit ScriptedInput(std::string script) : script_(std::move(script)) {}
  bool readLine(std::string& line, bool echo) override;
  void discardTypedAhead() override { ++discards_; }

  // Whether each delivered line was asked for with echo on.
  const std::vector<bool>& echoes() const { return echoes_; }
  int discards() const { return discards_; }
  // Lines not yet delivered.
  std::string rest() const { return script_.substr(pos_); }

 private:
  std::string script_;
  size_t pos_ = 0;
  std::vector<bool> echoes_;
  int discards_ = 0;
};

// A clock that waits for nothing and counts the waits.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(CalendarDate date = {5, 3, 2024}) : date_(date) {}
  void sleepFor(int ticks) override { sleeps_.push_back(ticks); }
  CalendarDate today() override { return date_; }
  const std::vector<int>& sleeps() const { return sleeps_; }

 private:
  CalendarDate date_;
  std::vector<int> sleeps_;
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

std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);
bool exists(const std::string& path);

// A console and file system bound to a script and a folder: one whole session
// in process.
struct Session {
  explicit Session(std::string script, const std::string& folder)
      : input(std::move(script)), files(folder), console(input, out, clock),
        state{console, files} {}
  std::string output() const { return out.str(); }

  ScriptedInput input;
  FakeClock clock;
  FaultyFileSystem files;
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

// A quick SHA-512 crypt hash (few rounds), so tests need not pay for yescrypt.
std::string quickHash(const std::string& password);

}  // namespace quorvan::testing
