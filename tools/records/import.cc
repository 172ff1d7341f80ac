// import: the rows of a CSV into the register, appended or replacing it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "base/unique_fd.h"
#include "options.h"
#include "spooled_input.h"
#include "text/record_text.h"
#include "changes/database_import.h"
#include "changes/register_import.h"
#include "exchange/scratch_file.h"
#include "exchange/workbook_reader.h"
#include "tool.h"
#include "unknown_outcome.h"
#include "changes/import_review.h"

namespace quorvan::records {

namespace {

constexpr int kDryRun = 1000, kReplace = 1001, kSeparator = 1002, kAcceptChanges = 1003, kAllowDuplicates = 1004;

// The file read from its start with pread, so each reading of it is a fresh
// one and none moves the descriptor's offset.
class PreadSource final : public ByteSource {
 public:
  explicit PreadSource(int fd) : fd_(fd) {}
  Result<size_t> read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset_));
      if (got >= 0) {
        offset_ += static_cast<uint64_t>(got);
        return static_cast<size_t>(got);
      }
      if (errno != EINTR) return Status::FromErrno("read", errno);
    }
  }

 private:
  int fd_;
  uint64_t offset_ = 0;
};

std::string parseSeparator(const char* value, std::optional<char>& separator) {
  const std::string v = value;
  if (v == "," || v == ";") {
    separator = v[0];
  } else if (v == "\t" || v == "tab" || v == "\\t") {
    separator = '\t';
  } else {
    return "--separator takes ',', ';' or tab, not '" + escapeControls(v, true) + "'";
  }
  return {};
}

}  // namespace

