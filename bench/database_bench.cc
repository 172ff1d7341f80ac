// The register in PostgreSQL, measured from outside beside psql on the same
// server and the same rows: a throwaway server (tests/support), a register of
// 1,000,000 records put into its tables with COPY, then
//
//   search by name   the program's search    psql's SELECT by full_name (index)
//   add              the program's add form  psql's INSERT with its history row
//   modify           the program's modify    psql's UPDATE with its history row
//   export           quorvan-records export  psql's \copy (SELECT ...) TO STDOUT CSV
//
// psql is timed as a whole process (it connects, runs the statement, ends),
// best of several runs, and also per statement, as the difference between
// psqls of many statements and psqls of none. The program's operations are
// timed per operation the same way, in sessions on a pipe with its pauses
// skipped (the title page, the login and the first connection are the same
// in both sessions and drop out); the export is a whole process on both
// sides.
//
// The program runs on the register's folder with its database.conf, as an
// office's would, and then on a folder of the same records in data.txt, for
// the two stores side by side. A failing side is reported, never timed.
//
// Usage: quorvan_database_bench PATH-TO-QUORVAN PATH-TO-QUORVAN-RECORDS [RECORDS [OPERATIONS]]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database/connection.h"
#include "files/posix_file_system.h"
#include "register/fields.h"
#include "register_maker.h"
#include "settings/login_settings.h"
#include "settings/password_hash.h"
#include "settings/settings_writer.h"
#include "store/record_columns.h"
#include "store/record_rows.h"
#include "support/postgres_server.h"
#include "support/process.h"

namespace {

using namespace quorvan;

constexpr const char* kSchema = "north";
const std::string kLogin = "\nbench\nbench\n\n";

struct Run {
  double seconds = 0;
  int status = -1;
  std::string out, err;
};

Run timed(const std::vector<std::string>& argv, const std::string& folder, const std::string& input,
          bool keepOutput, bool skipPauses = false) {
  testing::RunOptions options{.skipPauses = skipPauses};
  if (!keepOutput) options.outputFile = "/dev/null";
  const auto start = std::chrono::steady_clock::now();
  testing::ProcessResult r = testing::runPiped(argv, folder, input, options);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = r.exitStatus;
  run.out = std::move(r.out);
  run.err = std::move(r.err);
  return run;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The first line of `text` that holds `what`, for a failure's message.
std::string lineWith(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  if (at == std::string::npos) return {};
  const size_t start = text.find_last_of('\n', at);
  const size_t end = text.find_first_of("\r\n", at);
  std::string line = text.substr(start == std::string::npos ? 0 : start + 1,
                                 end == std::string::npos ? std::string::npos : end - (start == std::string::npos ? 0 : start + 1));
  while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.erase(0, 1);
  return line;
}

// psql's processes are the best of this many.
constexpr int kProcesses = 10;
// A run holds at most this many operations.
constexpr int kMostItems = 5000;

// The time one item adds to a run: runs of `count` items against runs of
// none, each the best of three. `count` is raised until the items take a
// second of the run or more (at most kMostItems), so that what a run costs
// whatever it holds, and that cost's noise, fall out; that cost goes to
// `none` when asked for. Nothing when a run failed.
std::optional<double> perItem(const std::function<std::optional<double>(int)>& runOf, int count,
                              double* none = nullptr) {
  const auto best = [&](int n) -> std::optional<double> {
    std::optional<double> fastest;
    for (int i = 0; i < 3; ++i) {
      const std::optional<double> t = runOf(n);
      if (!t) return std::nullopt;
      if (!fastest || *t < *fastest) fastest = t;
    }
    return fastest;
  };
  const std::optional<double> empty = best(0);
  if (!empty) return std::nullopt;
  if (none != nullptr) *none = *empty;
  const std::optional<double> first = runOf(count);
  if (!first) return std::nullopt;
  const double each = (*first - *empty) / count;
  if (each * count < 1.0)
    count = each <= 0 ? kMostItems : static_cast<int>(std::min<double>(kMostItems, std::ceil(1.0 / each)));
  const std::optional<double> many = best(count);
  if (!many) return std::nullopt;
  return (*many - *empty) / count;
}

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
  return text;
}

class Bench {
 public:
  Bench(std::string quorvan, std::string records, uint64_t rows, int operations)
      : quorvan_(std::move(quorvan)), records_(std::move(records)), rows_(rows), operations_(operations) {}

  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;
  ~Bench() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  int run();

