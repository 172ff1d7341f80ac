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
#include "exchange/sheet_rows.h"
#include "exchange/workbook_parts.h"

namespace quorvan {

namespace {

// Longer than any number, date, error or index a cell holds.
constexpr size_t kMostValueBytes = 64;
// More cell formats, number formats and relationships than a spreadsheet
// makes: past the first two a workbook is refused, past the last the
// further cell formats are not told apart.
constexpr size_t kMostStyles = 65536;
constexpr size_t kMostNumberFormats = 10000;
constexpr size_t kMostRelationships = 10000;
// The shared strings' scratch files hold at most 1 MiB plus 16 times the
// workbook's size (their text unpacked is seldom more than twice it), and
// never more than 1 GiB.
constexpr uint64_t kStringsFloor = uint64_t{1} << 20;
constexpr uint64_t kStringsPerInputByte = 16;
constexpr uint64_t kMostStringsBytes = uint64_t{1} << 30;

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
  static constexpr size_t kBlock = 64 * 1024;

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
    return pending_.size() >= kBlock ? flush() : Status::Ok();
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

// A part's relationships: only the targets asked for are kept, so memory
// does not grow with their number, which is bounded all the same.
struct Relationships final : XmlEvents {
  explicit Relationships(std::string name, std::string id = "") : part(std::move(name)), wantedId(std::move(id)) {}
  std::string part;
  std::string wantedId;
  std::optional<std::string> wanted, officeDocument, styles, sharedStrings;  // the first of each
  size_t count = 0;
  void start(std::string_view name, const char** attributes) override {
    if (name != "Relationship") return;
    if (++count > kMostRelationships) {
      failure = overLimit(part + " holds more than " + std::to_string(kMostRelationships) + " relationships");
      return;
    }
    const std::string_view target = attribute(attributes, "Target");
    if (!wanted && !wantedId.empty() && attribute(attributes, "Id") == wantedId) wanted = target;
    std::string_view type = attribute(attributes, "Type");
    const size_t slash = type.rfind('/');
    if (slash != std::string_view::npos) type = type.substr(slash + 1);
    std::optional<std::string>* kind = type == "officeDocument" ? &officeDocument
                                       : type == "styles"       ? &styles
                                       : type == "sharedStrings" ? &sharedStrings
                                                                 : nullptr;
    if (kind != nullptr && !*kind) *kind = target;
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
  size_t numberFormats = 0;
  std::string part;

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
    if (name == "numFmt") {
      if (++numberFormats > kMostNumberFormats) {
        failure = overLimit(part + " holds more than " + std::to_string(kMostNumberFormats) + " number formats");
        return;
      }
      ownFormatIsDate[number(attribute(attributes, "numFmtId"))] = showsDate(attribute(attributes, "formatCode"));
    }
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
  uint64_t mostBytes = 0;  // in both files together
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
    if (failure.ok() && chars.size() + starts.size() > mostBytes)
      failure = overLimit("the shared strings take more than " + std::to_string(mostBytes >> 20) +
                          " MiB in scratch files, the most read from a workbook of this size");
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
// The sheet's rows and cells, told to the rows of the CSV.
class SheetPart final : public XmlEvents {
 public:
  SheetPart(SheetRows& rows, const StylesPart& styles, const SharedStringsPart& strings, bool date1904)
      : rows_(rows), styles_(styles), strings_(strings), date1904_(date1904) {}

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
      if (inRow_) record(rows_.endRow());
      inRow_ = false;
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
      rows_.put(piece_);
    }
  }

 private:
  enum class Kind { kNumber, kShared, kInline, kFormulaText, kBool, kError, kDate };

  void record(const Status& s) {
    if (!s.ok() && failure.ok()) failure = s;
  }

  // Text that goes straight out as it comes: inline strings and the text of
  // a formula; other values are short and read whole.
  bool streamed() const { return kind_ == Kind::kInline || kind_ == Kind::kFormulaText; }

  void startRow(std::string_view r) {
    // A row without a number goes after the one before it.
    uint64_t number = rows_.row() + 1;
    if (!r.empty()) {
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), n);
      if (ec != std::errc() || end != r.data() + r.size() || n == 0 || n > kLastRow) {
        failure = notAWorkbook("row number \"" + std::string(r) + "\"");
        return;
      }
      // Rows come in order: one out of it, or twice, would put its cells on
      // another line than its number says.
      if (n <= rows_.row()) {
        record(notAWorkbook("row number \"" + std::string(r) + "\" after row " + std::to_string(rows_.row())));
        return;
      }
      number = n;
    }
    rows_.startRow(number);
    inRow_ = true;
  }

