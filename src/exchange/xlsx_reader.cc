#include "exchange/xlsx_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "exchange/scratch_file.h"
#include "exchange/workbook_parts.h"

namespace quorvan {

namespace {

constexpr size_t kSheetBlock = 64 * 1024;
// A sheet's last row and, far past any register's columns, the last column
// told apart: cells further right count as that one, which is refused as a
// column too many all the same.
constexpr uint64_t kLastRow = 1048576;
constexpr uint64_t kLastColumn = 1024;
// Longer than any number, date, error or index a cell holds.
constexpr size_t kMostValueBytes = 64;
// More cell formats than a spreadsheet makes.
constexpr size_t kMostStyles = 65536;

Status notAWorkbook(const std::string& why) { return Status::Failure("xlsx", "not a workbook: " + why); }

// ---------------------------------------------------------------------------
// Text in the Office formats writes a character XML cannot hold as _xHHHH_,
// and a literal "_x" that would read as one as _x005F_x.
class EscapeDecoder final {
 public:
  void decode(std::string_view in, std::string& out) {
    for (char ch : in) put(ch, out);
  }
  // The end of a text: what was held back is plain text.
  void finish(std::string& out) {
    out += held_;
    held_.clear();
  }

 private:
  static bool isHex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }
  void put(char ch, std::string& out) {
    if (held_.empty()) {
      if (ch == '_')
        held_ = ch;
      else
        out += ch;
      return;
    }
    held_ += ch;
    const size_t at = held_.size() - 1;
    const bool fits = (at == 1 && (ch == 'x' || ch == 'X')) || (at >= 2 && at <= 5 && isHex(ch)) || (at == 6 && ch == '_');
    if (!fits) {
      // Only the byte that broke the pattern can start a new one.
      held_.pop_back();
      out += held_;
      held_.clear();
      put(ch, out);
      return;
    }
    if (at < 6) return;
    unsigned code = 0;
    std::from_chars(held_.data() + 2, held_.data() + 6, code, 16);
    held_.clear();
    appendUtf8(code, out);
  }
  static void appendUtf8(unsigned code, std::string& out) {
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  std::string held_;
};

// ---------------------------------------------------------------------------
// A scratch file written in blocks and then mapped
// for reading.
class MappedScratch final {
 public:
  MappedScratch() = default;
  MappedScratch(const MappedScratch&) = delete;
  MappedScratch& operator=(const MappedScratch&) = delete;
  ~MappedScratch() {
    if (map_ != nullptr) ::munmap(map_, size_);
  }

  Status create() {
    Result<ScratchFile> file = ScratchFile::open();
    if (!file.ok()) return Status::FromErrno("scratch file in " + ScratchFile::folder(), file.status().code());
    fd_ = std::move(*file).release();
    return Status::Ok();
  }
  uint64_t size() const { return size_ + pending_.size(); }
  Status append(std::string_view bytes) {
    pending_ += bytes;
    return pending_.size() >= kSheetBlock ? flush() : Status::Ok();
  }
  // Writes what is pending and maps the whole file.
  Status map() {
    Status s = flush();
    if (!s.ok() || size_ == 0) return s;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (at == MAP_FAILED) return Status::FromErrno("mmap scratch file", errno);
    map_ = static_cast<char*>(at);
    return Status::Ok();
  }
  const char* data() const { return map_; }