 private:
  void makeFolder();
  void fillTables();
  std::string copyRows() const;
  Run psql(const std::string& script, bool keepOutput = false) const;
  Run mustPsql(const std::string& script, bool keepOutput = false) const;
  // A script of one statement (or one transaction), the i-th of a run.
  using Script = std::function<std::string(int)>;
  double bestPsqlProcess(const Script& script) const;
  std::optional<double> psqlPerStatement(const Script& script) const;
  // The program's time per operation, sessions of many against sessions of
  // none (perItem). Nothing when a session did not say `success` once for
  // each operation (the reason goes to failures_).
  std::optional<double> programPerOperation(const std::string& where, const std::string& what,
                                            const std::function<std::string(int)>& operation,
                                            const std::string& success);
  // The program's search, add, modify and quorvan-records' export on the
  // register in `where`.
  struct ProgramSide {
    std::optional<double> found, absent, added, modified, exported;
    double session = 0;  // a session of no operation
  };
  ProgramSide measureProgram(const std::string& where);
  std::string insertStatement(uint64_t place, uint64_t change, int i) const;
  std::string updateStatement(uint64_t place, uint64_t change, int i) const;
  // psql's next INSERT and UPDATE, each with its history row: new places
  // and change numbers after every one there is.
  std::string nextInsert(int i);
  std::string nextUpdate(int i);
  std::string historyRow(uint64_t change, const char* operation, size_t bytes) const;

  void row(const char* label, std::optional<double> ours, double process, std::optional<double> statement);

  std::string quorvan_, records_;
  uint64_t rows_;
  int operations_;
  std::unique_ptr<testing::PostgresServer> server_;
  std::string folder_, database_, plain_, conninfo_, columns_;
  std::vector<std::string> failures_, notes_;
  uint64_t records_in_table_ = 0, next_change_ = 1;
  double lastSession_ = 0;
};

void Bench::makeFolder() {
  char templ[] = "/var/tmp/quorvan-database-bench.XXXXXX";
  if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
  folder_ = templ;
  database_ = folder_ + "/in-database";
  plain_ = folder_ + "/in-folder";
  Result<std::string> hash = makePasswordHash("bench");
  if (!hash.ok()) throw std::runtime_error("cannot make a password hash");
  for (const std::string& register_folder : {database_, plain_}) {
    std::filesystem::create_directory(register_folder);
    PosixFileSystem files(register_folder);
    if (!writeLoginSettings(files, {"bench", *hash}).durable())
      throw std::runtime_error("cannot write " + register_folder + "/login.conf");
  }
  // The office's database.conf: no password in it, only its owner may write it.
  const std::string conf = "# The bench's register\nconnection = " + conninfo_ + "\nschema = " + kSchema + "\n";
  const int fd = ::open((database_ + "/database.conf").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, conf.data(), conf.size()) != static_cast<ssize_t>(conf.size()) || ::close(fd) != 0)
    throw std::runtime_error("cannot write " + database_ + "/database.conf");
  // The same records in data.txt, for the program on a folder beside it.
  bench::writeRegister(plain_ + "/data.txt", rows_);
}

// The newest psql that Debian's packages installed, itself: /usr/bin/psql is
// a Perl script that picks a version, and would time Perl's start as well.
std::string psqlProgram() {
  std::error_code ec;
  std::string best = "psql";
  int bestVersion = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string program = entry.path().string() + "/bin/psql";
    const int version = std::atoi(entry.path().filename().c_str());
    if (std::filesystem::exists(program, ec) && version > bestVersion) {
      bestVersion = version;
      best = program;
    }
  }
  return best;
}

