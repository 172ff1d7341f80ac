#include "exchange/xlsx_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "register/fields.h"
#include "text/record_text.h"
#include "exchange/scratch_file.h"
#include "text/text_fold.h"

namespace quorvan {

namespace {

// A zip file's plain sizes are 32 bits unless it uses the ZIP64 extension,
// which some older readers lack: it is used only where a sheet could need
// it, by a generous bound on the XML a record takes.
constexpr uint64_t kMostSheetBytesPerRecord = 4096;
constexpr uint64_t kPlainZipLimit = uint64_t{1} << 32;
// The widest column a spreadsheet allows, in characters.
constexpr double kWidestColumn = 255;

bool isHex(char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; }

// The text as a cell holds it. A workbook holds only Unicode text, so a byte
// that is not UTF-8 becomes U+FFFD. A control byte XML cannot carry (or, as a
// carriage return, would not keep) is written _xHHHH_, as spreadsheets read
// it, and a "_x" that would read as such an escape is written _x005F_x.
std::string cellText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '_' && i + 6 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') && isHex(text[i + 2]) &&
        isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) && text[i + 6] == '_') {
      out += "_x005F_";
      ++i;
    } else if (c < 0x20 && ch != '\t' && ch != '\n') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "_x%04X_", c);
      out += escape;
      ++i;
    } else if (c < 0x80) {
      out += ch;
      ++i;
    } else if (const size_t n = utf8Length(text.substr(i)); n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

class XlsxLayout final : public WorkbookLayout {
 public:
  explicit XlsxLayout(const LayoutRequest& request) : numbered_(request.numbered), fields_(request.fields) {
    if (numbered_) widths_.push_back(displayWidth("Record"));
    for (size_t f : fields_) widths_.push_back(displayWidth(kFields[f].column));
  }
  XlsxLayout(const XlsxLayout&) = delete;
  XlsxLayout& operator=(const XlsxLayout&) = delete;
  ~XlsxLayout() override {
    // A workbook given up on is freed unwritten.
    if (book_ != nullptr) lxw_workbook_free(book_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  bool measures() const override { return true; }
  void measure(uint64_t number, const char* record) override {
    ++records_;
    size_t c = 0;
    if (numbered_) {
      widths_[c] = std::max(widths_[c], std::to_string(number).size());
      ++c;
    }
    for (size_t f : fields_) {
      widths_[c] = std::max(widths_[c], displayWidth(fieldText(record, kFields[f])));
      ++c;
    }
  }

  void begin(std::string&) override {
    if (records_ > kMostSheetRecords) {
      status_ = Status::Failure("xlsx", "a sheet holds at most " + std::to_string(kMostSheetRecords) + " records, not " +
                                            std::to_string(records_));
      return;
    }
    std::string tmpdir = ScratchFile::folder();
    // A scratch file, reached by the library through its name in /proc, so
    // nothing is left behind whatever ends the program; where that cannot
    // be, a named file unlinked once the workbook is made.
    if (Result<ScratchFile> scratch = ScratchFile::open(); scratch.ok()) {
      file_ = std::move(*scratch).release();
      path_ = "/proc/self/fd/" + std::to_string(file_.get());
      if (::access(path_.c_str(), W_OK) != 0) file_.reset();
    }
    if (!file_.valid()) {
      std::string name = tmpdir + "/quorvan-records-XXXXXX";
      file_ = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
      if (!file_.valid()) {
        status_ = Status::FromErrno("xlsx scratch file in " + tmpdir, errno);
        return;
      }
      path_ = name_ = name;
    }
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir.data();
    options.use_zip64 = records_ * kMostSheetBytesPerRecord >= kPlainZipLimit ? LXW_TRUE : LXW_FALSE;
    book_ = workbook_new_opt(path_.c_str(), &options);
    if (book_ == nullptr) {
      status_ = Status::Failure("xlsx", "cannot start a workbook in " + tmpdir);
      return;
    }
    sheet_ = workbook_add_worksheet(book_, "Register");
    text_ = workbook_add_format(book_);
    header_ = workbook_add_format(book_);
    if (sheet_ == nullptr || text_ == nullptr || header_ == nullptr) {
      status_ = Status::Failure("xlsx", "cannot start a workbook");
      return;
    }
    // "@" is the Text number format: what is typed into the sheet later
    // stays text too.
    format_set_num_format(text_, "@");
    format_set_num_format(header_, "@");
    format_set_bold(header_);
    for (size_t c = 0; c < widths_.size(); ++c) {
      // A character or two over the widest text, for the bold header and the
      // cell's margins; the record number is a number, the fields text.
      const double width = std::min(kWidestColumn, static_cast<double>(widths_[c]) + 2);
      const auto column = static_cast<lxw_col_t>(c);
      check(worksheet_set_column(sheet_, column, column, width, numbered_ && c == 0 ? nullptr : text_));
    }
    worksheet_freeze_panes(sheet_, 1, 0);
    lxw_col_t column = 0;
    if (numbered_) check(worksheet_write_string(sheet_, 0, column++, "Record", header_));
    for (size_t f : fields_)
      check(worksheet_write_string(sheet_, 0, column++, std::string(kFields[f].column).c_str(), header_));
  }

  void row(uint64_t number, const char* record, std::string&) override {
    if (!status_.ok()) return;
    ++row_;
    lxw_col_t column = 0;
    if (numbered_) check(worksheet_write_number(sheet_, row_, column++, static_cast<double>(number), nullptr));
    for (size_t f : fields_) {
      const std::string text = cellText(fieldText(record, kFields[f]));
      check(worksheet_write_string(sheet_, row_, column++, text.c_str(), text_));
    }
  }

  void end(std::string&) override {}

  Status status() const override { return status_; }

  Status writeTo(const std::function<Status(std::string_view)>& write) override {
    if (!status_.ok()) return status_;
    const lxw_error closed = workbook_close(book_);
    book_ = nullptr;
    if (!name_.empty()) ::unlink(name_.c_str());
    name_.clear();
    if (closed != LXW_NO_ERROR) return Status::Failure("xlsx", lxw_strerror(closed));
    std::string block(256 * 1024, '\0');
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(file_.get(), block.data(), block.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Status::FromErrno("read the workbook", errno);
      if (got == 0) return Status::Ok();
      at += got;
      Status s = write(std::string_view(block.data(), static_cast<size_t>(got)));
      if (!s.ok()) return s;
    }
  }

 private:
  void check(lxw_error e) {
    if (e != LXW_NO_ERROR && status_.ok()) status_ = Status::Failure("xlsx", lxw_strerror(e));
  }

  bool numbered_;
  std::vector<size_t> fields_;  // indices into kFields, in the order shown
  std::vector<size_t> widths_;  // of each column shown
  uint64_t records_ = 0;
  lxw_row_t row_ = 0;
  Status status_ = Status::Ok();
  UniqueFd file_;
  std::string path_;  // the scratch file, as the library opens it
  std::string name_;  // its name when it has one, until it is unlinked
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* text_ = nullptr;
  lxw_format* header_ = nullptr;
};

}  // namespace

std::unique_ptr<WorkbookLayout> makeWorkbookLayout(const LayoutRequest& request) {
  return std::make_unique<XlsxLayout>(request);
}

}  // namespace quorvan
