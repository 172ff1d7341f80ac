// The installed package in a temporary prefix: programs, manual pages, and
// getting records in and out with quorvan-records.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "support/expected_screens.h"
#include "support/fakes.h"
#include "support/process.h"

namespace quorvan::testing {
namespace {

// Installs the build once into a temporary prefix and then uses the package as a person would:
// starts its programs, reads its manual pages and documents, and compares exit statuses, output
// and written files with exact expectations. The prefix is shared by the whole suite, while each
// test gets a new working folder, so a register written by one test is not seen by the next. The
// usual path is to write a data.txt or a CSV file into that folder, run a command through
// records(), and compare both streams and then the bytes on disk. Inside a test the order matters,
// as later steps build on the register that earlier commands left. Expected registers are built
// from makeRecord and bytesOf, so a comparison covers whole records and not only the text shown.
class Installed : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the suite's first test, so a single installation serves them
  // all. In the sh -c call the words after the script become "$0", "$1" and "$2": cmake, the build
  // folder and the prefix. The umask is set in that child shell only, and the test process keeps
  // its own.
  static void SetUpTestSuite() {
    prefix_ = new TempFolder();
    // At a strict umask, which the installed modes must not follow.
    ProcessResult r = runPiped({"/bin/sh", "-c", "umask 077 && exec \"$0\" --install \"$1\" --prefix \"$2\"",
                                QUORVAN_CMAKE, QUORVAN_BUILD_DIR, prefix_->path()},
                               prefix_->path(), "");
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  }
  // Clearing the pointer leaves nothing dangling if the suite is set up again in the same process,
  // as --gtest_repeat does.
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, as it reads prefix_. It builds the
  // path without looking whether the program is there.
  static std::string bin(const char* name) { return prefix_->path() + "/bin/" + name; }
  // Runs quorvan-records with the test's folder as its working folder, so a relative name in args,
  // and data.txt itself, is looked for there. The arguments go to the program without a shell, so
  // blanks, quotes and "|" in them need no escaping. The input is what the program reads on
  // standard input, empty unless given.
  ProcessResult records(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), bin("quorvan-records"));
    return runPiped(args, folder.path(), input);
  }
  static TempFolder* prefix_;
  // Not static: GoogleTest builds a new fixture object for each test, and with it a new folder.
  TempFolder folder;
};
TempFolder* Installed::prefix_ = nullptr;

// Checks each page in three ways: mandoc's lint, man's own warnings, and the headings in the
// rendered text. The tools are found through /usr/bin/env, so a machine without mandoc or man
// fails here.
TEST_F(Installed, ProgramsAndCompressedManualPagesAreInPlaceAndLintClean) {
  struct Page {
    const char* name;
    const char* section;
    // Section headings that must appear in the rendered page; further headings in the page are not
    // faults.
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
    // The comparison goes through string_view because == on two const char* would compare
    // addresses. Only section 1 pages have a program of the same name; quorvan(5) shares its name
    // with one but is not looked up here.
    if (std::string_view(p.section) == "1") {
      EXPECT_TRUE(exists(bin(p.name))) << p.name;
    }
    const std::string page =
        prefix_->path() + "/share/man/man" + p.section + "/" + p.name + "." + p.section + ".gz";
    // Ends the test, as the two tools below would have nothing to read.
    ASSERT_TRUE(exists(page)) << page;
    ProcessResult lint = runPiped({"/usr/bin/env", "mandoc", "-Tlint", page}, folder.path(), "");
    EXPECT_EQ(lint.exitStatus, 0) << id;
    // Both streams are joined, so a complaint counts whichever one it is written to.
    EXPECT_EQ(lint.out + lint.err, "") << id;
    // MANWIDTH fixes the width of the rendering, so line breaks, and warnings that depend on them,
    // do not vary with the terminal the tests run in. The -l makes man read this file and not
    // search for a page of that name.
    ProcessResult r = runPiped({"/usr/bin/env", "MANWIDTH=80", "man", "--warnings", "-l", page}, folder.path(), "");
    EXPECT_EQ(r.exitStatus, 0) << id;
    EXPECT_EQ(r.err, "") << id;
    // A heading counts only as a whole line, between two line feeds: the word FILES within a
    // sentence would not do.
    for (const char* heading : p.headings)
      EXPECT_NE(r.out.find(std::string("\n") + heading + "\n"), std::string::npos) << id << " " << heading;
  }
}

TEST_F(Installed, FoldersAndProgramsAre0755AndEveryOtherFile0644WhateverTheUmask) {
  // Installed at umask 077 into a folder that was there (and is left as it
  // was): every folder the installation made is 0755 all the same.
  const std::filesystem::path bin = prefix_->path() + "/bin";
  // Gathers the folders met, as paths relative to the prefix. The loop can only judge what is
  // there, so this set is what shows afterwards that the expected folders were made at all.
  std::set<std::string> folders;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix_->path())) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is neither a folder nor a regular file here
    // and fails the check below.
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0) << entry.path();
    const bool isFolder = S_ISDIR(st.st_mode);
    if (isFolder) folders.insert(entry.path().lexically_relative(prefix_->path()));
    EXPECT_TRUE(isFolder || S_ISREG(st.st_mode)) << entry.path();
    // The condition reads as (isFolder || in bin) ? 0755 : 0644, since || binds tighter than ?:.
    // Only files directly in bin count as programs. The iterator does not visit the prefix itself,
    // so its own mode is not judged.
    const mode_t expected = isFolder || entry.path().parent_path() == bin ? 0755 : 0644;
    // The mask 07777 keeps the set-user-ID, set-group-ID and sticky bits too, so a file carrying
    // one of them fails even when its nine permission bits are right.
    EXPECT_EQ(st.st_mode & 07777, expected) << entry.path();
  }
  for (const char* made : {"bin", "share", "share/doc/quorvan", "share/man/man1", "share/man/man5",
                           "share/bash-completion/completions"})
    EXPECT_TRUE(folders.contains(made)) << made;
}

// The long options a text names: "--name" in --help, "\-\-name" (with
// "\-" inside the name) in a page's source.
std::set<std::string> longOptions(const std::string& text, const std::string& dash) {
  // A set, so an option named many times in a text counts once and two texts compare without
  // regard to order.
  std::set<std::string> names;
  const std::string start = dash + dash;
  // Each round moves past the two dashes before it reads a name, so the search always advances,
  // even where no name follows. For example "--fields=id" gives "--fields", and the search goes on
  // from the "=".
  for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at)) {
    at += start.size();
    std::string name;
    for (;;) {
      // The cast is needed because islower is undefined for negative values, which a plain char
      // holds for bytes of multi-byte text.
      if (at < text.size() && std::islower(static_cast<unsigned char>(text[at]))) {
        name += text[at++];
      } else if (!name.empty() && text.compare(at, dash.size(), dash) == 0 && at + dash.size() < text.size() &&
                 std::islower(static_cast<unsigned char>(text[at + dash.size()]))) {
        // A dash belongs to the name only when a lower-case letter follows. With dash "\-" the
        // source "\-\-dry\-run" gives "dry", then "-", then "run": "--dry-run". In "--dry-run-"
        // the last dash is left out.
        name += '-';
        at += dash.size();
      } else {
        break;
      }
    }
    // An empty name is a bare "--", such as the end-of-options mark or a ruled line, and is no
    // option.
    if (!name.empty()) names.insert("--" + name);
  }
  return names;
}

// What the tools cannot see: a page naming an option its program no longer
// has, or missing one it has (the options as --help lists them), and an
// untagged .IP that indents more than the display it is for (the rest of a
// section then stays indented).
TEST_F(Installed, ManualPagesNameTheProgramsOptionsAndIndentOnlyTheirDisplays) {
  for (const char* name : {"quorvan", "quorvan-passwd", "quorvan-records"}) {
    // Taken from the source folder, as the installed page is compressed.
    const std::string page = readFile(std::string(QUORVAN_SOURCE_DIR "/man/") + name + ".1");
    ProcessResult help = runPiped({bin(name), "--help"}, folder.path(), "");
    ASSERT_EQ(help.exitStatus, 0) << name;
    std::set<std::string> options = longOptions(help.out, "-");
    // Every page has to name these two, whether or not the help text lists them; inserting one
    // that is already in the set changes nothing.
    options.insert("--help");
    options.insert("--version");
    // Equality catches both directions: an option only in the page and an option only in the help.
    EXPECT_EQ(longOptions(page, "\\-"), options) << name << "(1)";
  }
  for (const char* page : {"quorvan.1", "quorvan-passwd.1", "quorvan-records.1", "quorvan.5"}) {
    std::istringstream source(readFile(std::string(QUORVAN_SOURCE_DIR "/man/") + page));
    std::vector<std::string> lines;
    for (std::string line; std::getline(source, line);) lines.push_back(line);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] != ".IP") continue;
      // The index counts from 0 and the message from 1, hence i + 1. An .IP at the very end of a
      // page fails as well, having no next line.
      EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1] == ".nf") << page << ":" << i + 1 << ": .IP without a display";
      size_t end = i + 1;
      while (end < lines.size() && lines[end] != ".fi") ++end;
      // A display that ends the page has no line after it. Standing in ".SH" makes that case pass,
      // as there is no text left that could stay indented.
      const std::string next = end + 1 < lines.size() ? lines[end + 1] : ".SH";
      const bool paragraph = next.starts_with(".PP") || next.starts_with(".SH") || next.starts_with(".SS") ||
                             next.starts_with(".TP") || next.starts_with(".IP");
      EXPECT_TRUE(paragraph) << page << ":" << end + 2 << ": text after an indented display stays indented: " << next;
    }
  }
}

