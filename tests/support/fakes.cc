/*
 * Plays a console script and records where in the output each read and flush happened, and sets up
 * the files, locks, records and CSV text that tests start from. A session's input notes the
 * output's length at each event, and the transcript later weaves those notes into the finished
 * output. That works only if the input watches the stream the console writes to, and if the stream
 * only grows. The remaining helpers stand alone and clean up after themselves where they hold a
 * folder or a lock.
 */
#include "support/fakes.h"

#include <crypt.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorvan::testing {

// Hands out at most one line per call. With the script "ab\ncd" and a capacity of 2, the reads
// give "ab", "\n", "cd", then 0 for the end of the unfinished line, and only the next 0 is marked
// "{end}".
size_t ScriptedInput::read(char* buffer, size_t capacity) {
  if (pos_ >= script_.size() || capacity == 0) {
    // The end of the last line, when it has no line end, is no read at the end.
    if (!midLine_) mark("{end}");
    midLine_ = false;
    return 0;
  }
  const size_t nl = script_.find('\n', pos_);
  const size_t end = nl == std::string::npos ? script_.size() : nl + 1;
  // Only the first piece of a line is noted, with the whole line's text, so a line read in several
  // pieces gives one mark and one echo entry.
  if (!midLine_) {
    echoes_.push_back(!hidden_);
    mark((hidden_ ? "{hidden:" : "{read:") + script_.substr(pos_, nl == std::string::npos ? end - pos_ : nl - pos_) +
         "}");
  }
  const size_t n = std::min(end - pos_, capacity);
  script_.copy(buffer, n, pos_);
  pos_ += n;
  midLine_ = buffer[n - 1] != '\n';
  return n;
}

// Lines not yet begun stay in the script, since they are the answers to later prompts. After 2
// bytes of "abc\nY\n" have been read, a discard leaves "Y\n".
void ScriptedInput::discardTypedAhead() {
  ++discards_;
  mark("{flush}");
  if (!midLine_) return;
  const size_t nl = script_.find('\n', pos_);
  pos_ = nl == std::string::npos ? script_.size() : nl + 1;
  midLine_ = false;
}

void ScriptedInput::mark(std::string text) {
  if (screen_ == nullptr) return;
  marks_.push_back({screen_->view().size(), std::move(text)});
}

// Marks are in order of time, so m.at never falls below from. The output "A: B: " with reads of x
// at 3 and y at 6 becomes "A: {read:x}B: {read:y}".
std::string Session::transcript() const {
  const std::string screen = out.str();
  std::string merged;
  size_t from = 0;
  for (const ScriptedInput::Mark& m : input.marks()) {
    merged.append(screen, from, m.at - from);
    merged += m.text;
    from = m.at;
  }
  return merged + screen.substr(from);
}

TempFolder::TempFolder() {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char templ[] = "/tmp/quorvan-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempFolder::~TempFolder() {
  // Errors go into ec and are dropped, as a destructor must not throw.
  std::error_code ec;
  // Restore permissions a test may have taken away, so the folder can go.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// A flock lock belongs to the open file description, so it also conflicts with another open of the
// file in this same process. LOCK_NB makes a lock that is already taken an error at once instead
// of a hang.
HeldLock::HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error("cannot lock " + path);
}

HeldLock::~HeldLock() { ::close(fd_); }

// A file that cannot be opened reads as empty; use exists() to tell the two apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  {
    // The inner scope closes the stream, and so writes out its buffer, before the mode is set.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ::chmod(path.c_str(), mode);
}

// lstat does not follow links, so a symbolic link counts even when its target is gone.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

studentRecord makeRecord(std::string_view id, std::string_view name, std::string_view className,
                         std::string_view branch, std::string_view address, std::string_view email,
                         std::string_view rollNo, std::string_view phoneNo) {
  // bytesOf copies the whole object, so bytes that no field's text fills need a known value.
  studentRecord r{};
  storeField(r.id, id);
  storeField(r.fullName, name);
  storeField(r.className, className);
  storeField(r.branch, branch);
  storeField(r.address, address);
  storeField(r.email, email);
  storeField(r.rollNo, rollNo);
  storeField(r.phoneNo, phoneNo);
  return r;
}

namespace {

// A column name as the import reads it: blanks around it and case aside.
bool namesColumn(std::string_view name, std::string_view column) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // The sizes are compared first because std::equal reads as many characters of column as name
  // has.
  return name.size() == column.size() &&
         std::equal(name.begin(), name.end(), column.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

// If the header uses ';' and lacks two columns, the row "7;Ann" becomes "7;Ann;;".
std::string withAllColumns(std::string_view csv) {
  // The header: the first line that is not blank, after a byte-order mark.
  size_t start = csv.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (start < csv.size() && (csv[start] == '\r' || csv[start] == '\n')) ++start;
  const size_t headerEnd = std::min(csv.find('\n', start), csv.size());
  std::string_view header = csv.substr(start, headerEnd - start);
  if (header.ends_with('\r')) header.remove_suffix(1);
  const auto count = [&](char c) { return std::count(header.begin(), header.end(), c); };
  const long commas = count(','), semicolons = count(';'), tabs = count('\t');
  // A semicolon must outnumber commas but may tie with tabs; a tab must outnumber both; all else
  // falls to the comma.
  const char sep = semicolons > commas && semicolons >= tabs ? ';' : tabs > commas && tabs > semicolons ? '\t' : ',';
  std::string names, empties;
  for (const Field& f : kFields) {
    bool named = false;
    // The bound includes header.size() so that an empty last field is looked at too; from then
    // becomes size + 1 and ends the loop.
    for (size_t from = 0; from <= header.size();) {
      const size_t to = std::min(header.find(sep, from), header.size());
      named = named || namesColumn(header.substr(from, to - from), f.column);
      from = to + 1;
    }
    if (named) continue;
    names += sep + std::string(f.column);
    empties += sep;
  }
  std::string out(csv.substr(0, start + header.size()));
  out += names;
  // The rows: a quote opens a field only at its start, and a doubled quote
  // inside one is a quote.
  bool quoted = false, fieldStart = true, blank = true;
  // Starts at the header's own line end, which the i > headerEnd test below keeps from getting
  // empty fields.
  for (size_t i = start + header.size(); i < csv.size(); ++i) {
    const char ch = csv[i];
    out += ch;
    if (quoted) {
      if (ch == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        out += csv[++i];
      } else if (ch == '"') {
        quoted = false;
      }
      continue;
    }
    const bool lineEnd = ch == '\n' || (ch == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n');
    if (lineEnd) {
      // The line end was already appended, so it is taken off to let the empty fields go before
      // it.
      out.pop_back();
      if (!blank && i > headerEnd) out += empties;
      out += ch;
      // Takes the line feed of a CR LF pair now, so that it is not seen as the end of another
      // line.
      if (ch == '\r') out += csv[++i];
      blank = fieldStart = true;
      continue;
    }
    if (ch == '"' && fieldStart) quoted = true;
    fieldStart = ch == sep;
    if (ch != ' ' && ch != '\t') blank = false;
  }
  // The last row may have no line end to trigger the additions.
  if (!blank) out += empties;
  return out;
}

std::string bytesOf(const studentRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string quickHash(const std::string& password) {
  crypt_data data{};
  // The fixed salt gives the same hash for the same password on every run. A failure of crypt_rn
  // becomes an empty string.
  const char* out = crypt_rn(password.c_str(), "$6$rounds=1000$testsalt$", &data, sizeof data);
  return out ? out : "";
}

}  // namespace quorvan::testing
