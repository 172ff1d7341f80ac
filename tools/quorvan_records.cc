// quorvan-records: the register of the current folder in and out: export to
// CSV or JSON, check that the file is sound, import records from a CSV.
// Takes the same lock as quorvan, so it is safe beside a running copy.
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/read_file.h"
#include "base/version.h"
#include "register/csv_import.h"
#include "register/data_file.h"
#include "register/posix_file_system.h"
#include "register/record_text.h"
#include "register/register_check.h"

namespace {

using namespace quorvan;

// A command that was understood but failed, or a check that found damage, exits with 1; a command
// line that made no sense exits with 2, so a script can tell the two apart.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "Usage: quorvan-records export [--format csv|json]\n"
    "       quorvan-records check\n"
    "       quorvan-records import [--dry-run] FILE.csv\n"
    "       quorvan-records --help | --version\n"
    "Works on data.txt, the quorvan register of the current folder.\n"
    "  export   every whole record in file order to standard output: CSV with a\n"
    "           header row (the default), or one JSON object a line\n"
    "  check    counts the records and reports a partial tail, damaged fields and\n"
    "           repeated IDs and Full Names; exit 1 if the file is damaged\n"
    "  import   appends the records of a CSV with the export's header, all or none;\n"
    "           every row is checked first, --dry-run checks only\n";

int fail(const std::string& message) {
  std::cerr << "quorvan-records: " << message << "\n";
  return kFailure;
}

int usage(const std::string& message) {
  std::cerr << "quorvan-records: " << message << "\n" << kUsage;
  return kUsageError;
}

// Rows gather in one string that goes out each time it passes 1 MiB (1 << 20 bytes), so a large
// register is not held whole in memory. The price is that a read failure midway can leave earlier
// rows on standard output already; the exit status tells a cut export from a full one. With no
// records, CSV still gives its header and JSON gives nothing.
int exportRecords(FileSystem& fs, bool json) {
  std::string out = json ? "" : csvHeader();
  // forEachRecord needs somewhere to put this, but export does not look at it: whole records alone
  // are written, and a partial tail is left for check to report.
  uint64_t tail = 0;
  Status s = forEachRecord(
      fs,
      [&](const char* record, uint64_t) {
        out += json ? jsonLine(record) : csvRow(record);
        if (out.size() > (1 << 20)) {
          std::cout << out;
          out.clear();
        }
      },
      tail);
  if (!s.ok()) return fail("cannot read data.txt: " + s.reason());
  std::cout << out << std::flush;
  // A stream that has failed stays failed, so this one test after the flush also catches a write
  // that went wrong in an earlier block inside the callback.
  if (!std::cout) return fail("cannot write the export: " + std::string(std::strerror(errno)));
  return 0;
}

int check(FileSystem& fs) {
  Result<RegisterReport> report = checkRegister(fs);
  if (!report.ok()) return fail("cannot read data.txt: " + report.status().reason());
  if (!report->journal.empty()) std::cout << report->journal << "\n";
  std::cout << "data.txt: " << report->records << (report->records == 1 ? " record\n" : " records\n");
  // The record count doubles as the number of the last whole record: 12 records and 40 stray bytes
  // give "partial tail: 40 bytes after record 12".
  if (report->tailBytes > 0)
    std::cout << "partial tail: " << report->tailBytes << " bytes after record " << report->records << "\n";
  for (const std::string& line : report->damage) std::cout << line << "\n";
  for (const std::string& line : report->duplicates) std::cout << "duplicate " << line << "\n";
  std::cout << (report->sound() ? "data.txt is sound\n" : "data.txt is damaged\n");
  return report->sound() ? 0 : kFailure;
}

// The whole CSV is parsed before data.txt is touched, so a fault in its last row still stops the
// import with nothing appended.
int import(FileSystem& fs, const std::string& path, bool dryRun) {
  Result<std::string> text = readWholeFile(path, std::string::npos);
  if (!text.ok()) return fail("cannot read " + path + ": " + text.status().reason());
  const CsvImport parsed = parseCsvImport(*text);
  if (!parsed.errors.empty()) {
    for (const std::string& e : parsed.errors) std::cerr << "quorvan-records: " << path << ": " << e << "\n";
    return fail("nothing imported: " + std::to_string(parsed.errors.size()) + " faults in " + path);
  }
  // A dry run ends after the row checks and before the append, so it cannot foretell a failure of
  // the append itself, such as a full disk.
  if (dryRun) {
    std::cout << path << ": " << parsed.records.size() << " records would be imported\n";
    return 0;
  }
  // There are three endings: not made, made but not durable, and made and durable. The first two
  // both exit with 1, so that status alone does not mean that nothing was imported.
  const Outcome imported = appendRecordsAtomically(fs, parsed.records);
  if (!imported.made()) return fail("nothing imported: " + imported.status().reason());
  std::cout << parsed.records.size() << " records imported into data.txt";
  if (!imported.durable()) {
    // Imported all the same: running the import again would double them.
    std::cout << ", but not yet safe on disk: " << imported.status().reason() << std::endl;
    return kFailure;
  }
  std::cout << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage("no command given");
  if (args[0] == "--help") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << versionText("quorvan-records");
    return 0;
  }
  PosixFileSystem fs(".");
  if (args[0] == "export") {
    if (args.size() == 1) return exportRecords(fs, false);
    // Anything but these exact shapes, such as "--format" without a value or "--format xml", falls
    // through to the usage error.
    if (args.size() == 3 && args[1] == "--format" && (args[2] == "csv" || args[2] == "json"))
      return exportRecords(fs, args[2] == "json");
    return usage("export takes --format csv or --format json");
  }
  if (args[0] == "check") {
    if (args.size() != 1) return usage("check takes no arguments");
    return check(fs);
  }
  if (args[0] == "import") {
    // A lone "--dry-run" is taken as an option whose file was forgotten, not as a file name; a
    // file really called that can be given as "./--dry-run".
    if (args.size() == 2 && args[1] != "--dry-run") return import(fs, args[1], false);
    if (args.size() == 3 && args[1] == "--dry-run") return import(fs, args[2], true);
    return usage("import takes [--dry-run] FILE.csv");
  }
  return usage("unknown command \"" + args[0] + "\"");
}
