// import: the rows of a CSV into the register, appended or replacing it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/unique_fd.h"
#include "options.h"
#include "workbench/record_text.h"
#include "workbench/register_import.h"
#include "workbench/xlsx_reader.h"
#include "tool.h"
#include "workbench/scratch_file.h"

namespace quorvan::records {

namespace {

constexpr int kDryRun = 1000, kReplace = 1001, kSeparator = 1002;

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

// Standard input from a pipe is first copied whole to an unnamed file of its
// own: the import holds the register's lock while it reads its rows, and a
// slow writer must not keep the program waiting meanwhile. A file given as
// standard input is read as it is.
Result<UniqueFd> spoolInput(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return UniqueFd(::dup(fd));
  Result<ScratchFile> spool = ScratchFile::open();
  if (!spool.ok()) return spool.status();
  char buf[64 * 1024];
  FdSource in(fd);
  for (;;) {
    Result<size_t> got = in.read(buf, sizeof buf);
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    Result<uint64_t> written = spool->append(std::string_view(buf, *got));
    if (!written.ok()) return written.status();
  }
  if (::lseek(spool->fd(), 0, SEEK_SET) != 0) return Status::FromErrno("spool", errno);
  return std::move(*spool).release();
}

}  // namespace

int runImport(Tool& tool, Args args) {
  ImportRequest request;
  std::vector<std::string> operands;
  std::optional<int> end = parseOptions(tool, args,
                                        {{"dry-run", no_argument, nullptr, kDryRun},
                                         {"replace", no_argument, nullptr, kReplace},
                                         {"separator", required_argument, nullptr, kSeparator}},
                                        [&](int code, const char* value) -> std::string {
                                          if (code == kDryRun) request.dryRun = true;
                                          if (code == kReplace) request.replace = true;
                                          if (code == kSeparator) return parseSeparator(value, request.separator);
                                          return {};
                                        },
                                        operands);
  if (end) return *end;
  if (operands.size() != 1) return tool.usage("import takes one FILE (or - for standard input)");
  const std::string& path = operands[0];
  const std::string shown = path == "-" ? "standard input" : path;

  UniqueFd file;
  if (path != "-") {
    file = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return tool.fail("cannot read " + path + ": " + std::strerror(errno));
  } else {
    Result<UniqueFd> spooled = spoolInput(STDIN_FILENO);
    if (!spooled.ok()) return tool.fail("cannot read standard input", spooled.status());
    file = std::move(*spooled);
  }
  // A workbook is told from a CSV by its first bytes, a zip file's.
  FdSource csv(file.get());
  ByteSource* source = &csv;
  std::unique_ptr<ByteSource> sheet;
  if (looksLikeWorkbook(file.get())) {
    Result<std::unique_ptr<ByteSource>> opened = openWorkbookSheet(file.get());
    if (!opened.ok()) return tool.fail("cannot read " + shown + ": " + opened.status().reason());
    sheet = std::move(*opened);
    source = sheet.get();
    request.separator = ',';  // the sheet's rows as CSV
  }
  request.backup = tool.backupPlace("backups");
  if (request.replace && !request.dryRun) {
    Status s = tool.makeBackupFolder();
    if (!s.ok()) return tool.fail("cannot make the backup folder", s);
  }

  bool outputFailed = false;
  ImportOutcome outcome = importCsv(tool.fs, *source, request, [&](const CsvRow& row, bool known) {
    tool.out.buffer() += "line " + std::to_string(row.line) + ": ID \"" + std::string(fieldText(row.record.id)) +
                         (known ? "\" is already in the register\n" : "\" is new\n");
    Status s = tool.out.flushIfFull();
    outputFailed = !s.ok();
    return s;
  });
  const Status& why = outcome.outcome.status();
  if (outputFailed) return tool.outputFailed(why);
  if (outcome.faultCount > 0) {
    for (const std::string& f : outcome.faults) std::cerr << "quorvan-records: " << shown << ": " << f << "\n";
    if (outcome.faultCount > outcome.faults.size())
      std::cerr << "quorvan-records: " << shown << ": ... and " << outcome.faultCount - outcome.faults.size()
                << " more faults\n";
    return tool.fail("nothing imported: " + std::to_string(outcome.faultCount) +
                     (outcome.faultCount == 1 ? " fault in " : " faults in ") + shown);
  }
  if (!outcome.outcome.made()) {
    if (why.code() == EISDIR) return tool.fail("cannot read " + path + ": " + why.reason());
    return tool.fail("nothing imported: " + why.reason());
  }

  std::string& out = tool.out.buffer();
  const std::string rows = std::to_string(outcome.rows) + (outcome.rows == 1 ? " record" : " records");
  if (request.dryRun && request.replace) {
    out += shown + ": " + std::string(kDataFile) + " would hold its " + rows + ": " + std::to_string(outcome.go) + " would go, " +
           std::to_string(outcome.stay) + " would stay, " + std::to_string(outcome.come) + " would come\n";
  } else if (request.dryRun) {
    out += shown + ": " + rows + " would be imported\n";
  } else {
    if (!outcome.backupName.empty()) out += "backed up " + std::string(kDataFile) + " to " + tool.pathOf(outcome.backupName) + "\n";
    out += request.replace ? std::string(kDataFile) + " now holds the " + rows + " of " + shown
                           : rows + " imported into " + std::string(kDataFile);
    // Imported all the same: running the import again would double them.
    if (!outcome.outcome.durable()) out += ", but not yet safe on disk: " + why.reason();
    out += "\n";
  }
  if (!outcome.outcome.durable()) {
    Status s = tool.out.flush();
    return s.ok() ? kFailure : tool.outputFailed(s);
  }
  Status s = tool.out.flush();
  return s.ok() ? kSuccess : tool.outputFailed(s);
}

}  // namespace quorvan::records