// After an install into a prefix, man finds the pages through PATH (man-db
// looks beside each of its folders) or through MANPATH, as the README says.
TEST_F(Installed, ManFindsThePagesThroughPathOrManpath) {
  const std::string pages = prefix_->path() + "/share/man";
  // MANPATH is removed because a value inherited from the tester's environment would take the
  // place of the search through PATH. /usr/bin and /bin stay in PATH so that env can still find
  // man itself.
  ProcessResult byPath = runPiped({"/usr/bin/env", "-u", "MANPATH", "PATH=" + prefix_->path() + "/bin:/usr/bin:/bin",
                                   "man", "-w", "quorvan"},
                                  folder.path(), "");
  EXPECT_EQ(byPath.exitStatus, 0) << byPath.err;
  EXPECT_EQ(byPath.out, pages + "/man1/quorvan.1.gz\n");
  // The trailing ":" in MANPATH makes man-db add its usual folders after this one. Section 5 is
  // asked for by number because the name alone would give the page of section 1, as the run above
  // shows.
  ProcessResult byManpath =
      runPiped({"/usr/bin/env", "MANPATH=" + pages + ":", "man", "-w", "5", "quorvan"}, folder.path(), "");
  EXPECT_EQ(byManpath.exitStatus, 0) << byManpath.err;
  EXPECT_EQ(byManpath.out, pages + "/man5/quorvan.5.gz\n");
}

// The licence's text as a Debian copyright file holds it: after the title
// and the copyright line, each line indented by a blank, a blank line as " .".
std::string licenceAsCopyrightParagraph(const std::string& licence) {
  std::string out;
  size_t start = 0;
  int line = 0;
  while (start < licence.size()) {
    size_t end = licence.find('\n', start);
    // A last line without a line feed ends where the text ends; start then becomes size + 1 and
    // the loop stops.
    if (end == std::string::npos) end = licence.size();
    const std::string text = licence.substr(start, end - start);
    if (++line > 4) out += text.empty() ? " .\n" : " " + text + "\n";
    start = end + 1;
  }
  return out;
}