Run Bench::psql(const std::string& script, bool keepOutput) const {
  static const std::string program = psqlProgram();
  return timed({program, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", conninfo_}, folder_, script, keepOutput);
}

Run Bench::mustPsql(const std::string& script, bool keepOutput) const {
  Run r = psql(script, keepOutput);
  if (r.status != 0) throw std::runtime_error("psql failed (exit " + std::to_string(r.status) + "): " + r.err);
  return r;
}

// COPY's text format of every record: place, the fields' text, the image
// when the text does not make it.
std::string Bench::copyRows() const {
  const std::string path = folder_ + "/rows.copy";
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (uint64_t i = 0; i < rows_; ++i) {
    const studentRecord r = bench::benchRecord(i, rows_);
    const RecordRow row = rowOf(r);
    line = std::to_string(i + 1);
    for (std::string_view f : row.fields) {
      line += '\t';
      for (const char c : f) {
        if (c == '\\') line += "\\\\";
        else if (c == '\t') line += "\\t";
        else if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else line += c;
      }
    }
    if (row.image) {
      static const char kHex[] = "0123456789abcdef";
      line += "\t\\\\x";
      for (const unsigned char c : *row.image) {
        line += kHex[c >> 4];
        line += kHex[c & 15];
      }
    } else {
      line += "\t\\N";
    }
    line += '\n';
    out << line;
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
  return path;
}

void Bench::fillTables() {
  Result<Connection> connection = Connection::open(conninfo_);
  if (!connection.ok()) throw std::runtime_error("connect: " + connection.status().reason());
  if (Status s = registerTablesIn(kSchema).create(*connection); !s.ok())
    throw std::runtime_error("create the tables: " + s.reason());
  for (const TextColumn& c : recordColumns()) columns_ += (columns_.empty() ? "" : ", ") + c.name;
  const std::string path = copyRows();
  const auto start = std::chrono::steady_clock::now();
  mustPsql(std::string("\\copy ") + kSchema + ".records (place, " + columns_ + ", image) FROM '" + path + "'\n" +
           "VACUUM ANALYZE " + kSchema + ".records;\n");
  std::printf("%llu records put into %s.records with COPY in %.1f s\n", static_cast<unsigned long long>(rows_), kSchema,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  std::filesystem::remove(path);
  records_in_table_ = rows_;
}

double Bench::bestPsqlProcess(const Script& script) const {
  double best = 0;
  for (int i = 0; i < kProcesses; ++i) {
    const double t = mustPsql(script(i)).seconds;
    if (i == 0 || t < best) best = t;
  }
  return best;
}

std::optional<double> Bench::psqlPerStatement(const Script& script) const {
  return perItem(
      [&](int count) -> std::optional<double> {
        std::string all;
        for (int i = 0; i < count; ++i) all += script(i);
        return mustPsql(all).seconds;
      },
      operations_);
}

std::optional<double> Bench::programPerOperation(const std::string& where, const std::string& what,
                                                 const std::function<std::string(int)>& operation,
                                                 const std::string& success) {
  auto session = [&](int count) -> std::optional<double> {
    std::string input = kLogin;
    for (int i = 0; i < count; ++i) input += operation(i);
    input += "5\n";
    const Run r = timed({quorvan_}, where, input, true, true);
    const size_t said = occurrences(r.out, success);
    if (r.status != 0 || said != static_cast<size_t>(count)) {
      std::string why = lineWith(r.out, "not saved");
      if (why.empty()) why = lineWith(r.out, "Cannot read");
      if (why.empty()) why = r.err.empty() ? "said \"" + success + "\" " + std::to_string(said) + " times of " +
                                                 std::to_string(count) : r.err;
      why = why.substr(0, why.find_first_of("\n\x1b"));
      failures_.push_back(std::filesystem::path(where).filename().string() + ": " + what + ": " + why + " (exit " + std::to_string(r.status) + ")");
      return std::nullopt;
    }
    return r.seconds;
  };
  return perItem(session, operations_, &lastSession_);
}

Bench::ProgramSide Bench::measureProgram(const std::string& where) {
  ProgramSide side;
  side.found = programPerOperation(
      where, "search", [](int) { return "4\n" + std::string(bench::kLastName) + "\n\n\n"; },
      "<<==Search Succesfull==>>");
  side.session = lastSession_;
  side.absent = programPerOperation(
      where, "search", [](int) { return "4\n" + std::string(bench::kAbsentName) + "\n\n"; },
      "<<--Record Not Found-->>");
  // A whole process, best of three.
  for (int i = 0; i < 3; ++i) {
    const Run r = timed({records_, "export", "--format=csv"}, where, "", false);
    if (r.status != 0) {
      failures_.push_back(std::filesystem::path(where).filename().string() + ": export: " + r.err.substr(0, r.err.find('\n')));
      side.exported.reset();
      break;
    }
    if (!side.exported || r.seconds < *side.exported) side.exported = r.seconds;
  }
  // Once more into a file, to compare the two stores' exports.
  if (side.exported) {
    const testing::ProcessResult r =
        testing::runPiped({records_, "export", "--format=csv"}, where, "", {.outputFile = where + ".csv"});
    if (r.exitStatus != 0) failures_.push_back(where + ": export into a file failed");
  }
  side.added = programPerOperation(
      where, "add",
      [](int i) {
        const std::string n = std::to_string(i);
        return "1\nB" + n + "\nBench Added " + n + "\n7\nComputer Science\n12 Harbour Road\nb" + n +
               "@school.example\n" + n + "\n555-" + n + "\nn\n";
      },
      "Record added successfully!!");
  side.modified = programPerOperation(
      where, "modify",
      [](int i) {
        const std::string n = std::to_string(i);
        return "2\n" + std::string(bench::kLastName) + "\n\n" + bench::kLastName + "\n" + std::to_string(1 + i % 9) +
               "\nBranch " + n + "\n" + n + " Harbour Road\nm" + n + "@school.example\n" + n + "\n555-" + n + "\n\n";
      },
      "Record Saved !!!");
  return side;
}

// What a history row of an add or a modify holds is some 480 or 690 bytes.
std::string Bench::historyRow(uint64_t change, const char* operation, size_t bytes) const {
  std::string hex;
  for (size_t i = 0; i < bytes; ++i) hex += "5a";
  return "INSERT INTO " + std::string(kSchema) + ".history (change, made, operation, entry) VALUES (" +
         std::to_string(change) + ", to_timestamp(" + std::to_string(std::time(nullptr)) + "), '" + operation +
         "', '\\x" + hex + "');\n";
}

std::string Bench::insertStatement(uint64_t place, uint64_t change, int i) const {
  const std::string n = std::to_string(i);
  return "BEGIN;\nINSERT INTO " + std::string(kSchema) + ".records (place, " + columns_ + ") VALUES (" +
         std::to_string(place) + ", 'P" + n + "', 'Psql Added " + n +
         "', '7', 'Computer Science', '12 Harbour Road, Northfield', 'psql" + n + "@school.example', '" + n +
         "', '555-" + n + "');\n" + historyRow(change, "add", 480) + "COMMIT;\n";
}

std::string Bench::updateStatement(uint64_t place, uint64_t change, int i) const {
  const std::string n = std::to_string(i);
  return "BEGIN;\nUPDATE " + std::string(kSchema) + ".records SET full_name = '" + bench::kLastName +
         "', class_name = '" + std::to_string(1 + i % 9) + "', branch = 'Branch " + n +
         "', address = '" + n + " Harbour Road', email = 'psql" + n + "@school.example', roll_no = '" + n +
         "', phone_no = '555-" + n + "' WHERE place = " + std::to_string(place) + ";\n" +
         historyRow(change, "modify", 690) + "COMMIT;\n";
}

std::string Bench::nextInsert(int i) { return insertStatement(++records_in_table_, next_change_++, i); }
std::string Bench::nextUpdate(int i) { return updateStatement(rows_, next_change_++, i); }

void Bench::row(const char* label, std::optional<double> ours, double process, std::optional<double> statement) {
  const auto ms = milliseconds;
  auto ratio = [](double a, double b) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return std::string(text);
  };
  std::printf("| %-16s | %12s | %11s | %6s | %13s | %6s | at most 2 |\n", label, ours ? ms(*ours).c_str() : "not run",
              ms(process).c_str(), ours ? ratio(*ours, process).c_str() : "-",
              statement ? ms(*statement).c_str() : "-", ours && statement ? ratio(*ours, *statement).c_str() : "-");
  std::fflush(stdout);
}

int Bench::run() {
  server_ = testing::PostgresServer::start();
  conninfo_ = server_->conninfo("postgres");
  makeFolder();
  fillTables();

  std::printf("%d to %d operations a session; psql processes best of %d; %u processors\n", operations_, kMostItems,
              kProcesses, std::thread::hardware_concurrency());
  std::printf("| case             | quorvan      | psql process | ratio | psql statement | ratio | goal |\n");
  std::printf("|---|---|---|---|---|---|---|\n");

  // Search by name: the last record's name is its own, so the index finds it
  // among 1,000,000.
  const std::string select = "SELECT place, " + columns_ + ", image FROM " + kSchema +
                             ".records WHERE full_name = '" + bench::kLastName + "' ORDER BY place LIMIT 1;\n";
  const std::string absent = "SELECT place, " + columns_ + ", image FROM " + kSchema +
                             ".records WHERE full_name = '" + bench::kAbsentName + "' ORDER BY place LIMIT 1;\n";
  {
    const Run plan = mustPsql("EXPLAIN " + select, true);
    if (plan.out.find("records_full_name") == std::string::npos)
      notes_.push_back("psql's SELECT does not use the index on full_name:\n" + plan.out);
  }
  const ProgramSide ours = measureProgram(database_);
  const Script selectFound = [&](int) { return select; }, selectAbsent = [&](int) { return absent; };
  row("search, found", ours.found, bestPsqlProcess(selectFound), psqlPerStatement(selectFound));
  row("search, absent", ours.absent, bestPsqlProcess(selectAbsent), psqlPerStatement(selectAbsent));
  // psql's rows in the register's order, the same columns.
  const std::string copy = "\\copy (SELECT " + columns_ + " FROM " + kSchema +
                           ".records ORDER BY place) TO STDOUT CSV HEADER\n";
  row("export csv", ours.exported, bestPsqlProcess([&](int) { return copy; }), std::nullopt);

  // Where psql's changes go: after every record and change there is.
  const Run counts = mustPsql("\\pset format unaligned\n\\pset tuples_only on\nSELECT (SELECT max(place) FROM " +
                                  std::string(kSchema) + ".records) || ' ' || (SELECT coalesce(max(change), 0) FROM " +
                                  kSchema + ".history);\n",
                              true);
  unsigned long long places = 0, changes = 0;
  if (std::sscanf(counts.out.c_str(), "%llu %llu", &places, &changes) != 2)
    throw std::runtime_error("cannot read the tables' sizes: " + counts.out);
  records_in_table_ = places;
  next_change_ = changes + 1;

  const Script insert = [&](int i) { return nextInsert(i); }, update = [&](int i) { return nextUpdate(i); };
  row("add", ours.added, bestPsqlProcess(insert), psqlPerStatement(insert));
  row("modify", ours.modified, bestPsqlProcess(update), psqlPerStatement(update));

  // The same sessions on data.txt, beside.
  const ProgramSide plain = measureProgram(plain_);
  std::printf("\nthe same on data.txt\n| case             | data.txt     | PostgreSQL   | ratio |\n|---|---|---|---|\n");
  const std::pair<const char*, std::optional<double> ProgramSide::*> cases[] = {
      {"search, found", &ProgramSide::found}, {"search, absent", &ProgramSide::absent},
      {"export csv", &ProgramSide::exported}, {"add", &ProgramSide::added}, {"modify", &ProgramSide::modified}};
  if (ours.exported && plain.exported) {
    const bool same = testing::runPiped({"cmp", "-s", database_ + ".csv", plain_ + ".csv"}, folder_, "").exitStatus == 0;
    if (!same) failures_.push_back("the export of the register in PostgreSQL differs from the export of data.txt");
  }
  std::printf("| %-16s | %12s | %12s | %5s |\n", "session of none", milliseconds(plain.session).c_str(),
              milliseconds(ours.session).c_str(), "");
  for (const auto& [label, figure] : cases) {
    const std::optional<double> a = plain.*figure, b = ours.*figure;
    char ratio[32] = "-";
    if (a && b) std::snprintf(ratio, sizeof ratio, "%.2f", *b / *a);
    std::printf("| %-16s | %12s | %12s | %5s |\n", label, a ? milliseconds(*a).c_str() : "not run",
                b ? milliseconds(*b).c_str() : "not run", ratio);
  }

  for (const std::string& n : notes_) std::printf("\n%s", n.c_str());
  if (!failures_.empty()) {
    std::printf("\nquorvan's side did not run in full:\n");
    for (const std::string& f : failures_) std::printf("  %s\n", f.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PATH-TO-QUORVAN PATH-TO-QUORVAN-RECORDS [RECORDS [OPERATIONS]]\n", argv[0]);
    return 2;
  }
  const uint64_t rows = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1'000'000;
  const int operations = argc > 4 ? std::atoi(argv[4]) : 200;
  if (rows < 2 || operations < 1) {
    std::fprintf(stderr, "%s: at least 2 records and 1 operation\n", argv[0]);
    return 2;
  }
  Bench bench(std::filesystem::absolute(argv[1]), std::filesystem::absolute(argv[2]), rows, operations);
  try {
    return bench.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}
