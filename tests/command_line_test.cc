// The program's own command line, through the real binary: --help and
// --version answer and end, any other argument is a usage error, and none of
// them starts a session.
#include <cstdio>

#include <gtest/gtest.h>

#include "base/version.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

const std::string kQuorvan = QUORVAN_BINARY;

// What --help must tell a user: how to call it, where the files are, and
// where to read more.
const char* const kUsageParts[] = {
    "Usage: quorvan\n       quorvan --help | --version\n",
    "register of student records",
    "data.txt",
    "login.conf",
    "quorvan-passwd",
    "man quorvan",
    "man 5 quorvan",
};

// A folder with a login, so that a run that ignored its arguments would
// start a session: the title page would be on standard output.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProcessResult r = runPiped({QUORVAN_PASSWD_BINARY}, folder.path(), "ann\nsecret\nsecret\n");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  // No input: a program that ignored its arguments would still draw the
  // title page before it met the end of the input.
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{kQuorvan};
    argv.insert(argv.end(), args.begin(), args.end());
    return runPiped(argv, folder.path(), input, {.skipPauses = true});
  }
  TempFolder folder;
};

TEST_F(CommandLine, HelpAndVersionAnswerOnStandardOutputAndEnd) {
  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with(kUsageParts[0])) << help.out;
  for (const char* part : kUsageParts) EXPECT_NE(help.out.find(part), std::string::npos) << part;
  EXPECT_EQ(help.err, "");

  const ProcessResult version = run({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out,
            "quorvan " QUORVAN_VERSION "\n"
            "Copyright (C) 2026 The Quorvan developers\n"
            "License MIT: <https://opensource.org/licenses/MIT>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_EQ(version.out, versionText("quorvan"));
  EXPECT_EQ(version.err, "");
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

TEST_F(CommandLine, AnyOtherArgumentIsAUsageErrorBeforeAnythingIsShown) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // the argument the message names
  };
  const Case cases[] = {
      {{"-h"}, "-h"},
      {{"--bogus"}, "--bogus"},
      {{"data.txt"}, "data.txt"},
      {{""}, ""},
      {{"--help", "extra"}, "extra"},
      {{"--version", "--help"}, "--help"},
      {{"--", "--help"}, "--"},
      {{"--HELP"}, "--HELP"},
  };
  const std::string usage = run({"--help"}).out;
  for (const Case& c : cases) {
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitStatus, 2) << c.named;
    EXPECT_EQ(r.out, "") << c.named;
    EXPECT_EQ(r.err, "quorvan: unexpected argument \"" + c.named + "\"\n" + usage) << c.named;
  }
}

// The one run of the suite's end-to-end tests with the title page's pauses
// left in: the program exactly as an operator starts it.
TEST_F(CommandLine, WithoutArgumentsTheSessionRunsAsAlways) {
  const ProcessResult r = run({}, "\nann\nsecret\n\n5\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Press Enter to continue......"), std::string::npos);
  EXPECT_NE(r.out.find("You are accessed to the system!"), std::string::npos);
}

TEST_F(CommandLine, HelpNeedsNoLogin) {
  std::remove(folder.file("login.conf").c_str());
  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with(kUsageParts[0])) << help.out;
  EXPECT_EQ(run({"--version"}).exitStatus, 0);
  EXPECT_EQ(run({"--bogus"}).exitStatus, 2);
}

}  // namespace
}  // namespace quorvan::testing