 private:
  Status flush() {
    for (size_t done = 0; done < pending_.size();) {
      const ssize_t n = ::write(fd_.get(), pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::FromErrno("write scratch file", errno);
      done += static_cast<size_t>(n);
      size_ += static_cast<size_t>(n);
    }
    pending_.clear();
    return Status::Ok();
  }

  UniqueFd fd_;
  std::string pending_;
  size_t size_ = 0;
  char* map_ = nullptr;
};

// ---------------------------------------------------------------------------
// Where the parts are: the package's relationships name the workbook, the
// workbook's name its sheets (the first is read), shared strings and styles.

// A target of a relationship as a member name: from the package's root when
// it starts with "/", else from the folder of the part that names it.
std::string memberName(const std::string& folder, std::string_view target) {
  if (target.starts_with('/')) return std::string(target.substr(1));
  return folder + std::string(target);
}

std::string folderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

std::string relationshipsOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return folderOf(name) + "_rels/" + base + ".rels";
}

struct Relationships final : XmlEvents {
  std::map<std::string, std::string> targetById;
  std::map<std::string, std::string> targetByKind;  // the first of each kind: "officeDocument", "styles"...
  void start(std::string_view name, const char** attributes) override {
    if (name != "Relationship") return;
    const std::string target(attribute(attributes, "Target"));
    targetById.emplace(attribute(attributes, "Id"), target);
    std::string_view type = attribute(attributes, "Type");
    const size_t slash = type.rfind('/');
    if (slash != std::string_view::npos) type = type.substr(slash + 1);
    targetByKind.emplace(type, target);
  }
  void end(std::string_view) override {}
};

struct WorkbookPart final : XmlEvents {
  std::string firstSheetId;
  bool date1904 = false;
  void start(std::string_view name, const char** attributes) override {
    if (name == "sheet" && firstSheetId.empty()) firstSheetId = attribute(attributes, "id", true);
    if (name == "workbookPr") {
      const std::string_view d = attribute(attributes, "date1904");
      date1904 = d == "1" || d == "true";
    }
  }
  void end(std::string_view) override {}
};

// Which cell formats show a date: the built-in date formats, and those of
// the workbook's own that show a year or a day.
struct StylesPart final : XmlEvents {
  std::vector<bool> dateStyle;  // by the cell's s="N"
  std::map<unsigned, bool> ownFormatIsDate;
  std::vector<unsigned> formatOfStyle;
  int cellXfs = 0;  // inside <cellXfs>, where the cells' formats are

  static bool builtInDate(unsigned id) { return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58); }
  static bool showsDate(std::string_view code) {
    for (size_t i = 0; i < code.size(); ++i) {
      const char ch = code[i];
      if (ch == '"') {
        const size_t close = code.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
      } else if (ch == '[') {
        const size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
      } else if (ch == '\\' || ch == '_' || ch == '*') {
        ++i;  // the next character is shown as it is
      } else if (ch == 'y' || ch == 'Y' || ch == 'd' || ch == 'D') {
        return true;
      }
    }
    return false;
  }
  static unsigned number(std::string_view text) {
    unsigned n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
  }
  void start(std::string_view name, const char** attributes) override {
    if (name == "numFmt") ownFormatIsDate[number(attribute(attributes, "numFmtId"))] = showsDate(attribute(attributes, "formatCode"));
    if (name == "cellXfs") ++cellXfs;
    if (name == "xf" && cellXfs > 0 && formatOfStyle.size() < kMostStyles)
      formatOfStyle.push_back(number(attribute(attributes, "numFmtId")));
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") --cellXfs;
  }
  void settle() {
    for (unsigned id : formatOfStyle) {
      const auto own = ownFormatIsDate.find(id);
      dateStyle.push_back(own != ownFormatIsDate.end() ? own->second : builtInDate(id));
    }
  }
};

// The shared strings, their text one after the other in `text` and where
// each starts in `starts` (as 8-byte numbers), both scratch files.
struct SharedStringsPart final : XmlEvents {
  MappedScratch chars, starts;
  uint64_t count = 0;
  int inItem = 0, inPhonetic = 0, inText = 0;
  EscapeDecoder decoder;
  std::string piece;

