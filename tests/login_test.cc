// The title page and the login gate as whole runs, and the settings they use.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "store/folder_store.h"
#include "files/posix_file_system.h"
#include "front_screens/screens.h"
#include "settings/login_settings.h"
#include "settings/password_hash.h"
#include "settings/settings_writer.h"
#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/fault_file_system.h"
#include "support/memory_limit.h"

namespace quorvan::testing {
namespace {

// The login that runWith uses when a test passes no settings of its own. The hash goes in
// ready-made, so these runs do not go through the settings file or its parser.
const LoginSettings kSettings{"ann", quickHash("secret")};

// What is left to check once a run is over. The echoes hold one flag per line read from the
// script, true where typing was visible, so their number also tells how many reads took place.
struct RunResult {
  std::string output;
  int status;
  std::vector<int> sleeps;
  std::vector<bool> echoes;
};

// Plays the script against a fresh temporary folder until the program returns, so no run sees
// another's data. The result is built while the session and its folder still exist, and it holds
// its own values after both are gone.
RunResult runWith(const std::string& script, const LoginSettings& settings = kSettings) {
  TempFolder folder;
  Session s(script, folder.path());
  const int status = runProgram(s.state, settings);
  return {s.output(), status, s.clock.sleeps(), s.input.echoes()};
}

TEST(TitlePage, ShowsTheDateBannerAndCreditsThenAnimatesLoading) {
  // The lines in order: an empty one leaves the title page, then come the user name, the password,
  // an empty one for the wait after access is granted, and 5 to exit from the menu.
  RunResult r = runWith("\nann\nsecret\n\n5\n");
  EXPECT_EQ(r.output, kTitlePage + kLogin + kAccessed + kMenu + kExitScreen);
  EXPECT_EQ(r.status, 0);
  // Parentheses matter here: they make 25 pauses of 150 each, where braces would make a list of
  // the two numbers 25 and 150.
  EXPECT_EQ(r.sleeps, std::vector<int>(25, 150));
  // The password line, and only it, is read without echo.
  EXPECT_EQ(r.echoes, (std::vector<bool>{true, true, false, true, true}));
}

TEST(TitlePage, TheDateIsDayMonthYearZeroPadded) {
  TempFolder folder;
  Session s("", folder.path());
  // The clock must be replaced before the run, since the title page prints its date. An empty
  // script is enough: the page is written before its wait meets the end of input.
  s.clock = FakeClock({31, 12, 1999});
  runProgram(s.state, kSettings);
  EXPECT_NE(s.output().find("\t\t\t\t\t   Date:31/12/1999\n"), std::string::npos);
}

TEST(Login, ThreeFailuresEndTheRunThroughTheForcedExit) {
  // A wrong password, a wrong user name with the right password, then a
  // password of the right user typed as the user name.
  RunResult r = runWith("\nann wrong\n\nbob secret\n\nsecret\nann\n\n\n\n");
  // The count is shown after the last failure too, as 0, before the refusal screens. The three
  // empty lines that end the script answer the waits after that count, after the refusal and after
  // the forced exit.
  EXPECT_EQ(r.output, kTitlePage + kLogin + attemptsLeft(2) + kLogin + attemptsLeft(1) + kLogin +
                          attemptsLeft(0) + kNoPermission + kForcedExit);
  EXPECT_EQ(r.status, 0);
}

TEST(Login, TwoFailuresThenTheRightLoginReachTheMenu) {
  // User name and password can share a line. The empty line after each pair answers the wait that
  // follows the attempt, so the third pair is the last attempt allowed.
  RunResult r = runWith("\nann x\n\nann y\n\nann secret\n\n5\n");
  EXPECT_EQ(r.output, kTitlePage + kLogin + attemptsLeft(2) + kLogin + attemptsLeft(1) + kLogin +
                          kAccessed + kMenu + kExitScreen);
}

TEST(Login, TextTypedOnTheTitlePageIsReadByTheLogin) {
  // The wait drops the x; "ann secret" is then read without waiting.
  RunResult r = runWith("xann secret\n\n5\n");
  EXPECT_EQ(r.output, kTitlePage + kLogin + kAccessed + kMenu + kExitScreen);
  // Three lines are read in all and none is hidden: the password was already on the title page's
  // line, so its prompt has nothing to read. The other two are the wait after the login and the
  // menu choice.
  EXPECT_EQ(r.echoes, (std::vector<bool>{true, true, true}));
}

TEST(Login, EmptyLinesAtThePromptsAreNotAttempts) {
  // The first line leaves the title page. The next three are blank at the user name and two more
  // are blank at the password, one of them a tab. kLogin is expected once, so a blank line does
  // not write the prompts again.
  RunResult r = runWith("\n\n\n  \nann\n\n\t\nsecret\n\n5\n");
  EXPECT_EQ(r.output, kTitlePage + kLogin + kAccessed + kMenu + kExitScreen);
}

TEST(Login, EntriesLongerThan128BytesFailEvenWhenTheyMatch) {
  const std::string longName(129, 'u');
  const std::string longPassword(129, 'p');
  // Built directly, because parseLoginSettings refuses a user name of more than 128 bytes. What is
  // typed equals what is stored, so only the length can make the login fail.
  const LoginSettings longUser{longName, quickHash("secret")};
  const LoginSettings longPass{"ann", quickHash(longPassword)};
  EXPECT_EQ(runWith("\n" + longName + " secret\n\n5\n", longUser).output.find(kAccessed), std::string::npos);
  EXPECT_EQ(runWith("\nann " + longPassword + "\n\n5\n", longPass).output.find(kAccessed), std::string::npos);
  // The other side of the limit: 128 bytes are accepted where 129 were refused, so an off-by-one
  // in either direction shows up.
  const std::string fits(128, 'p');
  EXPECT_NE(runWith("\nann " + fits + "\n\n5\n", LoginSettings{"ann", quickHash(fits)}).output.find(kAccessed),
            std::string::npos);
}

TEST(Login, EndOfInputAtAnyPromptEndsTheRunOnAFreshLine) {
  const struct {
    const char* script;
    const char* where;
  } cases[] = {
      {"", "title page"},
      {"\n", "user name"},
      {"\nann\n", "password"},
      {"\nann secret\n", "access granted wait"},
      {"\nann bad\n", "attempts wait"},
      {"\na b\n\na b\n\na b\n\n", "no permission wait"},
      {"\na b\n\na b\n\na b\n\n\n", "forced exit wait"},
      {"\nann secret\n\n", "menu"},
  };
  for (const auto& c : cases) {
    // Each script stops just before the answer that the named prompt waits for. For example,
    // "\nann\n" answers the title page and the user name, and the input ends at the password.
    RunResult r = runWith(c.script);
    EXPECT_EQ(r.status, 0) << c.where;
    EXPECT_TRUE(r.output.ends_with("\n")) << c.where;
  }
  // The forced exit's last wait, answered, ends without an extra line feed.
  RunResult full = runWith("\na b\n\na b\n\na b\n\n\n\n");
  EXPECT_TRUE(full.output.ends_with(kForcedExit));
}

// Records what had been written when typing was hidden and shown again.
class WatchedInput final : public LineSource {
 public:
  // Keeps references only, so the script and the stream must outlive this object. Reads pass
  // straight through, which leaves the echo flags to be recorded by the wrapped input.
  WatchedInput(ScriptedInput& in, const std::ostringstream& out) : in_(in), out_(out) {}
  size_t read(char* buffer, size_t capacity) override { return in_.read(buffer, capacity); }
  void discardTypedAhead() override { in_.discardTypedAhead(); }
  void hideTyping() override {
    // The snapshot is taken before the call is passed on, so it holds exactly what was on the
    // screen when hiding was asked for. showTyping does the same.
    hiddenAt.push_back(out_.str());
    in_.hideTyping();
  }
  void showTyping() override {
    shownAt.push_back(out_.str());
    in_.showTyping();
  }
  // Entry i of both lists belongs to the same password prompt, as long as each hiding is followed
  // by one showing.
  std::vector<std::string> hiddenAt, shownAt;