TEST_F(Installed, TheCopyrightFileIsMachineReadableWithTheLicenceBesideTheChangelog) {
  const std::string doc = prefix_->path() + "/share/doc/quorvan/";
  const std::string licence = readFile(QUORVAN_SOURCE_DIR "/LICENSE");
  // Stops here if the licence begins otherwise, since the helper would then drop the wrong four
  // lines and the comparison below would mislead.
  ASSERT_TRUE(licence.starts_with("MIT License\n\nCopyright (c) 2026 The Quorvan developers\n\n")) << licence;
  // "License: MIT" stands twice on purpose: first as the short name in the paragraph on the files,
  // then as the head of a paragraph of its own that carries the text.
  EXPECT_EQ(readFile(doc + "copyright"),
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: quorvan\n"
            "\n"
            "Files: *\n"
            "Copyright: 2026 The Quorvan developers\n"
            "License: MIT\n"
            "\n"
            "License: MIT\n" +
                licenceAsCopyrightParagraph(licence));
  ProcessResult changelog = runPiped({"/usr/bin/env", "gzip", "-dc", doc + "changelog.gz"}, folder.path(), "");
  EXPECT_EQ(changelog.exitStatus, 0);
  EXPECT_EQ(changelog.out, readFile(QUORVAN_SOURCE_DIR "/ChangeLog"));
  // Ties the newest ChangeLog entry to the version the build was made with, so raising one without
  // the other fails.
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
  // Exit status 2 is for a command line that makes no sense: an unknown command, an unknown
  // format, a missing file argument. The missing file further down is a good command line that
  // could not be carried out, and gives 1.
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
// COMP_WORDS split as readline splits them, at blanks and at "=" and ":"
// (each a word of its own), but not inside quotes or after a backslash, and
// COMP_CWORD the last word, the cursor at the end. Prints the candidates
// sorted, one a line.
constexpr std::string_view kCompletionDriver = R"(
. /usr/share/bash-completion/bash_completion
. "$1"
line=$2
COMP_LINE=$line
COMP_POINT=${#line}
COMP_WORDS=()
word="" quote=""
for ((i = 0; i < ${#line}; i++)); do
  ch=${line:i:1}
  if [[ -n $quote ]]; then
    word+=$ch
    [[ $ch == "$quote" ]] && quote=""
  elif [[ $ch == \\ ]]; then
    word+=$ch${line:i+1:1}
    ((i++))
  elif [[ $ch == [\'\"] ]]; then
    word+=$ch
    quote=$ch
  elif [[ $ch == " " ]]; then
    [[ -n $word ]] && COMP_WORDS+=("$word")
    word=""
  elif [[ $ch == [=:] ]]; then
    [[ -n $word ]] && COMP_WORDS+=("$word")
    COMP_WORDS+=("$ch")
    word=""
  else
    word+=$ch
  fi
done
[[ -n $word ]] && COMP_WORDS+=("$word")
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_quorvan_records
printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
)";

// Runs the installed completion function in a real bash, through the driver above, once for each
// line to complete. The file system is part of the input: names made below come back as candidates
// wherever a file or folder is completed.
TEST_F(Installed, BashCompletesCommandsOptionsAndFieldNames) {
  const std::string completion = prefix_->path() + "/share/bash-completion/completions/quorvan-records";
  ASSERT_TRUE(exists(completion));
  // The driver lies in the folder where completion runs, so driver.sh is itself one of the names
  // offered after "import ".
  writeFile(folder.file("driver.sh"), kCompletionDriver);
  writeFile(folder.file("new.csv"), "");
  // Folders and files are made apart to tell the two kinds of completion: "backup" and "-C" offer
  // folders only, "import" and "restore" offer files too.
  ASSERT_EQ(mkdir(folder.file("backups").c_str(), 0700), 0);
  // A register's folder of its own, for -C: its names are not those here.
  ASSERT_EQ(mkdir(folder.file("my reg").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder.file("my reg/old").c_str(), 0700), 0);
  // These names exist only inside "my reg". If one is offered, completion looked in the folder
  // that -C or --register names; if new.csv is offered there, it looked in the current folder.
  writeFile(folder.file("my reg/saved.txt"), "");
  writeFile(folder.file("my reg/sheet.csv"), "");
  const std::string fields = "address branch class email id name phone roll";
  struct Case {
    std::string line;
    std::string candidates;  // sorted, separated by blanks
  };
  const Case cases[] = {
      {"quorvan-records ", "backup check delete edit export find forget history import list move restore stats undo"},
      {"quorvan-records st", "stats"},
      {"quorvan-records -", "--help --register= --version -C -h"},
      {"quorvan-records list --", "--case-sensitive --fields= --format= --help --sort= --where="},
      {"quorvan-records list --fields=", fields},
      {"quorvan-records export --fields=name,c", "name,class"},
      {"quorvan-records history --fields=change,r", "change,records"},
      {"quorvan-records -C reg history --fields o", "operation"},
      {"quorvan-records find --fields id,", "id,address id,branch id,class id,email id,id id,name id,phone id,roll"},
      {"quorvan-records export --", "--case-sensitive --fields= --format= --help --where="},
      {"quorvan-records stats --", "--case-sensitive --format= --help --where="},
      {"quorvan-records find --where ", "address= branch= class= email= id= name= phone= roll="},
      {"quorvan-records list --where=cl", "class="},
      {"quorvan-records edit --where class=", ""},
      {"quorvan-records list --sort=", fields},
      {"quorvan-records list --sort ", fields},
      {"quorvan-records list --format=", "csv html json jsonl ods table xlsx"},
      {"quorvan-records find --", "--case-sensitive --exact --field= --fields= --format= --help --sort= --where="},
      {"quorvan-records find --field=ph", "phone"},
      {"quorvan-records find --field r", "roll"},
      {"quorvan-records stats --format=", "csv html json jsonl table"},
      {"quorvan-records export --format=", "csv html json jsonl ods xlsx"},
      {"quorvan-records export --format j", "json jsonl"},
      {"quorvan-records find --format x", "xlsx"},
      {"quorvan-records check --", "--help"},
      {"quorvan-records import --", "--accept-changes --allow-duplicates --dry-run --help --replace --separator="},
      {"quorvan-records import --a", "--accept-changes --allow-duplicates"},
      {"quorvan-records import --separator=", ", \\; tab"},
      {"quorvan-records import --separator ", ", \\; tab"},
      {"quorvan-records import --separator=t", "tab"},
      {"quorvan-records -C . import --d", "--dry-run"},
      {"quorvan-records --register=. restore --", "--help"},
      {"quorvan-records de", "delete"},
      {"quorvan-records e", "edit export"},
      {"quorvan-records delete --", "--help --id= --record="},
      {"quorvan-records edit --", "--case-sensitive --dry-run --help --id= --record= --set= --where="},
      {"quorvan-records edit --record 2 --set ", "address= branch= class= email= id= name= phone= roll="},
      {"quorvan-records edit --id S1 --set=r", "roll="},
      {"quorvan-records edit --set roll=", ""},
      {"quorvan-records delete --id ", ""},
      {"quorvan-records import ", "backups driver.sh my reg new.csv"},
      {"quorvan-records restore n", "new.csv"},
      {"quorvan-records backup ", "backups my reg"},
      {"quorvan-records -C ", "backups my reg"},
      {"quorvan-records --register=", "backups my reg"},
      {"quorvan-records --register ", "backups my reg"},
      // The folder as two words, and names completed from it.
      {"quorvan-records --register my\\ reg imp", "import"},
      {"quorvan-records --register 'my reg' list --", "--case-sensitive --fields= --format= --help --sort= --where="},
      {"quorvan-records --register=my\\ reg st", "stats"},
      {"quorvan-records -C my\\ reg restore ", "old saved.txt sheet.csv"},
      {"quorvan-records -C 'my reg' import s", "saved.txt sheet.csv"},
      {"quorvan-records -C \"my reg/\" import --dry-run sh", "sheet.csv"},
      {"quorvan-records --register my\\ reg backup ", "old"},
      {"quorvan-records --register=my\\ reg restore sa", "saved.txt"},
      {"quorvan-records -C my\\ reg import /nonexistent-quorvan/", ""},
      {"quorvan-records -C my\\ reg import n", ""},
      {"quorvan-records history --", "--fields= --forget-before= --forget-older-than= --format= --help --id= --last= --name= --show= --since="},
      {"quorvan-records history --forget-o", "--forget-older-than="},
      {"quorvan-records fo", "forget"},
      {"quorvan-records forget --", "--dry-run --help --id= --name= --record="},
      {"quorvan-records forget --name ", ""},
      {"quorvan-records move --", "--help --to-database --to-folder"},
      {"quorvan-records move --to-d", "--to-database"},
      {"quorvan-records move ", ""},
      {"quorvan-records history --format=", "csv html json jsonl table"},
      {"quorvan-records undo --", "--help"},
      {"quorvan-records frobnicate --", ""},
  };
  for (const Case& c : cases) {
    ProcessResult r = runPiped({"/usr/bin/env", "bash", "driver.sh", completion, c.line}, folder.path(), "");
    EXPECT_EQ(r.exitStatus, 0) << c.line << "\n" << r.err;
    // Turns the lines into one line to compare: "edit\nexport\n" becomes "edit export " and then
    // loses its last blank. With no candidates printf still writes one line feed, which becomes a
    // blank and is removed too, leaving the expected "".
    std::string got = r.out;
    for (char& ch : got)
      if (ch == '\n') ch = ' ';
    if (!got.empty()) got.pop_back();
    EXPECT_EQ(got, c.candidates) << "completing \"" << c.line << "\"";
  }
}

TEST_F(Installed, ExportsWhatTheProgramsOwnAddScreenStoredAndImportsItBackEqual) {
  // The account has to exist first, as the next run signs in with it. The password is typed twice
  // here.
  ASSERT_EQ(runPiped({bin("quorvan-passwd")}, folder.path(), "ann\nsecret\nsecret\n").exitStatus, 0);
  // One typed session that adds two records: the fields of each follow in the order of the
  // columns, "y" leads on to the second and "n" ends the adding. The first record holds a comma
  // and quotes and the second non-ASCII letters, to try the export's quoting and its handling of
  // UTF-8.
  ProcessResult run = runPiped({bin("quorvan")}, folder.path(),
                               "\nann\nsecret\n\n1\n"
                               "A1\nLee, Ann \"Annie\"\n10\nCS\n1 Main St, Flat 2\nann@x.org\n7\n555\ny\n"
                               "B2\nZoë Ørsted\n11\nÉlectrique\nGade 3\nzoe@x.dk\n8\n556\nn\n5\n",
                               {.skipPauses = true});
  ASSERT_EQ(run.exitStatus, 0) << run.err;

  ProcessResult csv = records({"export"});
  EXPECT_EQ(csv.exitStatus, 0) << csv.err;
  // Fields with a comma or a quote are quoted and the inner quotes doubled; the rest stand bare.
  // Lines end in CR LF, the last one too.
  EXPECT_EQ(csv.out,
            "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n"
            "A1,\"Lee, Ann \"\"Annie\"\"\",10,CS,\"1 Main St, Flat 2\",ann@x.org,7,555\r\n"
            "B2,Zoë Ørsted,11,Électrique,Gade 3,zoe@x.dk,8,556\r\n");
  const std::string ann =
      "{\"id\":\"A1\",\"fullName\":\"Lee, Ann \\\"Annie\\\"\",\"className\":\"10\",\"branch\":\"CS\","
      "\"address\":\"1 Main St, Flat 2\",\"email\":\"ann@x.org\",\"rollNo\":\"7\",\"phoneNo\":\"555\"}";
  const std::string zoe =
      "{\"id\":\"B2\",\"fullName\":\"Zoë Ørsted\",\"className\":\"11\",\"branch\":\"Électrique\","
      "\"address\":\"Gade 3\",\"email\":\"zoe@x.dk\",\"rollNo\":\"8\",\"phoneNo\":\"556\"}";
  // JSON is one array of the objects; JSON lines one object a line.
  EXPECT_EQ(records({"export", "--format", "json"}).out, "[" + ann + ",\n" + zoe + "]\n");
  EXPECT_EQ(records({"export", "--format", "jsonl"}).out, ann + "\n" + zoe + "\n");

  // The round trip: the export imported into an empty folder.
  TempFolder other;
  writeFile(other.file("in.csv"), csv.out);
  ProcessResult imported = runPiped({bin("quorvan-records"), "import", "in.csv"}, other.path(), "");
  EXPECT_EQ(imported.exitStatus, 0) << imported.err;
  EXPECT_EQ(imported.out, "2 records imported into data.txt\n");
  // Compares the files byte for byte, so the import has to fill the fixed-width fields exactly as
  // the add screen did, including the bytes after each text.
  EXPECT_EQ(readFile(other.file("data.txt")), readFile(folder.file("data.txt")));
}

// Tells two cases apart: no data.txt at all is an error with status 1, while a data.txt of no
// bytes is a valid register of 0 records.
TEST_F(Installed, AFolderWithoutARegisterIsAnErrorAndAnEmptyRegisterIsEmpty) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"find", "x"}, {"stats"}, {"export"}, {"check"}, {"backup"}}) {
    ProcessResult r = records(args);
    EXPECT_EQ(r.exitStatus, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "quorvan-records: no data.txt in " + folder.path() + "\n") << args[0];
  }
  // -C names the folder as the message does.
  TempFolder elsewhere;
  ProcessResult viaC = runPiped({bin("quorvan-records"), "-C", folder.path(), "export"}, elsewhere.path(), "");
  EXPECT_EQ(viaC.err, "quorvan-records: no data.txt in " + folder.path() + "\n");
  // None of the failed commands, backup included, may leave a register or a backups folder behind.
  // Otherwise a mistyped folder would look like an empty register the next time.
  EXPECT_FALSE(exists(folder.file("data.txt")));
  EXPECT_FALSE(exists(folder.file("backups")));

  writeFile(folder.file("data.txt"), "");
  EXPECT_EQ(records({"export"}).out, "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n");
  // list shows a Record column before the fields and export does not, so an export can be imported
  // again as it is.
  EXPECT_EQ(records({"list"}).out, "Record,ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n");
  EXPECT_EQ(records({"export", "--format", "json"}).out, "[]\n");
  // JSON lines has no brackets around its objects, so an empty register gives no output at all,
  // where JSON gives "[]".
  EXPECT_EQ(records({"export", "--format", "jsonl"}).out, "");
  EXPECT_EQ(records({"stats", "--format=json"}).out, "{\"records\":0,\"classes\":{},\"branches\":{}}\n");
  ProcessResult check = records({"check"});
  EXPECT_EQ(check.exitStatus, 0);
  EXPECT_EQ(check.out, "data.txt: 0 records\ndata.txt is sound\n");
}

TEST_F(Installed, JsonEscapesBytesThatAreNotUtf8AndCsvKeepsThem) {
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("X\xff", "Caf\xe9", "a\tb")));
  EXPECT_EQ(records({"export", "--format", "jsonl"}).out,
            "{\"id\":\"X\\u00ff\",\"fullName\":\"Caf\\u00e9\",\"className\":\"a\\tb\",\"branch\":\"\","
            "\"address\":\"\",\"email\":\"\",\"rollNo\":\"\",\"phoneNo\":\"\"}\n");
  // The header line is 66 characters and its CR LF two more, so 68 skips it and leaves the
  // record's row, with the two bytes unchanged.
  EXPECT_EQ(records({"export"}).out.substr(68), "X\xff,Caf\xe9,a\tb,,,,,\r\n");
}

TEST_F(Installed, CheckTellsASoundFileFromADamagedOne) {
  // Duplicates are told as notices: the two equal records are each named, yet the file is sound
  // and the status 0.
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Ann")) + bytesOf(makeRecord("A1", "Ann")) +
                                         bytesOf(makeRecord("B2", "Bob")));
  ProcessResult sound = records({"check"});
  EXPECT_EQ(sound.exitStatus, 0);
  EXPECT_EQ(sound.out,
            "data.txt: 3 records\n"
            "duplicate ID \"A1\" in 2 records: 1 \"Ann\", 2 \"Ann\"\n"
            "duplicate Full Name \"Ann\" in 2 records: 1 2\n"
            "data.txt is sound\n");

  std::string damaged = bytesOf(makeRecord("A1", "Ann"));
  std::string noZero = bytesOf(makeRecord("B2", "x"));
  // Fills the whole width of the Full Name with letters, so no byte is left for the zero that ends
  // a text. Writing through the field's offset and width leaves the rest of the record as it was.
  noZero.replace(kFullNameField.offset, kFullNameField.width, std::string(kFullNameField.width, 'N'));
  std::string lineFeed = bytesOf(makeRecord("C3", "Cy", "", "", "two\nlines"));
  // Records are 200 bytes, so the three faulty and sound ones lie at offsets 0, 200 and 400 and
  // "tail" makes 604 bytes: 3 records and 4 bytes over.
  writeFile(folder.file("data.txt"), damaged + noZero + lineFeed + "tail");
  ProcessResult bad = records({"check"});
  EXPECT_EQ(bad.exitStatus, 1);
  // The leftover bytes are told before the records, and a file with several faults names them all
  // rather than stopping at the first.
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
  // The rows are written with three columns and the helper brings them to the register's eight.
  // "Dee,D4" has one fewer than its header and so ends at 7 where 8 are wanted.
  writeFile(folder.file("bad.csv"), withAllColumns(
            "Full Name,ID,Roll No.\r\n"
            "\"Lee, Ann\",A1,7\r\n"
            "\"Zoë\r\nØrsted\",B2,8\r\n"          // a line end inside a field
            "Cy,C 3,9\r\n"                        // a blank in the ID
            "Dee,D4\r\n"                          // a column short
            "Elisabeth Alexandra Konstantinopoulou,E5,1\r\n"  // 37 bytes for 29
            "Fay,\"F6\"x,2\r\n"                   // text after a closing quote
            "\x1b]0;pwned\x07,G7,3\r\n"             // escape sequences for the terminal
            "Gus,G7,\"3\r\n"));                   // a quote never closed
  ProcessResult r = records({"import", "bad.csv"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "quorvan-records: bad.csv: line 3, column 1: Full Name holds a line end\n"
            "quorvan-records: bad.csv: line 5, column 2: ID holds a blank\n"
            "quorvan-records: bad.csv: line 6: 7 columns where the header has 8\n"
            "quorvan-records: bad.csv: line 7, column 1: Full Name is 37 bytes, more than its 29\n"
            "quorvan-records: bad.csv: line 8, column 2: text after a closing quote\n"
            "quorvan-records: bad.csv: line 9, column 1: Full Name holds the control byte \\x1b\n"
            "quorvan-records: bad.csv: line 10, column 3: a quoted field is not closed\n"
            "quorvan-records: nothing imported: 7 faults in bad.csv\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), before);
  // The import leaves no temp.txt behind after a refusal; the same is checked below after a
  // success.
  EXPECT_FALSE(exists(folder.file("temp.txt")));

  writeFile(folder.file("good.csv"), withAllColumns("Full Name,ID\n\"Lee, Ann\",A1\nZoë Ørsted,P1\n"));
  // The dry run ends with status 1 where the real import would be refused. The fate of each row
  // goes to standard output and the faults to standard error, so the two can be read apart.
  ProcessResult dry = records({"import", "--dry-run", "good.csv"});
  EXPECT_EQ(dry.exitStatus, 1);
  EXPECT_EQ(dry.out,
            "line 2: ID \"A1\" is new\n"
            "line 3: ID \"P1\" is already in the register\n");
  EXPECT_EQ(dry.err, "quorvan-records: good.csv: line 3: ID \"P1\" is already in the register (record 1): to change "
                     "records use import --replace; to add it anyway, --allow-duplicates\n"
                     "quorvan-records: nothing imported: 1 fault in good.csv\n");
  dry = records({"import", "--dry-run", "--allow-duplicates", "good.csv"});
  EXPECT_EQ(dry.exitStatus, 0);
  EXPECT_EQ(dry.out,
            "line 2: ID \"A1\" is new\n"
            "line 3: ID \"P1\" is already in the register\n"
            "good.csv: 2 records would be imported\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), before);

  ProcessResult ok = records({"import", "--allow-duplicates", "good.csv"});
  EXPECT_EQ(ok.exitStatus, 0) << ok.err;
  EXPECT_EQ(ok.out, "2 records imported into data.txt\n");
  // The rows are added at the end in the order of the file. The earlier record of P1 stays as it
  // was, and the register now holds that ID twice.
  EXPECT_EQ(readFile(folder.file("data.txt")),
            before + bytesOf(makeRecord("A1", "Lee, Ann")) + bytesOf(makeRecord("P1", "Zoë Ørsted")));
  EXPECT_FALSE(exists(folder.file("temp.txt")));
}

TEST_F(Installed, TwoStudentsOfOneNameAreBothFoundAndListedWithTheirIds) {
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Ann Lee", "10", "CS")) +
                                         bytesOf(makeRecord("B2", "Bob Ray", "11", "EE")) +
                                         bytesOf(makeRecord("C3", "Ann Lee", "12", "ME")));
  const std::string header = "Record,ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\r\n";
  // The Record column is the place in the register, 1 and 3, not the place among the results, so
  // the number can be given to delete or edit.
  const std::string both = header + "1,A1,Ann Lee,10,CS,,,,\r\n3,C3,Ann Lee,12,ME,,,,\r\n";
  // Without options the text is looked for without regard to case; --exact with --field still
  // ignores case, and only --case-sensitive makes "ANN LEE" find nothing. Finding nothing prints
  // the header alone.
  EXPECT_EQ(records({"find", "ann lee"}).out, both);
  EXPECT_EQ(records({"find", "--field=name", "--exact", "ANN LEE"}).out, both);
  EXPECT_EQ(records({"find", "--field", "name", "--exact", "--case-sensitive", "ANN LEE"}).out, header);
  // "c" is also in the branch CS of record 1. Only C3 comes back, as --field limits the search to
  // the ID.
  EXPECT_EQ(records({"find", "--field=id", "c"}).out, header + "3,C3,Ann Lee,12,ME,,,,\r\n");
  EXPECT_EQ(records({"list", "--sort=class", "--format=csv"}).out,
            header + "1,A1,Ann Lee,10,CS,,,,\r\n2,B2,Bob Ray,11,EE,,,,\r\n3,C3,Ann Lee,12,ME,,,,\r\n");
  // The two records named Ann Lee compare equal and keep the register's order, 1 before 3.
  EXPECT_EQ(records({"list", "--sort", "name"}).out,
            header + "1,A1,Ann Lee,10,CS,,,,\r\n3,C3,Ann Lee,12,ME,,,,\r\n2,B2,Bob Ray,11,EE,,,,\r\n");
  EXPECT_EQ(records({"find", "--format=table", "Ann"}).out,
            "Record  ID  Full Name  Class  Branch  Address  Email Address  Roll No.  Phone No.\n"
            "1       A1  Ann Lee    10     CS\n"
            "3       C3  Ann Lee    12     ME\n");
  // "--" ends the options, so what follows is the text to find even if it were to begin with a
  // dash.
  EXPECT_EQ(records({"find", "--format=json", "--", "Bob"}).out,
            "[{\"record\":2,\"id\":\"B2\",\"fullName\":\"Bob Ray\",\"className\":\"11\",\"branch\":\"EE\","
            "\"address\":\"\",\"email\":\"\",\"rollNo\":\"\",\"phoneNo\":\"\"}]\n");
  EXPECT_EQ(records({"find", "--format=jsonl", "--", "Bob"}).out,
            "{\"record\":2,\"id\":\"B2\",\"fullName\":\"Bob Ray\",\"className\":\"11\",\"branch\":\"EE\","
            "\"address\":\"\",\"email\":\"\",\"rollNo\":\"\",\"phoneNo\":\"\"}\n");
  EXPECT_EQ(records({"stats"}).out, "Group,Value,Records\r\nAll,,3\r\nClass,10,1\r\nClass,11,1\r\nClass,12,1\r\n"
                                    "Branch,CS,1\r\nBranch,EE,1\r\nBranch,ME,1\r\n");
  EXPECT_EQ(records({"stats", "--format=table"}).out,
            "Records: 3\n\nClass  Records\n10     1\n11     1\n12     1\n\nBranch  Records\nCS      1\nEE      1\nME      1\n");
  // The same register reached from elsewhere, both ways of naming it.
  TempFolder elsewhere;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-C", folder.path(), "find", "ann lee"}, {"--register=" + folder.path(), "find", "ann lee"},
           {"--register", folder.path(), "find", "ann lee"}}) {
    // A copy is made because the program's path has to go in front and the loop's own vector is
    // const.
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), bin("quorvan-records"));
    EXPECT_EQ(runPiped(argv, elsewhere.path(), "").out, both) << args[0];
  }
}