  void start(std::string_view name, const char**) override {
    if (name == "si") {
      ++inItem;
      const uint64_t at = chars.size();
      record(starts.append(std::string_view(reinterpret_cast<const char*>(&at), sizeof at)));
      ++count;
    } else if (name == "rPh") {
      ++inPhonetic;  // a reading aid shown above the text, not part of it
    } else if (name == "t") {
      ++inText;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      --inItem;
    } else if (name == "rPh") {
      --inPhonetic;
    } else if (name == "t" && inText > 0) {
      --inText;
      piece.clear();
      decoder.finish(piece);
      record(chars.append(piece));
    }
  }
  void text(std::string_view chunk) override {
    if (inItem == 0 || inPhonetic > 0 || inText == 0) return;
    piece.clear();
    decoder.decode(chunk, piece);
    record(chars.append(piece));
  }
  void record(const Status& s) {
    if (!s.ok() && failure.ok()) failure = s;
  }
  Status settle() {
    const uint64_t end = chars.size();
    Status s = starts.append(std::string_view(reinterpret_cast<const char*>(&end), sizeof end));
    if (s.ok()) s = chars.map();
    if (s.ok()) s = starts.map();
    return s;
  }
  std::string_view at(uint64_t i) const {
    uint64_t from, to;
    std::memcpy(&from, starts.data() + i * sizeof from, sizeof from);
    std::memcpy(&to, starts.data() + (i + 1) * sizeof to, sizeof to);
    return {chars.data() + from, static_cast<size_t>(to - from)};
  }
};

// ---------------------------------------------------------------------------
// What a spreadsheet shows for a number in the General format: up to 15
// significant digits, no trailing zeros, an exponent only for the very
// large and the very small.
std::string numberText(double v) {
  if (v == 0) return "0";
  char text[64];
  std::snprintf(text, sizeof text, "%.15G", v);
  return text;
}

// The day of a serial date as YYYY-MM-DD; nothing for a serial no day has.
std::optional<std::string> dateText(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958465) return std::nullopt;  // up to 9999-12-31
  auto days = static_cast<int64_t>(std::floor(serial));
  if (!date1904) {
    // Day 60 of the 1900 system is 29 February 1900, a day that never was
    // but that the format counts.
    if (days == 60) return std::string("1900-02-29");
    if (days < 60) ++days;
    days -= 25569;  // 1970-01-01 is day 25569 (after day 60)
  } else {
    days -= 24107;  // 1970-01-01 in the 1904 system
  }
  // Days since 1970-01-01 to a civil date.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  // y is 1900 to 9999, m 1 to 12, d 1 to 31.
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(y) % 10000, static_cast<int>(m) % 100,
                static_cast<int>(d) % 100);
  return std::string(text);
}

std::optional<double> parseNumber(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The column of a cell reference ("C7" is column 2), or nothing.
std::optional<uint64_t> columnOf(std::string_view ref) {
  uint64_t col = 0;
  size_t i = 0;
  for (; i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])); ++i) {
    col = col * 26 + static_cast<uint64_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (col > kLastColumn) col = kLastColumn + 1;
  }
  if (i == 0) return std::nullopt;
  return std::min(col, kLastColumn + 1) - 1;
}

// ---------------------------------------------------------------------------
// The sheet as CSV: parsed a block at a time as the import asks for bytes.
class SheetSource final : public ByteSource, private XmlEvents {
 public:
  SheetSource(std::unique_ptr<ZipArchive> zip, std::unique_ptr<ZipMember> sheet, std::string name,
              StylesPart styles, std::unique_ptr<SharedStringsPart> strings, bool date1904)
      : zip_(std::move(zip)),
        sheet_(std::move(sheet)),
        xml_(*this, std::move(name)),
        styles_(std::move(styles)),
        strings_(std::move(strings)),
        date1904_(date1904),
        block_(std::make_unique_for_overwrite<char[]>(kSheetBlock)) {}

  Result<size_t> read(char* buf, size_t n) override {
    while (pos_ == out_.size() && !done_) {
      out_.clear();
      pos_ = 0;
      Result<size_t> got = sheet_->read(block_.get(), kSheetBlock);
      if (!got.ok()) return got.status();
      done_ = *got == 0;
      Status s = xml_.feed(block_.get(), *got, done_);
      if (!s.ok()) return s;
    }
    const size_t give = std::min(n, out_.size() - pos_);
    std::memcpy(buf, out_.data() + pos_, give);
    pos_ += give;
    return give;
  }

 private:
  enum class Kind { kNumber, kShared, kInline, kFormulaText, kBool, kError, kDate };

  void start(std::string_view name, const char** attributes) override {
    if (name == "sheetData") {
      inData_ = true;
    } else if (!inData_) {
      return;
    } else if (name == "row") {
      startRow(attribute(attributes, "r"));
    } else if (name == "c") {
      startCell(attributes);
    } else if (name == "v" && inCell_) {
      inValue_ = true;
    } else if (name == "is" && inCell_) {
      inInline_ = true;
    } else if (name == "rPh") {
      ++inPhonetic_;
    } else if (name == "t" && inInline_) {
      inText_ = true;
    }
  }

  void end(std::string_view name) override {
    if (name == "sheetData") {
      inData_ = false;
    } else if (!inData_) {
      return;
    } else if (name == "row") {
      endRow();
    } else if (name == "c") {
      endCell();
    } else if (name == "v") {
      if (inValue_ && streamed()) endText();
      inValue_ = false;
    } else if (name == "is") {
      inInline_ = false;
    } else if (name == "rPh") {
      --inPhonetic_;
    } else if (name == "t") {
      if (inText_) endText();
      inText_ = false;
    }
  }