 private:
  ScriptedInput& in_;
  const std::ostringstream& out_;
};

TEST(Login, TypingIsHiddenBeforeThePasswordPromptIsWrittenAndShownOnceItIsRead) {
  ScriptedInput script("\nann\nwrong\n\nann\nsecret\n\n5\n");
  FakeClock clock;
  std::ostringstream out;
  WatchedInput input(script, out);
  Console console(input, out, clock);
  TempFolder folder;
  PosixFileSystem files(folder.path());
  FolderStore store(files);
  ProgramState state{console, store};
  runProgram(state, kSettings);
  // kLogin ends with the password prompt, so cutting those 15 bytes, five tabs and "Password: ",
  // leaves the screen as it must be when typing is hidden. Hiding any later would leave a moment
  // in which typed characters could be echoed after the prompt.
  const std::string beforePrompt = kLogin.substr(0, kLogin.size() - std::string("\t\t\t\t\tPassword: ").size());
  const std::string first = kTitlePage + beforePrompt;
  const std::string second = kTitlePage + kLogin + attemptsLeft(2) + beforePrompt;
  EXPECT_EQ(input.hiddenAt, (std::vector<std::string>{first, second}));
  // Typing is shown again before anything else is written: the first entry has no attempts message
  // yet, and the second stops short of the access message.
  EXPECT_EQ(input.shownAt, (std::vector<std::string>{kTitlePage + kLogin, kTitlePage + kLogin + attemptsLeft(2) + kLogin}));
  // Only the password lines were read hidden.
  EXPECT_EQ(script.echoes(), (std::vector<bool>{true, true, false, true, true, false, true, true}));
}

TEST(LoginSettingsFile, ParsesTheTwoKeysAndRefusesAnythingElse) {
  const std::string hash = quickHash("pw");
  const struct {
    // A std::string, not a C string, because one row has a zero byte inside its text and would
    // otherwise end there.
    std::string text;
    bool ok;
    const char* why;
  } cases[] = {
      {"# Quorvan login settings\nuser = ann\npassword = " + hash + "\n", true, ""},
      {"\n  # comment\n\nuser=ann\r\n password =  " + hash + "  \n\n", true, ""},
      {"password = " + hash + "\nuser = ann", true, ""},
      {"user = ann\n", false, "no \"password\""},
      {"password = " + hash + "\n", false, "no \"user\""},
      {"user = ann\nuser = bob\npassword = " + hash + "\n", false, "given twice"},
      {"user = ann\npassword = " + hash + "\npassword = " + hash + "\n", false, "given twice"},
      {"user = ann bob\npassword = " + hash + "\n", false, "one word"},
      {"user =\npassword = " + hash + "\n", false, "user name is empty"},
      {"user = an\vn\npassword = " + hash + "\n", false, "one word"},
      {"user = an\fn\npassword = " + hash + "\n", false, "one word"},
      {"user = " + std::string(129, 'u') + "\npassword = " + hash + "\n", false, "longer than 128 bytes"},
      {"user = a" + std::string(1, '\0') + "n\npassword = " + hash + "\n", false, "zero byte"},
      {"user = ann\npassword = secret\n", false, "not a crypt hash"},
      {"user = ann\npassword =\n", false, "not a crypt hash"},
      {"user = ann\npassword = $6$saltonly\n", false, "not a crypt hash"},
      {"user = ann\npassword = $9$abc$def\n", false, "not a crypt hash"},
      {"user = ann\npassword = " + hash + "\nmode = fast\n", false, "unknown key"},
      {"user ann\npassword = " + hash + "\n", false, "key = value"},
  };
  for (const auto& c : cases) {
    Result<LoginSettings> r = parseLoginSettings(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(r->user, "ann") << c.text;
      EXPECT_EQ(r->passwordHash, hash) << c.text;
    } else {
      // A substring is enough, as the full reason may carry more, such as the line number. The
      // value may be read only in the branch above, where parsing succeeded.
      EXPECT_NE(r.status().reason().find(c.why), std::string::npos) << r.status().reason();
    }
  }
}

TEST(LoginSettingsFile, AMissingOrUnreadableFileIsAnError) {
  TempFolder folder;
  PosixFileSystem files(folder.path());
  EXPECT_EQ(loadLoginSettings(files).status().reason(), "No such file or directory");
  // The folder itself is given as the settings file, so the path exists but cannot be read as a
  // file.
  EXPECT_EQ(loadLoginSettings(files, kFolder).status().reason(), "Is a directory");
}

TEST(LoginSettingsFile, AFileOfMoreThan64KiBIsRefused) {
  TempFolder folder;
  const std::string conf = folder.file("login.conf");
  // Blank lines are no fault: only the size refuses the larger file.
  const std::string settings = formatLoginSettings(kSettings);
  PosixFileSystem files(folder.path());
  // The padding brings the file to exactly 65,536 bytes, the largest size accepted. Mode 0600
  // keeps the permission check from refusing it first.
  writeFile(conf, settings + std::string(64 * 1024 - settings.size(), '\n'), 0600);
  EXPECT_TRUE(loadLoginSettings(files).ok());
  writeFile(conf, settings + std::string(70 * 1024, '\n'), 0600);
  EXPECT_EQ(loadLoginSettings(files).status().reason(), "the file is too large");
}

TEST(LoginSettingsFile, RefusedWhenOthersMayWriteItOrItsOwnerIsNeitherTheUserNorRoot) {
  // The user is an argument of the check, so the table gives the same results whoever runs the
  // tests.
  const uid_t user = 1000;
  // Reading by others is allowed, as 0644 shows, but a write bit for the group or for others is
  // refused even when root owns the file. With 0600, owner 1001 is refused because it is neither
  // 1000 nor 0.
  const struct {
    mode_t mode;
    uid_t owner;
    bool trusted;
  } cases[] = {
      {0600, user, true}, {0644, user, true}, {0400, 0, true},     {0640, 0, true},
      {0620, user, false}, {0602, user, false}, {0666, 0, false}, {0600, 1001, false},
  };
  for (const auto& c : cases) {
    FileInfo info;
    info.mode = c.mode;
    info.owner = c.owner;
    const Status s = checkSettingsFile(info, user);
    EXPECT_EQ(s.ok(), c.trusted) << std::oct << c.mode << std::dec << " owner " << c.owner;
  }

  // The real file, as the program reads it.
  TempFolder folder;
  const std::string conf = folder.file("login.conf");
  writeFile(conf, formatLoginSettings(kSettings), 0600);
  PosixFileSystem files(folder.path());
  EXPECT_TRUE(loadLoginSettings(files).ok());
  ASSERT_EQ(chmod(conf.c_str(), 0660), 0);
  EXPECT_EQ(loadLoginSettings(files).status().reason(), "group or others may write it (chmod go-w)");
  // Back to the accepted mode, so that the owner is the only thing left to refuse below.
  ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
  // Giving a file to another user takes root's rights, so this part is skipped for ordinary users.
  if (getuid() == 0) {
    ASSERT_EQ(chown(conf.c_str(), 65534, 65534), 0);
    EXPECT_EQ(loadLoginSettings(files).status().reason(), "its owner (uid 65534) is neither you nor root");
  }
}

TEST(LoginSettingsFile, AFailedCallOfItsReadingIsAnErrorWithTheSystemsReason) {
  TempFolder folder;
  writeFile(folder.file("login.conf"), formatLoginSettings(kSettings), 0600);
  // Round n makes the nth file system call fail. Once n passes the number of calls that loading
  // makes, nothing fails, the load must succeed and the loop ends.
  for (int n = 1;; ++n) {
    FaultyFileSystem fs(folder.path());
    fs.failCall(n);
    Result<LoginSettings> loaded = loadLoginSettings(fs);
    if (!fs.failed()) {
      ASSERT_TRUE(loaded.ok()) << loaded.status().reason();
      EXPECT_EQ(loaded->user, "ann");
      EXPECT_GT(n, 2);  // an open, a stat and reads were made
      break;
    }
    EXPECT_EQ(loaded.status().reason(), "Input/output error") << "call " << n;
    // Stops the loop if the round without a failure never comes.
    ASSERT_LT(n, 20);
  }
}

TEST(LoginSettingsFile, RefusesHashesOfMethodsLibcryptCallsLegacy) {
  const std::string md5 = "$1$saltsalt$qjXMvbEw8oaL.CzflDugX/";
  const std::string sha256 = "$5$saltsalt$4DKAaVgdDtiN3BjOPIGkyRNxfd6KhSxEWa4bsC0uYj0";
  for (const std::string& hash : {md5, sha256}) {
    Result<LoginSettings> r = parseLoginSettings("user = ann\npassword = " + hash + "\n");
    ASSERT_FALSE(r.ok()) << hash;
    // The whole reason is compared, which also pins the line number: the password is on the second
    // line of the text. It differs from "not a crypt hash", so the method is what was refused.
    EXPECT_EQ(r.status().reason(), "line 2: the password hash uses a method that libcrypt calls legacy or too cheap");
  }
}

// The start-up check reads the hash's text: computing a yescrypt hash needs
// 16 MiB, more than this process may take.
TEST(PasswordHash, CheckingAHashComputesNone) {
  // Made before the limit is set, because making a yescrypt hash needs the memory that the limited
  // process cannot get.
  Result<std::string> hash = makePasswordHash("secret");
  ASSERT_TRUE(hash.ok());
  // Runs in the child process of EXPECT_EXIT, so the limit does not touch the other tests. Status
  // 4 means the limit could not be set, 1 that the hash was refused, and 0 that the check passed
  // within 4 MiB.
  auto body = [&] {
    if (!limitDataGrowth(4u << 20)) _exit(4);
    _exit(isUsableHash(*hash) ? 0 : 1);
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(LoginSettingsWriter, AFailureAtAnyCallLeavesTheOldFileOrTheNewOneAndSaysWhich) {
  const LoginSettings oldSettings{"ann", quickHash("old")};
  const LoginSettings newSettings{"bea", quickHash("new")};
  for (int n = 1;; ++n) {
    // A new folder for each round, because a round that gets past the rename replaces the old file
    // and would spoil the next one's starting point.
    TempFolder folder;
    writeFile(folder.file("login.conf"), formatLoginSettings(oldSettings));
    FaultyFileSystem fs(folder.path());
    fs.failCall(n);
    const Outcome outcome = writeLoginSettings(fs, newSettings);
    const std::string now = readFile(folder.file("login.conf"));
    // The file is compared whole, so a mix of old and new or a cut-off file fails too. The
    // outcome's own claim picks which text is expected.
    EXPECT_EQ(now, formatLoginSettings(outcome.made() ? newSettings : oldSettings)) << "call " << n;
    EXPECT_FALSE(exists(folder.file("login.conf.tmp"))) << "call " << n;
    bool renamed = false;
    for (Call call : fs.log()) renamed |= call == Call::kRename;
    // Only what comes after the rename leaves it done but not durable.
    EXPECT_EQ(outcome.kind() == Outcome::Kind::kNotDurable, fs.failed() && outcome.made()) << n;
    // The new file is in place, but a later call failed, so the caller gets both facts: made,
    // together with the system's reason.
    if (outcome.kind() == Outcome::Kind::kNotDurable) {
      EXPECT_TRUE(renamed);
      EXPECT_EQ(outcome.status().reason(), "Input/output error");
    }
    if (!fs.failed()) {
      EXPECT_TRUE(outcome.durable());
      struct stat st {};
      ASSERT_EQ(stat(folder.file("login.conf").c_str(), &st), 0);
      // The mask drops the file type bits that st_mode also holds and keeps the permissions and
      // the set-id and sticky bits.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      break;
    }
    ASSERT_LT(n, 50);
  }
}

TEST(PasswordHash, NewHashesAreSaltedYescryptAndVerify) {
  Result<std::string> a = makePasswordHash("secret");
  Result<std::string> b = makePasswordHash("secret");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(a->starts_with("$y$"));
  // The same password gives two different hashes because each gets its own salt, so equal
  // passwords cannot be spotted by comparing hashes.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(isUsableHash(*a));
  EXPECT_TRUE(passwordMatches("secret", *a));
  EXPECT_FALSE(passwordMatches("Secret", *a));
  EXPECT_FALSE(passwordMatches("", *a));
  // The length 8 takes in the zero byte and the x after "secret". A comparison that stopped at the
  // zero byte would see the right password and wrongly accept it.
  EXPECT_FALSE(passwordMatches(std::string("secret\0x", 8), *a));
}

TEST(PasswordHash, OnlyCompleteHashesOfKnownMethodsAreUsable) {
  EXPECT_TRUE(isUsableHash(quickHash("x")));
  for (const char* good :
       {"$2b$05$BxKErz4RE5gmVLetQ0zdcuzU0fwoTWrbw/ln0SPC41vrkQO7un.nC",
        "$y$j9T$AQ43zgzzDKmemX3BZldUB1$jH/UbWNDxDv18cGTwCZek2GDcknXabyWz7Y0xGLIE.A",
        "$6$FA/IgscpTay7pFS4$a3VF5e4hkk/e/4kwGGgY.f1FUKm3V2/.zh5/H6T0quRQhmB.SL7r3QVckoleK2Pb2TlzI8RgSsw9m4nHYk5qV/"})
    EXPECT_TRUE(isUsableHash(good)) << good;
  // A complete hash to spoil in one way at a time below: cut by one character, made longer by one,
  // its last character replaced, or its salt removed by keeping only what follows the last dollar
  // sign.
  const std::string sha512 = quickHash("x");
  const std::string bad[] = {
      "", "secret", "abJnggxhB/yWI", "$6$", "$6$salt", "$y$j9T$", "$zz$a$b", "*",
      sha512.substr(0, sha512.size() - 1),                       // cut short
      sha512 + "A",                                              // too long
      sha512.substr(0, sha512.size() - 1) + "!",                 // not the hash alphabet
      "$6$" + sha512.substr(sha512.rfind('$') + 1),              // no salt
      "$1$saltsalt$qjXMvbEw8oaL.CzflDugX/",                      // MD5
      "$5$saltsalt$4DKAaVgdDtiN3BjOPIGkyRNxfd6KhSxEWa4bsC0uYj0",  // SHA-256
  };
  for (const std::string& hash : bad) EXPECT_FALSE(isUsableHash(hash)) << hash;
}

}  // namespace
}  // namespace quorvan::testing