// Run on a pseudo-terminal, list chooses the table by itself; through the pipes of the other tests
// its default is CSV.
TEST_F(Installed, OnATerminalTheListIsATableThatLinesUpMultiByteText) {
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Zoë Ørsted", "10")) +
                                         bytesOf(makeRecord("B2", "Bo Li", "11")));
  PtyProcess p({bin("quorvan-records"), "list"}, folder.path());
  ProcessResult r = p.wait();
  EXPECT_EQ(r.exitStatus, 0);
  // The terminal turns each line feed into CR LF.
  EXPECT_EQ(p.screen(),
            "Record  ID  Full Name   Class  Branch  Address  Email Address  Roll No.  Phone No.\r\n"
            "1       A1  Zoë Ørsted  10\r\n"
            "2       B2  Bo Li       11\r\n");
}

// The arguments after the program's name and the whole of the standard error they must give.
struct UsageCase {
  std::vector<std::string> args;
  std::string err;
};

TEST_F(Installed, UsageErrorsSayWhatIsWrongAndExitTwo) {
  const std::string more = "\nTry 'quorvan-records --help' for more information.\n";
  // Each message names the command it came from, where one was read, and the word it could not
  // take. The formats allowed differ: list takes table and export does not. The "|" reaches the
  // program as it is, since no shell is between.
  const UsageCase cases[] = {
      {{}, "quorvan-records: no command given" + more},
      {{"list", "--sort=colour"},
       "quorvan-records: list: no field 'colour': FIELD is one of id, name, class, branch, address, email, roll, phone" +
           more},
      {{"list", "--format=xml"}, "quorvan-records: list: --format takes table, csv, json, jsonl, html, xlsx, ods, not 'xml'" + more},
      {{"export", "--format", "table"}, "quorvan-records: export: --format takes csv, json, jsonl, html, xlsx, ods, not 'table'" + more},
      {{"find"}, "quorvan-records: find takes one TEXT to look for" + more},
      {{"find", "--frobnicate", "x"}, "quorvan-records: find: unknown option '--frobnicate'" + more},
      {{"find", "x", "--field"}, "quorvan-records: find: option '--field' needs a value" + more},
      {{"check", "now"}, "quorvan-records: check takes no arguments" + more},
      {{"import", "--separator=|", "x.csv"}, "quorvan-records: import: --separator takes ',', ';' or tab, not '|'" + more},
      {{"-x", "list"}, "quorvan-records: unknown option '-x'" + more},
  };
  for (const UsageCase& c : cases) {
    ProcessResult r = records(c.args);
    EXPECT_EQ(r.exitStatus, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // After a command, -h gives the program's general usage and status 0, and find and import do not
  // first ask for their missing argument.
  for (const char* command : {"list", "find", "import", "backup"}) {
    ProcessResult help = records({command, "-h"});
    EXPECT_EQ(help.exitStatus, 0) << command;
    EXPECT_TRUE(help.out.starts_with("Usage: quorvan-records [-C DIR | --register=DIR] COMMAND")) << command;
  }
}

// (The reports of a change made, import, backup and restore, say what was
// made when they fail: see the durability tests.)
TEST_F(Installed, AFailingStandardOutputIsAFailureOfEveryReport) {
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("A1", "Ann")));
  // B2 is not in the register, so the dry run of this file has no fault of its own and only the
  // failed output can make it end with 1.
  writeFile(folder.file("in.csv"), withAllColumns("ID,Full Name\nB2,Bob\n"));
  for (const char* args : {"list", "list --format=table", "find Ann", "stats", "export", "export --format=html",
                           "export --format=json", "export --format=xlsx", "export --format=ods", "list --format=xlsx", "check",
                           "import --dry-run in.csv", "--help"}) {
    // Writes to /dev/full fail as on a full disk. The arguments are pasted into the script so that
    // the shell splits them at blanks, while the program's path comes as "$0" and is kept whole.
    // Through exec the status is the program's own.
    ProcessResult r = runPiped({"/bin/sh", "-c", "exec \"$0\" " + std::string(args) + " >/dev/full",
                                bin("quorvan-records")}, folder.path(), "");
    EXPECT_EQ(r.exitStatus, 1) << args;
    EXPECT_TRUE(r.err.starts_with("quorvan-records: cannot write to standard output")) << args << ": " << r.err;
  }
}

