// The real programs, run as an operator would: through a pipe and on a
// pseudo-terminal.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;
const std::string kPasswd = QUORVAN_PASSWD_BINARY;

// A folder with a login.conf for ann / secret, written by quorvan-passwd.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult r = runPiped({kPasswd}, folder.path(), "ann\nsecret\nsecret\n");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  TempFolder folder;
};

bool sameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

TEST_F(Folder, PasswdWritesAnOwnerOnlyHashThatTheLoginAccepts) {
  const std::string conf = readFile(folder.file("login.conf"));
  EXPECT_TRUE(conf.starts_with("# Quorvan login settings\nuser = ann\npassword = $y$")) << conf;
  EXPECT_EQ(conf.find("secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(folder.file("login.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A whole session through a pipe: log in, add a record, find it, leave.
  ProcessResult r = runPiped(
      {kQuorvan}, folder.path(),
      "\nann\nsecret\n\n1\nA1\nAnn Lee\n10\nCS\nMain St 1\nann@x.org\n7\n555\nn\n4\nAnn Lee\n\n\n5\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(folder.file("data.txt")),
            bytesOf(makeRecord("A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555")));
  EXPECT_NE(r.out.find("You are accessed to the system!"), std::string::npos);
  EXPECT_NE(r.out.find("Record added successfully!!"), std::string::npos);
  EXPECT_NE(r.out.find(listed({"A1", "Ann Lee", "10", "CS", "Main St 1", "ann@x.org", "7", "555"})),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with(kMenu + kExitScreen));
}

TEST_F(Folder, EndOfInputEndsTheRunWithStatusZero) {
  ProcessResult r = runPiped({kQuorvan}, folder.path(), "\nann\nsecret\n\n1\nA1\nAnn");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.out.ends_with("Class           :  \n"));
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

TEST(Settings, WithoutLoginConfTheProgramSaysHowToCreateItAndDrawsNothing) {
  TempFolder folder;
  ProcessResult r = runPiped({kQuorvan}, folder.path(), "\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quorvan: login.conf: No such file or directory; create it with quorvan-passwd\n");

  writeFile(folder.file("login.conf"), "user = ann\npassword = secret\n");
  r = runPiped({kQuorvan}, folder.path(), "\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("not a crypt hash"), std::string::npos) << r.err;
}

TEST(Passwd, RefusesBadInputAndWritesNothing) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"ann lee\nsecret\nsecret\n", "one word"},
      {"\nsecret\nsecret\n", "user name is empty"},
      {"ann\n\n\n", "password is empty"},
      {"ann\nsecret\nsecreT\n", "differ"},
      {"ann\nsecret\n", "not repeated"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    ProcessResult r = runPiped({kPasswd}, folder.path(), c.input);
    EXPECT_EQ(r.exitStatus, 1) << c.input;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(folder.file("login.conf"))) << c.input;
  }
  TempFolder folder;
  ProcessResult help = runPiped({kPasswd, "--help"}, folder.path(), "");
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quorvan-passwd"));
  EXPECT_EQ(runPiped({kPasswd, "--bogus"}, folder.path(), "").exitStatus, 2);
}

// The program on a pseudo-terminal. Every step waits for the state the
// program or its terminal is in, so what is typed reaches the read meant.
class OnATerminal : public Folder {
 protected:
  // Takes the program through the title page to the password prompt, with
  // typing hidden.
  static void upToPassword(PtyProcess& p) {
    ASSERT_TRUE(p.waitForPrompt("Press Enter to continue......"));
    p.type("\n");
    ASSERT_TRUE(p.waitForPrompt("Username: "));
    p.type("ann\n");
    ASSERT_TRUE(p.waitForPrompt("Password: "));
    ASSERT_TRUE(p.waitForHiddenTyping());
  }
  // From the password prompt through the menu to the end of the run.
  static void logInAndLeave(PtyProcess& p) {
    p.type("secret\n");
    ASSERT_TRUE(p.waitForPrompt("Press Enter to continue..."));
    p.type("\n");
    ASSERT_TRUE(p.waitForPrompt("Choose options:[1/2/3/4/5]:"));
    p.type("5\n");
  }
};

TEST_F(OnATerminal, ThePasswordIsNotEchoedAndTheTerminalIsLeftAsItWas) {
  PtyProcess p({kQuorvan}, folder.path());
  const struct termios before = p.settings();
  upToPassword(p);
  const size_t mark = p.screen().size();
  logInAndLeave(p);
  ProcessResult r = p.wait();
  EXPECT_EQ(r.exitStatus, 0);
  // Only the line end of the password was echoed.
  const std::string afterPrompt = r.out.substr(mark);
  EXPECT_EQ(afterPrompt.find("secret"), std::string::npos) << afterPrompt;
  EXPECT_TRUE(afterPrompt.starts_with("\r\n")) << afterPrompt;
  EXPECT_NE(afterPrompt.find("You are accessed to the system!"), std::string::npos);
  EXPECT_NE(r.out.find("Brought To You By https://quorvan.example"), std::string::npos);
  EXPECT_TRUE(sameSettings(before, p.settings()));
}

TEST_F(OnATerminal, AnInterruptAtThePasswordPromptRestoresTheTerminal) {
  for (int sig : {SIGINT, SIGTERM}) {
    PtyProcess p({kQuorvan}, folder.path());
    const struct termios before = p.settings();
    upToPassword(p);
    p.signal(sig);
    ProcessResult r = p.wait();
    EXPECT_EQ(r.signal, sig);
    // Echo was off while the password was typed, and is back on once the
    // signal has ended the program.
    EXPECT_TRUE(sameSettings(before, p.settings())) << "signal " << sig;
  }
}

TEST_F(OnATerminal, StoppedAtThePasswordPromptTheTerminalIsSaneAndEchoReturnsOffOnContinue) {
  PtyProcess p({kQuorvan}, folder.path(), /*asJob=*/true);
  const struct termios before = p.settings();
  upToPassword(p);
  p.signal(SIGTSTP);
  ASSERT_TRUE(p.waitForStopped());
  EXPECT_TRUE(sameSettings(before, p.settings()));
  p.signal(SIGCONT);
  ASSERT_TRUE(p.waitForRunning());
  ASSERT_TRUE(p.waitForHiddenTyping());
  ASSERT_TRUE(p.waitForReading());
  logInAndLeave(p);
  EXPECT_EQ(p.wait().exitStatus, 0);
  EXPECT_TRUE(sameSettings(before, p.settings()));
}

}  // namespace
}  // namespace quorvan::testing
