// The installed package in a temporary prefix: programs, manual pages, and
// getting records in and out with quorvan-records.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempFolder();
    ProcessResult r = runPiped({QUORVAN_CMAKE, "--install", QUORVAN_BUILD_DIR, "--prefix", prefix_->path()},
                               prefix_->path(), "");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  static std::string bin(const char* name) { return prefix_->path() + "/bin/" + name; }
  ProcessResult records(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), bin("quorvan-records"));
    return runPiped(args, folder.path(), input);
  }
  static TempFolder* prefix_;
  TempFolder folder;
};
TempFolder* Installed::prefix_ = nullptr;

TEST_F(Installed, ProgramsAndCompressedManualPagesAreInPlaceAndLintClean) {
  struct Page {
    const char* name;
    const char* section;
    std::vector<const char*> headings;
  };
  const Page pages[] = {
      {"quorvan", "1", {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES"}},
      {"quorvan-passwd", "1", {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS", "EXAMPLES"}},
      {"quorvan-records", "1", {"NAME", "SYNOPSIS", "DESCRIPTION", "FILES", "EXIT STATUS", "EXAMPLES"}},
      {"quorvan", "5", {"NAME", "DESCRIPTION", "SEE ALSO"}},
  };
  for (const Page& p : pages) {
    const std::string id = std::string(p.name) + "(" + p.section + ")";
    if (std::string_view(p.section) == "1") {
      EXPECT_TRUE(exists(bin(p.name))) << p.name;
    }
    const std::string page =
        prefix_->path() + "/share/man/man" + p.section + "/" + p.name + "." + p.section + ".gz";
    ASSERT_TRUE(exists(page)) << page;
    ProcessResult lint = runPiped({"/usr/bin/env", "mandoc", "-Tlint", page}, folder.path(), "");
    EXPECT_EQ(lint.exitStatus, 0) << id;
    EXPECT_EQ(lint.out + lint.err, "") << id;
    ProcessResult r = runPiped({"/usr/bin/env", "MANWIDTH=80", "man", "--warnings", "-l", page}, folder.path(), "");
    EXPECT_EQ(r.exitStatus, 0) << id;
    EXPECT_EQ(r.err, "") << id;
    for (const char* heading : p.headings)
      EXPECT_NE(r.out.find(std::string("\n") + heading + "\n"), std::string::npos) << id << " " << heading;
  }
}

TEST_F(Installed, TheLicenceIsTheCopyrightFileBesideTheChangelog) {
  const std::string doc = prefix_->path() + "/share/doc/quorvan/";
  EXPECT_EQ(readFile(doc + "copyright"), readFile(QUORVAN_SOURCE_DIR "/LICENSE"));
  ProcessResult changelog = runPiped({"/usr/bin/env", "gzip", "-dc", doc + "changelog.gz"}, folder.path(), "");
  EXPECT_EQ(changelog.exitStatus, 0);
  EXPECT_EQ(changelog.out, readFile(QUORVAN_SOURCE_DIR "/ChangeLog"));
  EXPECT_TRUE(changelog.out.starts_with("quorvan (" QUORVAN_VERSION ") ")) << changelog.out;
}

TEST_F(Installed, EveryProgramFollowsTheUsualConventions) {
  for (const char* name : {"quorvan", "quorvan-passwd", "quorvan-records"}) {
    ProcessResult help = runPiped({bin(name), "--help"}, folder.path(), "");
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: ")) << name;
    ProcessResult version = runPiped({bin(name), "--version"}, folder.path(), "");
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(version.out.starts_with(std::string(name) + " " QUORVAN_VERSION "\n"
                                        "Copyright (C) 2026 The Quorvan developers\n"))
        << version.out;
  }
  ProcessResult bad = records({"frobnicate"});
  EXPECT_EQ(bad.exitStatus, 2);
  EXPECT_TRUE(bad.err.starts_with("quorvan-records: unknown command \"frobnicate\"\n")) << bad.err;
  EXPECT_EQ(records({"export", "--format", "xml"}).exitStatus, 2);
  EXPECT_EQ(records({"import"}).exitStatus, 2);
  ProcessResult missing = records({"import", "nothing.csv"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "quorvan-records: cannot read nothing.csv: No such file or directory\n");
}

// Completes a command line as bash does, with the installed completion file:
// the words split at blanks and at "=", the cursor at the end. Prints the
// candidates sorted, one a line.
constexpr std::string_view kCompletionDriver = R"(
. /usr/share/bash-completion/bash_completion
. "$1"
line=$2
COMP_LINE=$line
COMP_POINT=${#line}
COMP_WORDS=()
for word in $line; do
  while [[ $word == *=* ]]; do
    [[ -n ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
    COMP_WORDS+=("=")
    word=${word#*=}
  done
  [[ -n $word ]] && COMP_WORDS+=("$word")
done
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_quorvan_records
printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
)";

TEST_F(Installed, BashCompletesCommandsOptionsAndFieldNames) {
  const std::string completion = prefix_->path() + "/share/bash-completion/completions/quorvan-records";
  ASSERT_TRUE(exists(completion));
  writeFile(folder.file("driver.sh"), kCompletionDriver);
  writeFile(folder.file("new.csv"), "");
  ASSERT_EQ(mkdir(folder.file("backups").c_str(), 0700), 0);
  const std::string fields = "address branch class email id name phone roll";
  struct Case {
    std::string line;
    std::string candidates;  // sorted, separated by blanks
  };
  const Case cases[] = {
      {"quorvan-records ", "backup check export find import list restore stats"},
      {"quorvan-records st", "stats"},
      {"quorvan-records -", "--help --register= --version -C -h"},
      {"quorvan-records list --", "--format= --help --sort="},
      {"quorvan-records list --sort=", fields},
      {"quorvan-records list --sort ", fields},
      {"quorvan-records list --format=", "csv html json table"},
      {"quorvan-records find --", "--case-sensitive --exact --field= --format= --help"},
      {"quorvan-records find --field=ph", "phone"},
      {"quorvan-records find --field r", "roll"},
      {"quorvan-records stats --format=", "csv html json table"},
      {"quorvan-records export --format=", "csv html json"},
      {"quorvan-records export --format j", "json"},
      {"quorvan-records check --", "--help"},
      {"quorvan-records import --", "--dry-run --help --replace --separator="},
      {"quorvan-records -C . import --d", "--dry-run"},
      {"quorvan-records --register=. restore --", "--help"},
      {"quorvan-records import ", "backups driver.sh new.csv"},
      {"quorvan-records restore n", "new.csv"},
      {"quorvan-records backup ", "backups"},
      {"quorvan-records -C ", "backups"},
      {"quorvan-records --register=", "backups"},
      {"quorvan-records frobnicate --", ""},
  };
  for (const Case& c : cases) {
    ProcessResult r = runPiped({"/usr/bin/env", "bash", "driver.sh", completion, c.line}, folder.path(), "");
    EXPECT_EQ(r.exitStatus, 0) << c.line << "\n" << r.err;
    std::string got = r.out;
    for (char& ch : got)
      if (ch == '\n') ch = ' ';
    if (!got.empty()) got.pop_back();
    EXPECT_EQ(got, c.candidates) << "completing \"" << c.line << "\"";
  }
}

TEST_F(Installed, ExportsWhatTheProgramsOwnAddScreenStoredAndImportsItBackEqual) {
  ASSERT_EQ(runPiped({bin("quorvan-passwd")}, folder.path(), "ann\nsecret\nsecret\n").exitStatus, 0);
  ProcessResult run = runPiped({bin("quorvan")}, folder.path(),
                               "\nann\nsecret\n\n1\n"
                               "A1\nLee, Ann \"Annie\"\n10\nCS\n1 Main St, Flat 2\nann@x.org\n7\n555\ny\n"
                               "B2\nZoë Ørsted\n11\nÉlectrique\nGade 3\nzoe@x.dk\n8\n556\nn\n5\n");
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  ProcessResult csv = records({"export"});
  EXPECT_EQ(csv.exitStatus, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n"
            "A1,\"Lee, Ann \"\"Annie\"\"\",10,CS,\"1 Main St, Flat 2\",ann@x.org,7,555\r\n"
            "B2,Zoë Ørsted,11,Électrique,Gade 3,zoe@x.dk,8,556\r\n");
  ProcessResult json = records({"export", "--format", "json"});
  EXPECT_EQ(json.out,
            "{\"id\":\"A1\",\"fullName\":\"Lee, Ann \\\"Annie\\\"\",\"className\":\"10\",\"branch\":\"CS\","
            "\"address\":\"1 Main St, Flat 2\",\"email\":\"ann@x.org\",\"rollNo\":\"7\",\"phoneNo\":\"555\"}\n"
            "{\"id\":\"B2\",\"fullName\":\"Zoë Ørsted\",\"className\":\"11\",\"branch\":\"Électrique\","
            "\"address\":\"Gade 3\",\"email\":\"zoe@x.dk\",\"rollNo\":\"8\",\"phoneNo\":\"556\"}\n");

  // The round trip: the export imported into an empty folder.
  TempFolder other;
  writeFile(other.file("in.csv"), csv.out);
  ProcessResult imported = runPiped({bin("quorvan-records"), "import", "in.csv"}, other.path(), "");
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(imported.out, "2 records imported into data.txt\n");
  EXPECT_EQ(readFile(other.file("data.txt")), readFile(folder.file("data.txt")));
}

TEST_F(Installed, AMissingRegisterExportsTheHeaderAlone) {
  ProcessResult csv = records({"export"});
  EXPECT_EQ(csv.exitStatus, 0);
  EXPECT_EQ(csv.out, "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n");
  EXPECT_EQ(records({"export", "--format", "json"}).out, "");
  EXPECT_FALSE(exists(folder.file("data.txt")));
}

TEST_F(Installed, JsonEscapesBytesThatAreNotUtf8AndCsvKeepsThem) {
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("X\xff", "Caf\xe9", "a\tb")));
  EXPECT_EQ(records({"export", "--format", "json"}).out,
            "{\"id\":\"X\\u00ff\",\"fullName\":\"Caf\\u00e9\",\"className\":\"a\\tb\",\"branch\":\"\","
            "\"address\":\"\",\"email\":\"\",\"rollNo\":\"\",\"phoneNo\":\"\"}\n");
  EXPECT_EQ(records({"export"}).out.substr(68), "X\xff,Caf\xe9,a\tb,,,,,\r\n");
}

TEST_F(Installed, CheckTellsASoundFileFromADamagedOne) {
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Ann")) + bytesOf(makeRecord("A1", "Ann")) +
                                         bytesOf(makeRecord("B2", "Bob")));
  ProcessResult sound = records({"check"});
  EXPECT_EQ(sound.exitStatus, 0);
  EXPECT_EQ(sound.out,
            "data.txt: 3 records\n"
            "duplicate ID \"A1\" in 2 records: 1 2\n"
            "duplicate Full Name \"Ann\" in 2 records: 1 2\n"
            "data.txt is sound\n");

  std::string damaged = bytesOf(makeRecord("A1", "Ann"));
  std::string noZero = bytesOf(makeRecord("B2", "x"));
  noZero.replace(kFullNameField.offset, kFullNameField.width, std::string(kFullNameField.width, 'N'));
  std::string lineFeed = bytesOf(makeRecord("C3", "Cy", "", "", "two\nlines"));
  writeFile(folder.file("data.txt"), damaged + noZero + lineFeed + "tail");
  ProcessResult bad = records({"check"});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_EQ(bad.out,
            "data.txt: 3 records\n"
            "partial tail: 4 bytes after record 3\n"
            "record 2 (offset 200, ID \"B2\"): Full Name has no terminating zero\n"
            "record 3 (offset 400, ID \"C3\"): Address holds a line feed\n"
            "data.txt is damaged\n");
}

TEST_F(Installed, ImportValidatesEveryRowAndAppendsAllOrNone) {
  const std::string before = bytesOf(makeRecord("P1", "Pre"));
  writeFile(folder.file("data.txt"), before);
  writeFile(folder.file("bad.csv"),
            "Full Name,ID,Roll No.\r\n"
            "\"Lee, Ann\",A1,7\r\n"
            "\"Zoë\r\nØrsted\",B2,8\r\n"          // a line end inside a field
            "Cy,C 3,9\r\n"                        // a blank in the ID
            "Dee,D4\r\n"                          // a column short
            "Elisabeth Alexandra Konstantinopoulou,E5,1\r\n"  // 37 bytes for 29
            "Fay,\"F6\"x,2\r\n"                   // text after a closing quote
            "Gus,G7,\"3\r\n");                    // a quote never closed
  ProcessResult r = records({"import", "bad.csv"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "quorvan-records: bad.csv: line 3: Full Name holds a line end\n"
            "quorvan-records: bad.csv: line 5: ID holds a blank\n"
            "quorvan-records: bad.csv: line 6: 2 columns where the header has 3\n"
            "quorvan-records: bad.csv: line 7: Full Name is 37 bytes, more than its 29\n"
            "quorvan-records: bad.csv: line 8: text after a closing quote\n"
            "quorvan-records: bad.csv: line 9: a quoted field is not closed\n"
            "quorvan-records: nothing imported: 6 faults in bad.csv\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), before);

  writeFile(folder.file("good.csv"), "Full Name,ID\n\"Lee, Ann\",A1\nZoë Ørsted,B2\n");
  ProcessResult dry = records({"import", "--dry-run", "good.csv"});
  EXPECT_EQ(dry.exitStatus, 0);
  EXPECT_EQ(dry.out, "good.csv: 2 records would be imported\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), before);

  ProcessResult ok = records({"import", "good.csv"});
  EXPECT_EQ(ok.exitStatus, 0) << ok.err;
  EXPECT_EQ(readFile(folder.file("data.txt")),
            before + bytesOf(makeRecord("A1", "Lee, Ann")) + bytesOf(makeRecord("B2", "Zoë Ørsted")));
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

}  // namespace
}  // namespace quorvan::testing