int runImport(Tool& tool, Args args) {
  ImportRequest request;
  ReviewRequest review;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args,
                                        {{"dry-run", no_argument, nullptr, kDryRun},
                                         {"replace", no_argument, nullptr, kReplace},
                                         {"separator", required_argument, nullptr, kSeparator},
                                         {"accept-changes", no_argument, nullptr, kAcceptChanges},
                                         {"allow-duplicates", no_argument, nullptr, kAllowDuplicates}},
                                        [&](int code, const char* value) -> std::string {
                                          if (code == kDryRun) request.dryRun = true;
                                          if (code == kReplace) request.replace = true;
                                          if (code == kAcceptChanges) review.acceptChanges = true;
                                          if (code == kAllowDuplicates) review.allowDuplicates = true;
                                          if (code == kSeparator) return parseSeparator(value, request.separator);
                                          return {};
                                        },
                                        operands);
  if (end) return *end;
  if (operands.size() != 1) return tool.usage("import takes one FILE (or - for standard input)");
  const std::string& path = operands[0];
  const std::string shown = path == "-" ? "standard input" : path;

  UniqueFd named;
  if (path != "-") {
    named = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!named.valid()) return tool.fail("cannot read " + path + ": " + std::strerror(errno));
  }
  // Before the lock is taken: an input that is not a regular file is copied
  // aside whole.
  bool copyFailed = false;
  Result<UniqueFd> file = spoolUnlessRegular(path == "-" ? STDIN_FILENO : named.get(), copyFailed);
  if (!file.ok() && copyFailed)
    return tool.fail("nothing imported: cannot copy " + shown + " to " + ScratchFile::folder(), file.status());
  if (!file.ok()) return tool.fail("cannot read " + shown, file.status());
  named.reset();
  // A file of the register's own (data.txt, temp.txt, journal.txt) is no input.
  if (struct stat st {}; ::fstat(file->get(), &st) == 0 && S_ISREG(st.st_mode)) {
    FileInfo input;
    input.device = st.st_dev;
    input.inode = st.st_ino;
    request.input = input;
    request.inputShown = shown;
  }
  // A spreadsheet is told from a CSV by its first bytes, a zip file's. Its
  // first sheet is read whole now, before the lock is taken, as CSV text in
  // a scratch file that is then read as the CSV would be.
  FdSource csv(file->get());
  ByteSource* source = &csv;
  std::optional<ScratchFile> sheet;
  std::optional<PreadSource> sheetSource;
  if (looksLikeWorkbook(file->get())) {
    Result<ScratchFile> read = readSheetAsCsv(file->get());
    if (!read.ok()) return tool.fail("cannot read " + shown + ": " + read.status().reason());
    sheet.emplace(std::move(*read));
    source = &sheetSource.emplace(sheet->fd());
    request.separator = ',';  // the sheet's rows as CSV
  }
  request.backup = tool.backupPlace("backups");
  request.user = tool.user;
  if (request.replace && !request.dryRun) {
    Status s = tool.makeBackupFolder();
    if (!s.ok()) return tool.fail("cannot make the backup folder", s);
  }

  // The rows are first looked at against the register: a dry run tells
  // each row's fate, and the import does it under its own lock.
  review.replace = request.replace;
  review.dryRun = request.dryRun;
  review.separator = request.separator;
  review.locked = request.dryRun;
  bool outputFailed = false;
  const ReviewLines emit = [&](std::string_view line) {
    tool.out.buffer() += line;
    tool.out.buffer() += '\n';
    Status s = tool.out.flushIfFull();
    outputFailed = !s.ok();
    return s;
  };
  const int rowsFd = sheet ? sheet->fd() : file->get();
  const CsvOpener openCsv = [&]() -> Result<std::unique_ptr<ByteSource>> {
    return std::unique_ptr<ByteSource>(std::make_unique<PreadSource>(rowsFd));
  };
  std::optional<Result<ReviewOutcome>> reviewed;
  const auto runReview = [&] {
    reviewed = reviewImport(tool.fs, openCsv, review, emit);
    if (!reviewed->ok()) return reviewed->status();
    if ((*reviewed)->faultCount > 0) return Status::Failure("import", "the CSV was refused");
    return Status::Ok();
  };
  const auto refused = [&](const std::vector<std::string>& faults, uint64_t count) {
    Status s = tool.out.flush();
    if (!s.ok()) return tool.outputFailed(s);
    for (const std::string& f : faults) std::cerr << "quorvan-records: " << shown << ": " << f << "\n";
    if (count > faults.size())
      std::cerr << "quorvan-records: " << shown << ": ... and " << count - faults.size() << " more faults\n";
    return tool.fail("nothing imported: " + std::to_string(count) + (count == 1 ? " fault in " : " faults in ") +
                     shown);
  };
  // A register in a database is read from a snapshot: a dry run's taken
  // now, an import's once the import holds the register's lock, so that no
  // change comes between what the review reads and what is written.
  std::unique_ptr<RegisterInDatabase> db;
  if (tool.database) {
    if (request.dryRun) {
      Result<RecordSource> read = tool.registerSource();
      if (!read.ok()) return tool.fail("nothing imported: " + read.status().reason());
      review.database = read->database();
    } else {
      Result<std::unique_ptr<RegisterInDatabase>> opened = RegisterInDatabase::open(*tool.database);
      if (!opened.ok()) return tool.fail("nothing imported: " + opened.status().reason());
      db = std::move(*opened);
    }
  }
  if (request.dryRun) {
    Status s = runReview();
    if (outputFailed) return tool.outputFailed(s);
    if (!reviewed->ok()) return tool.fail("nothing imported: " + s.reason());
    if ((*reviewed)->faultCount > 0) return refused((*reviewed)->faults, (*reviewed)->faultCount);
  } else if (db) {
    request.underLock = [&] {
      Result<RecordSource> read = tool.registerSource();
      if (!read.ok()) return read.status();
      review.database = read->database();
      return runReview();
    };
  } else {
    request.underLock = runReview;
  }

  ImportOutcome outcome = db ? importCsvIntoDatabase(*db, tool.fs, *source, request) : importCsv(tool.fs, *source, request);
  const Status& why = outcome.outcome.status();
  if (!request.dryRun && reviewed && reviewed->ok() && (*reviewed)->faultCount > 0)
    return refused((*reviewed)->faults, (*reviewed)->faultCount);
  if (outcome.faultCount > 0) return refused(outcome.faults, outcome.faultCount);
  if (!outcome.outcome.made()) {
    if (why.code() == EISDIR) return tool.fail("cannot read " + path + ": " + why.reason());
    // The backup stays: the one who asked may want it.
    const std::string said = notMade(why, "nothing imported", "the rows were imported");
    if (!outcome.backupName.empty())
      return tool.fail(said + "; " + std::string(kDataFile) + " was backed up to " + tool.pathOf(outcome.backupName));
    return tool.fail(said);
  }

  const std::string rows = std::to_string(outcome.rows) + (outcome.rows == 1 ? " record" : " records");
  const std::string data(kDataFile);
  if (request.dryRun) {
    std::string& out = tool.out.buffer();
    if (request.replace) {
      const ReviewOutcome& counts = **reviewed;
      out += shown + ": " + data + " would hold its " + rows + ": " + std::to_string(counts.go) + " would go, " +
             std::to_string(counts.change) + " would change, " + std::to_string(counts.stay) + " would stay, " +
             std::to_string(counts.come) + " would come\n";
    }
    else
      out += shown + ": " + rows + " would be imported\n";
    Status s = tool.out.flush();
    return s.ok() ? kSuccess : tool.outputFailed(s);
  }
  std::string report;
  if (!outcome.backupName.empty()) report += "backed up " + data + " to " + tool.pathOf(outcome.backupName) + "\n";
  report += request.replace ? data + " now holds the " + rows + " of " + shown : rows + " imported into " + data;
  // Imported all the same: running the import again would double them.
  if (!outcome.outcome.durable()) report += ", but not yet safe on disk: " + why.reason();
  report += "\n";
  return tool.reportChange(report, outcome.outcome.durable() ? kSuccess : kFailure);
}

}  // namespace quorvan::records