TEST_F(Installed, CheckShowsControlBytesEscaped) {
  // The ID is a terminal sequence that clears the screen and the name ends in a bell, so text from
  // a record could act on the terminal if it were printed raw. Two equal records bring the same
  // bytes into the duplicate lines as well.
  writeFile(folder.file("data.txt"), bytesOf(makeRecord("\x1b[2J", "Ann\x07")) + bytesOf(makeRecord("\x1b[2J", "Ann\x07")));
  ProcessResult r = records({"check"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out,
            "data.txt: 2 records\n"
            "record 1: ID has the control byte \\x1b\n"
            "record 1: Full Name has the control byte \\x07\n"
            "record 2: ID has the control byte \\x1b\n"
            "record 2: Full Name has the control byte \\x07\n"
            "duplicate ID \"\\x1b[2J\" in 2 records: 1 \"Ann\\x07\", 2 \"Ann\\x07\"\n"
            "duplicate Full Name \"Ann\\x07\" in 2 records: 1 2\n"
            "data.txt is sound\n");
  // The table is meant for a terminal, so neither byte may be in it; list's default through a pipe
  // is not looked at here.
  ProcessResult table = records({"list", "--format=table"});
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(table.out.find('\x07'), std::string::npos);
}

// The backups folder's files, by name.
std::vector<std::string> backupsIn(const std::string& folder) {
  // The error_code form of the iterator gives an empty range for a folder that is not there, so
  // "no backups folder" and "an empty one" both return an empty list. The sort is needed because
  // the order of a folder's entries is unspecified.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder + "/backups", ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  // Starts zeroed, so a path that stat cannot reach gives mode 0 and fails the comparison with the
  // expected mode.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(Installed, AnExportEditedInASpreadsheetComesBackWithReplaceAndLosesNothing) {
  const std::string old = bytesOf(makeRecord("A1", "Ann Lee", "10")) + bytesOf(makeRecord("B2", "Bob Ray", "11")) +
                          bytesOf(makeRecord("C3", "Cy Dee", "12")) + bytesOf(makeRecord("D4", "Dee Fox", "12"));
  writeFile(folder.file("data.txt"), old);
  ProcessResult exported = records({"export"});
  ASSERT_EQ(exported.exitStatus, 0);
  // As a spreadsheet saves it: a byte-order mark, semicolons, one row
  // changed, one gone, one new, and blank lines at the end.
  writeFile(folder.file("edited.csv"),
            "\xEF\xBB\xBFID;Full Name;Class;Branch;Address;Email Address;Roll No.;Phone No.\r\n"
            "A1;Ann Lee;10;;;;;\r\n"
            "B2;Bob Ray;13;;;;;\r\n"
            "D4;Dee Fox;12;;;;;\r\n"
            "E5;Eve Gil;10;;;;;\r\n"
            ";;;;;;;\r\n\r\n");
  // The row of seven semicolons is refused rather than skipped, while the truly blank line after
  // it is no fault. The import is all or nothing, so the good edits wait too, and no backup is
  // made for a change that does not happen.
  ProcessResult refused = records({"import", "--replace", "edited.csv"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "quorvan-records: edited.csv: line 6: a row of only empty fields\n"
                         "quorvan-records: nothing imported: 1 fault in edited.csv\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
  EXPECT_EQ(backupsIn(folder.path()), std::vector<std::string>());

  std::string edited = readFile(folder.file("edited.csv"));
  // Nine bytes: the seven semicolons and CR LF. The other rows end in five semicolons, so the
  // search can only meet the empty row.
  edited.erase(edited.find(";;;;;;;\r\n"), 9);
  writeFile(folder.file("edited.csv"), edited);
  ProcessResult dry = records({"import", "--dry-run", "--replace", "edited.csv"});
  EXPECT_EQ(dry.exitStatus, 0) << dry.err;
  // The counts fit the file: 1 changed, 2 staying and 1 new make its 4 records. D4 moves from
  // place 4 to 3 and still counts as staying, because rows are matched by ID.
  EXPECT_EQ(dry.out,
            "line 3: record 2, ID \"B2\", \"Bob Ray\" would change: Class \"11\" -> \"13\"\n"
            "line 5: ID \"E5\", \"Eve Gil\" would come as record 4\n"
            "record 3, ID \"C3\", \"Cy Dee\" would go\n"
            "edited.csv: data.txt would hold its 4 records: 1 would go, 1 would change, 2 would stay, 1 would come\n");

  // "-" reads the CSV from standard input, and the report then says "standard input" where a
  // file's name would stand.
  ProcessResult replaced = records({"import", "--replace", "-"}, edited);
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  const std::vector<std::string> backups = backupsIn(folder.path());
  // Has to hold before backups[0] is read in the lines that follow.
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(replaced.out, "backed up data.txt to backups/" + backups[0] + "\n"
                          "data.txt now holds the 4 records of standard input\n");
  EXPECT_EQ(readFile(folder.file("backups/" + backups[0])), old);
  EXPECT_EQ(readFile(folder.file("data.txt")),
            bytesOf(makeRecord("A1", "Ann Lee", "10")) + bytesOf(makeRecord("B2", "Bob Ray", "13")) +
                bytesOf(makeRecord("D4", "Dee Fox", "12")) + bytesOf(makeRecord("E5", "Eve Gil", "10")));

  // And the plain round trip: the export imported with replace is the same file.
  writeFile(folder.file("data.txt"), old);
  writeFile(folder.file("export.csv"), exported.out);
  // The register was put back by hand just above, so this shows that an export taken from it
  // brings back the same bytes.
  ASSERT_EQ(records({"import", "--replace", "export.csv"}).exitStatus, 0);
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
}

TEST_F(Installed, ASpreadsheetsDamageIsNamedAndRefusedUntilAccepted) {
  // Each value is one a spreadsheet alters: leading zeros in 051 and the phone number, 1E5 read as
  // 100000, and the twelve digits of 123456789012 rounded to 1.23457E+11.
  const std::string old = bytesOf(makeRecord("00017", "Siobhán Ní", "1E5", "", "", "", "051", "0871234567")) +
                          bytesOf(makeRecord("S2", "Bob Ray", "10", "", "", "", "123456789012", "555"));
  writeFile(folder.file("data.txt"), old);
  // As a spreadsheet's defaults save it: numbers, and the UTF-8 read as
  // Windows-1252; the header as someone typed it.
  const std::string damaged =
      " id ,FULL NAME,class,Branch,Address,email address,Roll no.,phone no.\r\n"
      "00017,SiobhÃ¡n NÃ­,100000,,,,51,871234567\r\n"
      "S2,Bob Ray,11,,,,1.23457E+11,555\r\n";
  writeFile(folder.file("edited.csv"), damaged);
  ProcessResult dry = records({"import", "--dry-run", "--replace", "edited.csv"});
  EXPECT_EQ(dry.exitStatus, 1);
  // Bob's class going from 10 to 11 is listed as a change but is not among the five faults: an
  // ordinary edit passes, and only a value that looks like a spreadsheet's conversion of the old
  // one is refused. The header in other letter case and with blanks around "id" is taken.
  EXPECT_EQ(dry.out,
            "line 2: record 1, ID \"00017\", \"Siobhán Ní\" would change: Full Name \"Siobhán Ní\" -> "
            "\"SiobhÃ¡n NÃ­\", Class \"1E5\" -> \"100000\", Roll No. \"051\" -> \"51\", Phone No. \"0871234567\" -> "
            "\"871234567\"\n"
            "line 3: record 2, ID \"S2\", \"Bob Ray\" would change: Class \"10\" -> \"11\", Roll No. \"123456789012\" -> "
            "\"1.23457E+11\"\n");
  const std::string refusal =
      "quorvan-records: edited.csv: line 2, column \"Full Name\": \"SiobhÃ¡n NÃ­\" was \"Siobhán Ní\" (read in the wrong encoding)\n"
      "quorvan-records: edited.csv: line 2, column \"Class\": \"100000\" was \"1E5\" (turned into a number)\n"
      "quorvan-records: edited.csv: line 2, column \"Roll No.\": \"51\" was \"051\" (leading zeros lost)\n"
      "quorvan-records: edited.csv: line 2, column \"Phone No.\": \"871234567\" was \"0871234567\" (leading zeros lost)\n"
      "quorvan-records: edited.csv: line 3, column \"Roll No.\": \"1.23457E+11\" was \"123456789012\" (turned into a number)\n"
      "quorvan-records: nothing imported: 5 faults in edited.csv\n";
  EXPECT_EQ(dry.err, refusal);
  ProcessResult refused = records({"import", "--replace", "edited.csv"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, refusal);
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
  EXPECT_EQ(backupsIn(folder.path()), std::vector<std::string>());

  ProcessResult accepted = records({"import", "--replace", "--accept-changes", "edited.csv"});
  EXPECT_EQ(accepted.exitStatus, 0) << accepted.err;
  // Accepting takes the file's text as it stands and repairs nothing: the zeros stay lost and the
  // name stays garbled.
  EXPECT_EQ(readFile(folder.file("data.txt")),
            bytesOf(makeRecord("00017", "SiobhÃ¡n NÃ­", "100000", "", "", "", "51", "871234567")) +
                bytesOf(makeRecord("S2", "Bob Ray", "11", "", "", "", "1.23457E+11", "555")));

  // The same rows again, appended: refused, unless asked for.
  writeFile(folder.file("data.txt"), old);
  writeFile(folder.file("export.csv"), records({"export"}).out);
  // The values are the same as the register's, so there is no damage to tell; the rows are refused
  // for their IDs alone.
  ProcessResult twice = records({"import", "export.csv"});
  EXPECT_EQ(twice.exitStatus, 1);
  EXPECT_EQ(twice.err, "quorvan-records: export.csv: line 2: ID \"00017\" is already in the register (record 1): to "
                       "change records use import --replace; to add it anyway, --allow-duplicates\n"
                       "quorvan-records: export.csv: line 3: ID \"S2\" is already in the register (record 2): to "
                       "change records use import --replace; to add it anyway, --allow-duplicates\n"
                       "quorvan-records: nothing imported: 2 faults in export.csv\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
  ProcessResult allowed = records({"import", "--allow-duplicates", "export.csv"});
  EXPECT_EQ(allowed.exitStatus, 0) << allowed.err;
  EXPECT_EQ(allowed.out, "2 records imported into data.txt\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), old + old);

  // A header that leaves a column out, or names one the register lacks.
  writeFile(folder.file("short.csv"), "ID,Full Name,Nickname\r\nA1,Ann,Annie\r\n");
  ProcessResult header = records({"import", "short.csv"});
  EXPECT_EQ(header.exitStatus, 1);
  // Both faults of the header are told at once: the column it does not know and the six of the
  // eight it lacks. The rows are not judged without a full header.
  EXPECT_EQ(header.err,
            "quorvan-records: short.csv: line 1, column 3: unknown column \"Nickname\"; accepted columns: ID, Full Name, "
            "Class, Branch, Address, Email Address, Roll No., Phone No.\n"
            "quorvan-records: short.csv: line 1: 6 columns missing: \"Class\", \"Branch\", \"Address\", "
            "\"Email Address\", \"Roll No.\", \"Phone No.\"\n"
            "quorvan-records: nothing imported: 2 faults in short.csv\n");
}

// An export opened and saved by a spreadsheet with its defaults, then
// imported without replace: every row names its record and its damage, and
// nothing is doubled; a register doubled all the same shows in check.
TEST_F(Installed, ASpreadsheetsCsvImportedAgainDoublesNothingAndADoubledRegisterShowsInCheck) {
  const std::string old = bytesOf(makeRecord("S001", "Ann Lee", "7A", "", "", "", "051", "0871234567")) +
                          bytesOf(makeRecord("S002", "Bob Ray", "7A", "", "", "", "052", "555"));
  writeFile(folder.file("data.txt"), old);
  writeFile(folder.file("c.csv"),
            "ID,Full Name,Class,Branch,Address,Email Address,Roll No.,Phone No.\n"
            "S001,Ann Lee,7A,,,,51,871234567\n"
            "S002,Bob Ray,7A,,,,52,555\n"
            "S003,Cy Dee,7B,,,,53,556\n"
            "S003,Cy Dee,7B,,,,53,556\n");
  const std::string refusal =
      "quorvan-records: c.csv: line 2: ID \"S001\" is already in the register (record 1): to change records use "
      "import --replace; to add it anyway, --allow-duplicates\n"
      "quorvan-records: c.csv: line 2, column \"Roll No.\": \"51\" was \"051\" (leading zeros lost)\n"
      "quorvan-records: c.csv: line 2, column \"Phone No.\": \"871234567\" was \"0871234567\" (leading zeros lost)\n"
      "quorvan-records: c.csv: line 3: ID \"S002\" is already in the register (record 2): to change records use "
      "import --replace; to add it anyway, --allow-duplicates\n"
      "quorvan-records: c.csv: line 3, column \"Roll No.\": \"52\" was \"052\" (leading zeros lost)\n"
      "quorvan-records: c.csv: line 5: ID \"S003\" is also on line 4: to add it anyway, --allow-duplicates\n"
      "quorvan-records: nothing imported: 6 faults in c.csv\n";
  for (const char* dryRun : {"--dry-run", ""}) {
    std::vector<std::string> args{"import", "c.csv"};
    // Inserted after "import", as it is an option of that command. The empty string stands for the
    // real import and adds no argument.
    if (*dryRun) args.insert(args.begin() + 1, dryRun);
    ProcessResult r = records(args);
    EXPECT_EQ(r.exitStatus, 1) << dryRun;
    // Both rows of S003 are "new", because this listing compares with the register only; the
    // repeat within the file is told among the faults. The real import prints nothing when
    // refused.
    EXPECT_EQ(r.out, *dryRun ? "line 2: ID \"S001\" is already in the register\n"
                               "line 3: ID \"S002\" is already in the register\n"
                               "line 4: ID \"S003\" is new\n"
                               "line 5: ID \"S003\" is new\n"
                             : "")
        << dryRun;
    EXPECT_EQ(r.err, refusal) << dryRun;
    EXPECT_EQ(readFile(folder.file("data.txt")), old);
  }
  // Added anyway, the damage is still refused until it is taken as it is.
  ProcessResult allowed = records({"import", "--allow-duplicates", "c.csv"});
  EXPECT_EQ(allowed.exitStatus, 1);
  // --allow-duplicates removes the two faults on held IDs and the one on the repeat, leaving the 3
  // on lost zeros. Each option lifts its own kind of refusal, so both are needed below.
  EXPECT_EQ(allowed.err,
            "quorvan-records: c.csv: line 2, column \"Roll No.\": \"51\" was \"051\" (leading zeros lost)\n"
            "quorvan-records: c.csv: line 2, column \"Phone No.\": \"871234567\" was \"0871234567\" (leading zeros lost)\n"
            "quorvan-records: c.csv: line 3, column \"Roll No.\": \"52\" was \"052\" (leading zeros lost)\n"
            "quorvan-records: nothing imported: 3 faults in c.csv\n");
  ProcessResult doubled = records({"import", "--allow-duplicates", "--accept-changes", "c.csv"});
  EXPECT_EQ(doubled.exitStatus, 0) << doubled.err;
  EXPECT_EQ(doubled.out, "4 records imported into data.txt\n");

  ProcessResult check = records({"check"});
  EXPECT_EQ(check.exitStatus, 0) << check.err;
  // The 2 old records and the 4 added make 6. S001 is at 1 and 3, S002 at 2 and 4, and the two
  // rows of S003 follow at 5 and 6. A doubled register is still sound, with status 0.
  EXPECT_EQ(check.out,
            "data.txt: 6 records\n"
            "duplicate ID \"S001\" in 2 records: 1 \"Ann Lee\", 3 \"Ann Lee\"\n"
            "duplicate ID \"S002\" in 2 records: 2 \"Bob Ray\", 4 \"Bob Ray\"\n"
            "duplicate ID \"S003\" in 2 records: 5 \"Cy Dee\", 6 \"Cy Dee\"\n"
            "duplicate Full Name \"Ann Lee\" in 2 records: 1 3\n"
            "duplicate Full Name \"Bob Ray\" in 2 records: 2 4\n"
            "duplicate Full Name \"Cy Dee\" in 2 records: 5 6\n"
            "data.txt is sound\n");
}

TEST_F(Installed, OneOfTwoStudentsOfOneNameIsDeletedOrEditedByItsNumberOrId) {
  const std::string old = bytesOf(makeRecord("S001", "Ann Lee", "10")) + bytesOf(makeRecord("S002", "Bob Ray")) +
                          bytesOf(makeRecord("S002", "Ann Lee", "12")) + bytesOf(makeRecord("S004", "Cy Dee"));
  writeFile(folder.file("data.txt"), old);
  // An ID held by two records does not say which one is meant. The command names both numbers and
  // deletes neither, so that the caller can choose one with --record.
  ProcessResult twice = records({"delete", "--id", "S002"});
  EXPECT_EQ(twice.exitStatus, 1);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err, "quorvan-records: ID \"S002\" is held by 2 records: 2 3 (name one with --record)\n"
                       "quorvan-records: nothing deleted\n");
  // Every wrong choice is told in one run, the number beyond the end and the unknown ID alike.
  ProcessResult missing = records({"delete", "--record", "9", "--id", "S9"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "quorvan-records: no record 9: data.txt holds 4 records\n"
                         "quorvan-records: no record has ID \"S9\"\n"
                         "quorvan-records: nothing deleted\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
  EXPECT_EQ(backupsIn(folder.path()), std::vector<std::string>());

  // No backup: the history's entry holds the records deleted.
  ProcessResult deleted = records({"delete", "--record", "3", "--id", "S004"});
  EXPECT_EQ(deleted.exitStatus, 0) << deleted.err;
  EXPECT_EQ(backupsIn(folder.path()), std::vector<std::string>());
  // Both choices are settled against the register as it was before the command: S004 is told as
  // record 4 although record 3 goes with it.
  EXPECT_EQ(deleted.out, "deleted record 3: S002 \"Ann Lee\"\n"
                         "deleted record 4: S004 \"Cy Dee\"\n");
  EXPECT_EQ(readFile(folder.file("data.txt")),
            bytesOf(makeRecord("S001", "Ann Lee", "10")) + bytesOf(makeRecord("S002", "Bob Ray")));

  // S002 is held by one record again, so --id can now name it. Both spellings of the option are
  // used; in "--set=name=Bob Roy" the first "=" belongs to the option and the next one parts the
  // field from its value.
  ProcessResult edited = records({"edit", "--id", "S002", "--set", "roll=07", "--set=name=Bob Roy"});
  EXPECT_EQ(edited.exitStatus, 0) << edited.err;
  EXPECT_EQ(edited.out,
            "record 2 before:\n"
            "  ID             S002\n"
            "  Full Name      Bob Ray\n"
            "  Class\n  Branch\n  Address\n  Email Address\n  Roll No.\n  Phone No.\n"
            "record 2 after:\n"
            "  ID             S002\n"
            "  Full Name      Bob Roy\n"
            "  Class\n  Branch\n  Address\n  Email Address\n"
            "  Roll No.       07\n"
            "  Phone No.\n");
  const std::string now = bytesOf(makeRecord("S001", "Ann Lee", "10")) +
                          bytesOf(makeRecord("S002", "Bob Roy", "", "", "", "", "07"));
  EXPECT_EQ(readFile(folder.file("data.txt")), now);
  EXPECT_FALSE(exists(folder.file("temp.txt")));

  // Status 1 is for a value or record the register cannot take, status 2 for a command line that
  // is wrong in itself. "0123456789" is 10 bytes where a Class holds 9. Record 3 is gone since the
  // deletion above, while record 0 can never exist and so is a wrong command line.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } refused[] = {
      {{"edit", "--record", "1", "--set", "name= Ann"}, 1,
       "quorvan-records: nothing changed: a Full Name with a leading or trailing blank\n"},
      {{"edit", "--record", "1", "--set", "roll=0 7"}, 1, "quorvan-records: nothing changed: Roll No. holds a blank\n"},
      {{"edit", "--record", "1", "--set", "class=0123456789"}, 1,
       "quorvan-records: nothing changed: Class \"0123456789\" is 10 bytes, more than its 9\n"},
      {{"edit", "--record", "3", "--set", "roll=1"}, 1,
       "quorvan-records: no record 3: data.txt holds 2 records\nquorvan-records: nothing changed\n"},
      {{"edit", "--record", "1", "--set", "nick=A"}, 2,
       "quorvan-records: edit: --set takes FIELD=VALUE, FIELD one of id, name, class, branch, address, email, roll, "
       "phone; not 'nick=A'\nTry 'quorvan-records --help' for more information.\n"},
      {{"edit", "--record", "1", "--id", "S001", "--set", "roll=1"}, 2,
       "quorvan-records: edit: name one record with --record N or --id ID\n"
       "Try 'quorvan-records --help' for more information.\n"},
      {{"delete", "--record", "0"}, 2,
       "quorvan-records: delete: --record takes a record number (1 for the first), not '0'\n"
       "Try 'quorvan-records --help' for more information.\n"},
      {{"delete"}, 2,
       "quorvan-records: delete: name the records with --record N or --id ID\n"
       "Try 'quorvan-records --help' for more information.\n"},
  };
  for (const auto& c : refused) {
    ProcessResult r = records(c.args);
    EXPECT_EQ(r.exitStatus, c.status) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // Looked at once after all the refused commands: a single one that wrote something would show
  // here.
  EXPECT_EQ(readFile(folder.file("data.txt")), now);

  // A name the screens could not type back is a notice of check, not damage.
  // (Written by hand: the history, which would not know it, goes first.)
  std::remove(folder.file("history.txt").c_str());
  writeFile(folder.file("data.txt"), now + bytesOf(makeRecord("S003", "Dee Fox ")));
  ProcessResult check = records({"check"});
  EXPECT_EQ(check.exitStatus, 0);
  // The trailing blank in "Dee Fox " is told, but the file counts as sound and the status is 0.
  EXPECT_EQ(check.out, "data.txt: 3 records\n"
                       "record 3: Full Name has a leading or trailing blank\n"
                       "data.txt is sound\n");
}

// A backup or restore that fails names the path it tried: under -C, the one
// inside the register's folder, as the caller can find it.
TEST_F(Installed, BackupAndRestoreFailuresNameThePathTried) {
  const std::string old = bytesOf(makeRecord("A1", "Ann Lee"));
  ASSERT_EQ(mkdir(folder.file("reg").c_str(), 0700), 0);
  // A folder, a file of 2 bytes that is no whole record, and an empty plain file: each is the
  // wrong kind of thing for one of the cases, a folder to restore from, a damaged file to restore,
  // a file to back up into.
  ASSERT_EQ(mkdir(folder.file("reg/dir").c_str(), 0700), 0);
  writeFile(folder.file("reg/data.txt"), old);
  writeFile(folder.file("reg/damaged.txt"), "xx");
  writeFile(folder.file("reg/plain"), "");
  struct Case {
    std::string where;  // the folder it runs in, under the test's
    std::vector<std::string> args;
    std::string err;
  };
  // A relative path is taken from the register's folder and shown with that folder in front: "bk"
  // under -C reg is "reg/bk", and "reg/" does not double the slash. An absolute path is shown as
  // given, and without -C nothing is put in front.
  const Case cases[] = {
      {"", {"-C", "reg", "backup", "/nonexistent-quorvan/bk"},
       "no backup made: /nonexistent-quorvan/bk: No such file or directory"},
      {"", {"-C", "reg", "backup", "bk"}, "no backup made: reg/bk: No such file or directory"},
      {"", {"--register=reg/", "backup", "bk"}, "no backup made: reg/bk: No such file or directory"},
      {"", {"-C", "reg", "backup", "plain"}, "no backup made: reg/plain: Not a directory"},
      {"reg", {"backup", "bk"}, "no backup made: bk: No such file or directory"},
      {"", {"-C", "reg", "restore", "missing.txt"}, "nothing restored: reg/missing.txt: No such file or directory"},
      {"", {"-C", "reg", "restore", "/nonexistent-quorvan/x.txt"},
       "nothing restored: /nonexistent-quorvan/x.txt: No such file or directory"},
      {"", {"-C", "reg", "restore", "dir"}, "nothing restored: reg/dir: Is a directory"},
      {"", {"-C", "reg", "restore", "damaged.txt"},
       "nothing restored: reg/damaged.txt is damaged (see quorvan-records check)"},
      {"reg", {"restore", "missing.txt"}, "nothing restored: missing.txt: No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), bin("quorvan-records"));
    // An empty "where" means the test's own folder, from which the register is reached as "reg";
    // otherwise the program runs inside the register's folder.
    ProcessResult r = runPiped(args, c.where.empty() ? folder.path() : folder.file(c.where), "");
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    EXPECT_EQ(r.err, "quorvan-records: " + c.err + "\n");
    EXPECT_EQ(r.out, "") << c.err;
    // Checked after each case, so a failed restore that had already touched the register would be
    // caught with the case that did it.
    EXPECT_EQ(readFile(folder.file("reg/data.txt")), old) << c.err;
  }
}

TEST_F(Installed, BackupAndRestore) {
  const std::string old = bytesOf(makeRecord("A1", "Ann Lee")) + bytesOf(makeRecord("B2", "Bob Ray"));
  writeFile(folder.file("data.txt"), old);
  ProcessResult b = records({"backup"});
  EXPECT_EQ(b.exitStatus, 0) << b.err;
  std::vector<std::string> names = backupsIn(folder.path());
  ASSERT_EQ(names.size(), 1u);
  // "data-" and ".txt" take 9 of the 24 characters, which leaves 15 for the part between them.
  EXPECT_TRUE(names[0].starts_with("data-") && names[0].ends_with(".txt") && names[0].size() == 24) << names[0];
  EXPECT_EQ(b.out, "backups/" + names[0] + "\n");
  // The folder is 0700 and the copy 0600, so other users of the machine can read neither the
  // students' records nor the names of the backups.
  EXPECT_EQ(modeOf(folder.file("backups")), 0700u);
  EXPECT_EQ(modeOf(folder.file("backups/" + names[0])), 0600u);
  EXPECT_EQ(readFile(folder.file("backups/" + names[0])), old);

  // A second backup in the same second gets a name of its own.
  TempFolder other;
  ProcessResult b2 = records({"backup", other.path()});
  EXPECT_EQ(b2.exitStatus, 0) << b2.err;
  EXPECT_TRUE(b2.out.starts_with(other.path() + "/data-")) << b2.out;

  writeFile(folder.file("data.txt"), bytesOf(makeRecord("C3", "Cy Dee")));
  // One byte past two whole records is enough to make a file damaged. The refusal comes before the
  // register is touched, as the next comparison shows.
  writeFile(folder.file("damaged.txt"), old + "x");
  ProcessResult refused = records({"restore", "damaged.txt"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "quorvan-records: nothing restored: damaged.txt is damaged (see quorvan-records check)\n");
  EXPECT_EQ(readFile(folder.file("data.txt")), bytesOf(makeRecord("C3", "Cy Dee")));

  ProcessResult r = records({"restore", "backups/" + names[0]});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(readFile(folder.file("data.txt")), old);
  std::vector<std::string> after = backupsIn(folder.path());
  // The restore first saves the register it is about to replace, so the folder holds the first
  // backup and this new one. A restore of the wrong file can thus itself be put right.
  ASSERT_EQ(after.size(), 2u);
  // Picks the new name by leaving out the known one, so the test does not depend on how the two
  // names sort.
  const std::string made = after[0] == names[0] ? after[1] : after[0];
  EXPECT_EQ(r.out, "backed up data.txt to backups/" + made + "\nrestored data.txt from backups/" + names[0] + "\n");
  EXPECT_EQ(readFile(folder.file("backups/" + made)), bytesOf(makeRecord("C3", "Cy Dee")));
}

}  // namespace
}  // namespace quorvan::testing
