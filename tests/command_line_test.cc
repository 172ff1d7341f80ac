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

const std::string kUsage =
    "Usage: quorvan\n"
    "       quorvan --help | --version\n"
    "Keeps a register of student records at the console: a title page, the\n"
    "operator's login, and a menu to add, modify, delete and search records.\n"
    "Run it in the register's folder: the records are kept in data.txt there,\n"
    "the login in login.conf (made with quorvan-passwd).\n"
    "See man quorvan, and man 5 quorvan for the files.\n";

// A folder with a login, so that a run that ignored its arguments would
// start a session: the title page and its clear screen would be on stdout.
class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProcessResult r = runPiped({QUORVAN_PASSWD_BINARY}, folder.path(), "ann\nsecret\nsecret\n");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  ProcessResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kQuorvan};
    argv.insert(argv.end(), args.begin(), args.end());
    return runPiped(argv, folder.path(), "\nann\nsecret\n\n5\n");
  }
  TempFolder folder;
};

TEST_F(CommandLine, HelpAndVersionAnswerOnStandardOutputAndEnd) {
  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out, kUsage);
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
  for (const Case& c : cases) {
    const ProcessResult r = run(c.args);
    EXPECT_EQ(r.exitStatus, 2) << c.named;
    EXPECT_EQ(r.out, "") << c.named;
    EXPECT_EQ(r.err, "quorvan: unexpected argument \"" + c.named + "\"\n" + kUsage) << c.named;
  }
}

TEST_F(CommandLine, WithoutArgumentsTheSessionRunsAsAlways) {
  const ProcessResult r = run({});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Press Enter to continue......"), std::string::npos);
  EXPECT_NE(r.out.find("You are accessed to the system!"), std::string::npos);
}

TEST_F(CommandLine, HelpNeedsNoLogin) {
  std::remove(folder.file("login.conf").c_str());
  const ProcessResult help = run({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_EQ(help.out, kUsage);
  EXPECT_EQ(run({"--version"}).exitStatus, 0);
  EXPECT_EQ(run({"--bogus"}).exitStatus, 2);
}

}  // namespace
}  // namespace quorvan::testing