  void text(std::string_view chunk) override {
    if (!inCell_ || inPhonetic_ > 0) return;
    if (inValue_ && !streamed()) {
      if (value_.size() + chunk.size() <= kMostValueBytes) {
        value_ += chunk;
      } else {
        valueTooLong_ = true;
      }
    } else if ((inValue_ && streamed()) || inText_) {
      piece_.clear();
      decoder_.decode(chunk, piece_);
      put(piece_);
    }
  }

  // Text that goes straight out as it comes: inline strings and the text of
  // a formula; other values are short and read whole.
  bool streamed() const { return kind_ == Kind::kInline || kind_ == Kind::kFormulaText; }

  void startRow(std::string_view r) {
    uint64_t number = row_ + 1;
    if (!r.empty()) {
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), n);
      if (ec != std::errc() || end != r.data() + r.size() || n == 0 || n > kLastRow) {
        failure = notAWorkbook("row number \"" + std::string(r) + "\"");
        return;
      }
      if (n > row_) number = n;
    }
    // Each row of the sheet is a line, so the import's "line N" is row N.
    out_.append(number - row_ - 1, '\n');
    row_ = number;
    written_ = 0;
    column_ = 0;
  }

  void endRow() {
    if (written_ > 0) {
      if (headerWidth_ == 0) headerWidth_ = written_;
      // The empty cells at a row's end are not written out.
      for (; written_ < headerWidth_; ++written_) out_ += ',';
    }
    out_ += '\n';
  }

  void startCell(const char** attributes) {
    inCell_ = true;
    opened_ = false;
    value_.clear();
    valueTooLong_ = false;
    const std::optional<uint64_t> ref = columnOf(attribute(attributes, "r"));
    cellColumn_ = ref && *ref >= column_ ? *ref : column_;
    column_ = cellColumn_ + 1;
    const std::string_view t = attribute(attributes, "t");
    kind_ = t == "s"           ? Kind::kShared
            : t == "inlineStr" ? Kind::kInline
            : t == "str"       ? Kind::kFormulaText
            : t == "b"         ? Kind::kBool
            : t == "e"         ? Kind::kError
            : t == "d"         ? Kind::kDate
                               : Kind::kNumber;
    const std::string_view s = attribute(attributes, "s");
    size_t style = 0;
    std::from_chars(s.data(), s.data() + s.size(), style);
    dateStyle_ = style < styles_.dateStyle.size() && styles_.dateStyle[style];
  }

  void endCell() {
    inCell_ = false;
    if (streamed()) {
      if (opened_) out_ += '"';
      return;
    }
    if (value_.empty() && !valueTooLong_) return;  // an empty cell
    if (valueTooLong_) {
      failure = notAWorkbook("row " + std::to_string(row_) + ": a cell's value is too long");
      return;
    }
    switch (kind_) {
      case Kind::kShared: {
        const std::optional<double> i = parseNumber(value_);
        if (!i || *i < 0 || *i >= static_cast<double>(strings_->count) || *i != std::floor(*i)) {
          failure = notAWorkbook("row " + std::to_string(row_) + ": no shared string " + value_);
          return;
        }
        put(strings_->at(static_cast<uint64_t>(*i)));
        break;
      }
      case Kind::kBool:
        put(value_ == "1" || value_ == "true" ? "TRUE" : "FALSE");
        break;
      case Kind::kDate: {
        // An ISO 8601 date and time: its day.
        const size_t t = value_.find('T');
        put(t == std::string::npos ? value_ : value_.substr(0, t));
        break;
      }
      case Kind::kNumber: {
        const std::optional<double> v = parseNumber(value_);
        std::optional<std::string> date;
        if (v && dateStyle_) date = dateText(*v, date1904_);
        put(date ? *date : v ? numberText(*v) : value_);
        break;
      }
      case Kind::kError:
      case Kind::kInline:
      case Kind::kFormulaText:
        put(value_);
        break;
    }
    if (opened_) out_ += '"';
  }

  void endText() {
    piece_.clear();
    decoder_.finish(piece_);
    put(piece_);
  }

  // The text of the current cell, which starts its quoted field when it is
  // not empty. A line end is written as a carriage return, which the import
  // refuses as it would a line end, and which does not start a new line.
  void put(std::string_view text) {
    if (text.empty()) return;
    if (!opened_) {
      const uint64_t commas = written_ == 0 ? cellColumn_ : cellColumn_ - written_ + 1;
      out_.append(commas, ',');
      written_ = cellColumn_ + 1;
      out_ += '"';
      opened_ = true;
    }
    for (char ch : text) {
      if (ch == '"') out_ += '"';
      out_ += ch == '\n' ? '\r' : ch;
    }
  }

  std::unique_ptr<ZipArchive> zip_;
  std::unique_ptr<ZipMember> sheet_;
  XmlStream xml_;
  StylesPart styles_;
  std::unique_ptr<SharedStringsPart> strings_;
  bool date1904_;
  std::unique_ptr<char[]> block_;

  std::string out_;  // CSV text not yet read
  size_t pos_ = 0;
  bool done_ = false;

  bool inData_ = false, inCell_ = false, inValue_ = false, inInline_ = false, inText_ = false;
  int inPhonetic_ = 0;
  uint64_t row_ = 0;          // the row being read, from 1
  uint64_t written_ = 0;      // the fields of the row written out so far
  uint64_t column_ = 0;       // where a cell without a reference goes
  uint64_t headerWidth_ = 0;  // the fields of the first row that has any
  uint64_t cellColumn_ = 0;
  Kind kind_ = Kind::kNumber;
  bool dateStyle_ = false;
  bool opened_ = false;
  std::string value_;
  bool valueTooLong_ = false;
  EscapeDecoder decoder_;
  std::string piece_;
};

}  // namespace

