#include "exchange/workbook_parts.h"

#include <expat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvan {

namespace {

// Between a name's namespace and its local part, in expat's names.
constexpr char kNamespaceSeparator = ' ';
constexpr size_t kXmlBlock = 64 * 1024;

std::string_view localName(std::string_view name) {
  const size_t sep = name.rfind(kNamespaceSeparator);
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

Status notAWorkbook(const std::string& why) { return Status::Failure("xlsx", "not a workbook: " + why); }

}  // namespace

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(int fd) {
  // libzip closes the descriptor it is given: it gets a copy of its own.
  const int own = ::dup(fd);
  if (own < 0) return Status::FromErrno("dup", errno);
  int error = 0;
  zip_t* zip = zip_fdopen(own, ZIP_RDONLY, &error);
  if (zip == nullptr) {
    ::close(own);
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    const std::string reason = zip_error_strerror(&e);
    zip_error_fini(&e);
    return notAWorkbook(reason);
  }
  return std::unique_ptr<ZipArchive>(new ZipArchive(zip));
}

ZipArchive::~ZipArchive() { zip_discard(zip_); }

bool ZipArchive::has(const std::string& name) { return zip_name_locate(zip_, name.c_str(), 0) >= 0; }

Result<std::unique_ptr<ZipMember>> ZipArchive::member(const std::string& name) {
  zip_file_t* file = zip_fopen(zip_, name.c_str(), 0);
  if (file == nullptr) return notAWorkbook(name + ": " + zip_strerror(zip_));
  return std::unique_ptr<ZipMember>(new ZipMember(file, name));
}

ZipMember::~ZipMember() { zip_fclose(file_); }

Result<size_t> ZipMember::read(char* buf, size_t n) {
  const zip_int64_t got = zip_fread(file_, buf, n);
  if (got < 0) return notAWorkbook(name_ + ": " + zip_file_strerror(file_));
  return static_cast<size_t>(got);
}

std::string_view attribute(const char** attributes, std::string_view name, bool namespaced) {
  for (size_t i = 0; attributes[i] != nullptr; i += 2) {
    const std::string_view full = attributes[i];
    if (namespaced && full.find(kNamespaceSeparator) == std::string_view::npos) continue;
    if (localName(full) == name) return attributes[i + 1];
  }
  return {};
}

class XmlStream::Impl {
 public:
  Impl(XmlEvents& events, std::string part)
      : events_(events), part_(std::move(part)), parser_(XML_ParserCreateNS("UTF-8", kNamespaceSeparator)) {
    if (parser_ == nullptr) return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Impl::onStart, &Impl::onEnd);
    XML_SetCharacterDataHandler(parser_, &Impl::onText);
    XML_SetStartDoctypeDeclHandler(parser_, &Impl::onDoctype);
  }
  ~Impl() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status feed(const char* bytes, size_t n, bool last) {
    if (parser_ == nullptr) return Status::Failure("xlsx", "out of memory for the XML parser", ENOMEM);
    if (!events_.failure.ok()) return events_.failure;
    const XML_Status s = XML_Parse(parser_, bytes, static_cast<int>(n), last ? 1 : 0);
    if (!events_.failure.ok()) return events_.failure;
    if (s != XML_STATUS_OK) {
      return notAWorkbook(part_ + " line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                          XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    return Status::Ok();
  }

 private:
  static Impl& self(void* data) { return *static_cast<Impl*>(data); }
  void stopOnFailure() {
    if (!events_.failure.ok()) XML_StopParser(parser_, XML_FALSE);
  }
  static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    self(data).events_.start(localName(name), attributes);
    self(data).stopOnFailure();
  }
  static void onEnd(void* data, const XML_Char* name) {
    self(data).events_.end(localName(name));
    self(data).stopOnFailure();
  }
  static void onText(void* data, const XML_Char* text, int n) {
    self(data).events_.text(std::string_view(text, static_cast<size_t>(n)));
    self(data).stopOnFailure();
  }
  static void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Impl& me = self(data);
    if (me.events_.failure.ok()) me.events_.failure = notAWorkbook(me.part_ + " declares a document type");
    me.stopOnFailure();
  }

  XmlEvents& events_;
  std::string part_;
  XML_Parser parser_;
};

XmlStream::XmlStream(XmlEvents& events, std::string part) : impl_(std::make_unique<Impl>(events, std::move(part))) {}
XmlStream::~XmlStream() = default;
Status XmlStream::feed(const char* bytes, size_t n, bool last) { return impl_->feed(bytes, n, last); }

Status readXml(ZipArchive& zip, const std::string& name, XmlEvents& events) {
  Result<std::unique_ptr<ZipMember>> member = zip.member(name);
  if (!member.ok()) return member.status();
  XmlStream xml(events, name);
  auto block = std::make_unique_for_overwrite<char[]>(kXmlBlock);
  for (;;) {
    Result<size_t> got = (*member)->read(block.get(), kXmlBlock);
    if (!got.ok()) return got.status();
    Status s = xml.feed(block.get(), *got, *got == 0);
    if (!s.ok() || *got == 0) return s;
  }
}

}  // namespace quorvan