  void startCell(const char** attributes) {
    if (!inRow_) return;
    value_.clear();
    valueTooLong_ = false;
    const std::string_view r = attribute(attributes, "r");
    const std::optional<uint64_t> ref = columnOf(r);
    // Cells come in order along their row, as rows do (cells right of the
    // last column told apart all count as that one).
    if (ref && *ref < rows_.nextColumn() && *ref < kLastColumn) {
      record(notAWorkbook("row " + std::to_string(rows_.row()) + ": cell \"" + std::string(r) + "\" out of order"));
      return;
    }
    Status s = rows_.startCell(ref ? *ref : rows_.nextColumn());
    if (!s.ok()) {
      record(s);
      return;
    }
    inCell_ = true;
    const std::string_view t = attribute(attributes, "t");
    kind_ = t == "s"           ? Kind::kShared
            : t == "inlineStr" ? Kind::kInline
            : t == "str"       ? Kind::kFormulaText
            : t == "b"         ? Kind::kBool
            : t == "e"         ? Kind::kError
            : t == "d"         ? Kind::kDate
                               : Kind::kNumber;
    const std::string_view s_ = attribute(attributes, "s");
    size_t style = 0;
    std::from_chars(s_.data(), s_.data() + s_.size(), style);
    dateStyle_ = style < styles_.dateStyle.size() && styles_.dateStyle[style];
  }

  void endCell() {
    if (!inCell_) return;
    inCell_ = false;
    if (!streamed()) putValue();
    rows_.endCell();
  }

  // A value read whole as the text the spreadsheet shows for it.
  void putValue() {
    if (value_.empty() && !valueTooLong_) return;  // an empty cell
    if (valueTooLong_) {
      failure = notAWorkbook("row " + std::to_string(rows_.row()) + ": a cell's value is too long");
      return;
    }
    switch (kind_) {
      case Kind::kShared: {
        const std::optional<double> i = parseNumber(value_);
        if (!i || *i < 0 || *i >= static_cast<double>(strings_.count) || *i != std::floor(*i)) {
          failure = notAWorkbook("row " + std::to_string(rows_.row()) + ": no shared string " + value_);
          return;
        }
        rows_.put(strings_.at(static_cast<uint64_t>(*i)));
        break;
      }
      case Kind::kBool:
        rows_.put(value_ == "1" || value_ == "true" ? "TRUE" : "FALSE");
        break;
      case Kind::kDate: {
        // An ISO 8601 date and time: its day.
        const size_t t = value_.find('T');
        rows_.put(t == std::string::npos ? value_ : value_.substr(0, t));
        break;
      }
      case Kind::kNumber: {
        const std::optional<double> v = parseNumber(value_);
        std::optional<std::string> date;
        if (v && dateStyle_) date = dateText(*v, date1904_);
        rows_.put(date ? *date : v ? numberText(*v) : value_);
        break;
      }
      case Kind::kError:
      case Kind::kInline:
      case Kind::kFormulaText:
        rows_.put(value_);
        break;
    }
  }

  void endText() {
    piece_.clear();
    decoder_.finish(piece_);
    rows_.put(piece_);
  }

  SheetRows& rows_;
  const StylesPart& styles_;
  const SharedStringsPart& strings_;
  bool date1904_;

  bool inData_ = false, inRow_ = false, inCell_ = false, inValue_ = false, inInline_ = false, inText_ = false;
  int inPhonetic_ = 0;
  Kind kind_ = Kind::kNumber;
  bool dateStyle_ = false;
  std::string value_;
  bool valueTooLong_ = false;
  EscapeDecoder decoder_;
  std::string piece_;
};

}  // namespace

Status readXlsxSheet(ZipArchive& zip, uint64_t inputBytes, SheetRows& rows) {
  // The package names its workbook, and the workbook its first sheet.
  std::string workbook = "xl/workbook.xml";
  if (zip.has("_rels/.rels")) {
    Relationships package("_rels/.rels");
    Status s = readXml(zip, "_rels/.rels", package);
    if (!s.ok()) return s;
    if (package.officeDocument) workbook = memberName("", *package.officeDocument);
  }
  if (!zip.has(workbook)) return notAWorkbook("no " + workbook);
  WorkbookPart book;
  Status s = readXml(zip, workbook, book);
  if (!s.ok()) return s;
  const std::string rels = relationshipsOf(workbook);
  Relationships parts(rels, book.firstSheetId);
  if (zip.has(rels)) s = readXml(zip, rels, parts);
  if (!s.ok()) return s;
  if (book.firstSheetId.empty() || !parts.wanted) return notAWorkbook("no sheet");
  const std::string folder = folderOf(workbook);
  const std::string sheetName = memberName(folder, *parts.wanted);

  StylesPart styles;
  if (parts.styles) {
    styles.part = memberName(folder, *parts.styles);
    if (zip.has(styles.part)) s = readXml(zip, styles.part, styles);
    if (!s.ok()) return s;
    styles.settle();
  }
  SharedStringsPart strings;
  strings.mostBytes = scratchBound(inputBytes, kStringsFloor, kStringsPerInputByte, kMostStringsBytes);
  s = strings.chars.create();
  if (s.ok()) s = strings.starts.create();
  if (!s.ok()) return s;
  if (parts.sharedStrings) {
    const std::string name = memberName(folder, *parts.sharedStrings);
    if (zip.has(name)) s = readXml(zip, name, strings);
    if (!s.ok()) return s;
  }
  s = strings.settle();
  if (!s.ok()) return s;

  SheetPart sheet(rows, styles, strings, book.date1904);
  s = readXml(zip, sheetName, sheet);
  if (!s.ok()) return s;
  return rows.finish();
}

}  // namespace quorvan