bool looksLikeWorkbook(int fd) {
  char head[4];
  return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "PK\x03\x04", 4) == 0;
}

Result<std::unique_ptr<ByteSource>> openWorkbookSheet(int fd) {
  Result<std::unique_ptr<ZipArchive>> opened = ZipArchive::open(fd);
  if (!opened.ok()) return opened.status();
  ZipArchive& zip = **opened;

  // The package names its workbook, and the workbook its first sheet.
  std::string workbook = "xl/workbook.xml";
  if (zip.has("_rels/.rels")) {
    Relationships package;
    Status s = readXml(zip, "_rels/.rels", package);
    if (!s.ok()) return s;
    const auto office = package.targetByKind.find("officeDocument");
    if (office != package.targetByKind.end()) workbook = memberName("", office->second);
  }
  if (!zip.has(workbook)) return notAWorkbook("no " + workbook);
  WorkbookPart book;
  Status s = readXml(zip, workbook, book);
  if (!s.ok()) return s;
  Relationships parts;
  const std::string rels = relationshipsOf(workbook);
  if (zip.has(rels)) s = readXml(zip, rels, parts);
  if (!s.ok()) return s;
  const auto sheetTarget = parts.targetById.find(book.firstSheetId);
  if (book.firstSheetId.empty() || sheetTarget == parts.targetById.end()) return notAWorkbook("no sheet");
  const std::string folder = folderOf(workbook);
  const std::string sheetName = memberName(folder, sheetTarget->second);

  StylesPart styles;
  if (const auto st = parts.targetByKind.find("styles"); st != parts.targetByKind.end()) {
    const std::string name = memberName(folder, st->second);
    if (zip.has(name)) s = readXml(zip, name, styles);
    if (!s.ok()) return s;
    styles.settle();
  }
  auto strings = std::make_unique<SharedStringsPart>();
  s = strings->chars.create();
  if (s.ok()) s = strings->starts.create();
  if (!s.ok()) return s;
  if (const auto ss = parts.targetByKind.find("sharedStrings"); ss != parts.targetByKind.end()) {
    const std::string name = memberName(folder, ss->second);
    if (zip.has(name)) s = readXml(zip, name, *strings);
    if (!s.ok()) return s;
  }
  s = strings->settle();
  if (!s.ok()) return s;

  Result<std::unique_ptr<ZipMember>> sheet = zip.member(sheetName);
  if (!sheet.ok()) return sheet.status();
  return std::unique_ptr<ByteSource>(new SheetSource(std::move(*opened), std::move(*sheet), sheetName,
                                                     std::move(styles), std::move(strings), book.date1904));
}

}  // namespace quorvan
