// A whole run with lines of 100 MB at the prompts, in a process whose memory
// may not grow by more than 4 MiB: every screen and the record written are
// what short lines that long would give, and the name typed as it was entered
// finds its record.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "store/folder_store.h"
#include "files/posix_file_system.h"
#include "front_screens/screens.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/generated_input.h"
#include "support/memory_limit.h"

namespace quorvan::testing {
namespace {

constexpr size_t kHuge = 100u << 20;

TEST(LongLineSession, EntriesKeepTheirCapacityAndALoginNeverMatchesCutDown) {
  auto body = [] {
    // The login is 128 bytes each, so an entry of 100 MB of the same byte
    // would match if it were cut down to fit.
    const std::string user(128, 'u');
    const std::string password(128, 'p');
    const LoginSettings settings{user, quickHash(password)};
    GeneratedInput input;
    input.text("\n").run('u', kHuge).text(" " + password + "\n\n");        // user name too long
    input.text(user + " ").run('p', kHuge).text("\n\n");                   // password too long
    input.text(user + " " + password + "\n\n");                            // the login
    input.text("1\n").run('i', kHuge).text("\n").run('n', kHuge);          // ID and Full Name
    input.text("\n10\nCS\nMain St 1\nann@x.org\n7\n555\nn\n");
    input.text("4\n").run('n', kHuge).text("\n\n\n");                      // the name as entered
    input.text("4\n" + std::string(29, 'n') + "\n\n\n5\n");                // the name as stored
    TempFolder folder;
    PosixFileSystem files(folder.path());
    FakeClock clock;
    std::ostringstream out;
    Console console(input, out, clock);
    FolderStore store(files);
  ProgramState state{console, store};
    if (!limitDataGrowth(4u << 20)) _exit(4);

    const int status = runProgram(state, settings);
    const std::string id(14, 'i');
    const std::string name(29, 'n');
    const Shown shown{id, name, "10", "CS", "Main St 1", "ann@x.org", "7", "555"};
    const std::string expected =
        kTitlePage + kLogin + attemptsLeft(2) + kLogin + attemptsLeft(1) + kLogin + kAccessed + kMenu + kClear +
        kAddForm + kAdded + kMenu + kClear + kNamePrompt + searchFound(shown) + kMenu + kClear + kNamePrompt +
        searchFound(shown) + kMenu + kExitScreen;
    const std::string screen = out.str();
    if (status != 0 || screen != expected) {
      size_t at = 0;
      while (at < screen.size() && at < expected.size() && screen[at] == expected[at]) ++at;
      std::fprintf(stderr, "screens differ at byte %zu of %zu\n", at, screen.size());
      _exit(1);
    }
    if (readFile(folder.file("data.txt")) !=
        bytesOf(makeRecord(id, name, "10", "CS", "Main St 1", "ann@x.org", "7", "555"))) {
      std::fprintf(stderr, "wrong data.txt\n");
      _exit(1);
    }
    _exit(0);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvan::testing
