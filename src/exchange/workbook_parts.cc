/*
 * Pulls a zip member through libzip and pushes it through expat into an XmlEvents, one block at a
 * time. ZipArchive::open() checks the member count and names up front; readXml() then alternates
 * ZipMember::read() and XmlStream::feed(). Expat's callbacks return nothing, so a failure found
 * inside one is left in events.failure, which stops the parser and is what feed() returns. It
 * stays set, so an XmlEvents that has failed is fed nothing more.
 */
#include "exchange/workbook_parts.h"

#include <expat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quorvan {

namespace {

// Between a name's namespace and its local part, in expat's names.
constexpr char kNamespaceSeparator = ' ';
// Must fit an int, as feed() casts the length to one for expat.
constexpr size_t kXmlBlock = 64 * 1024;

// Splits at the last blank, since a local name cannot hold one: "urn:x row" gives "row", and a
// plain "row" comes back as it is. The result points into the argument's storage.
std::string_view localName(std::string_view name) {
  const size_t sep = name.rfind(kNamespaceSeparator);
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

Status notAWorkbook(const std::string& why) { return Status::Failure("xlsx", "not a workbook: " + why); }

}  // namespace

Status overLimit(const std::string& what) {
  return Status::Failure(ErrorKind::kLimit, "xlsx", "over a limit of the import: " + what);
}

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(int fd) {
  // libzip closes the descriptor it is given: it gets a copy of its own.
  const int own = ::dup(fd);
  // The copy shares its file offset with `fd`, so reading the zip can move the caller's offset.
  if (own < 0) return Status::FromErrno("dup", errno);
  int error = 0;
  zip_t* zip = zip_fdopen(own, ZIP_RDONLY, &error);
  // On failure libzip has not taken the descriptor over, so the copy is closed here.
  if (zip == nullptr) {
    ::close(own);
    zip_error_t e;
    zip_error_init_with_code(&e, error);
    const std::string reason = zip_error_strerror(&e);
    zip_error_fini(&e);
    return notAWorkbook(reason);
  }
  // From here the archive owns `zip`, so the early returns below release it. The constructor is
  // private, which rules out make_unique.
  auto archive = std::unique_ptr<ZipArchive>(new ZipArchive(zip));
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  if (count < 0 || static_cast<uint64_t>(count) > kMostZipMembers)
    return overLimit("more than " + std::to_string(kMostZipMembers) + " members in the zip file");
  // libzip finds the first of two members of one name, other readers the
  // last: such a file means different things to different readers.
  std::vector<std::string_view> names;
  // The views point at libzip's own strings, valid while the archive is open; the count was
  // bounded first, so at most 10000 are held.
  names.reserve(static_cast<size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) return notAWorkbook(zip_strerror(zip));
    names.emplace_back(name);
  }
  // Sorting puts equal names side by side for adjacent_find: a, b, a becomes a, a, b and is
  // refused. The comparison is by exact bytes, so names differing only in case pass.
  std::sort(names.begin(), names.end());
  if (const auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end())
    return notAWorkbook("two members named " + std::string(*twice));
  return archive;
}

// Discarding closes the archive without trying to write anything back.
ZipArchive::~ZipArchive() { zip_discard(zip_); }

// The result is an index, so 0 is a member found and -1 means none.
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

// Expat gives r:id as its namespace, a blank and "id", but an unprefixed id as just "id"; the
// blank is what `namespaced` looks for. Without it the first match wins, prefixed or not. The
// value lives in expat's memory, so copy it to keep it past the start() call.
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
    // A constructor cannot return a Status; feed() reports the missing parser instead.
    if (parser_ == nullptr) return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Impl::onStart, &Impl::onEnd);
    XML_SetCharacterDataHandler(parser_, &Impl::onText);
    XML_SetStartDoctypeDeclHandler(parser_, &Impl::onDoctype);
    // Comments and the like come here, so that every piece of markup read
    // marks how far the parser got.
    XML_SetDefaultHandlerExpand(parser_, &Impl::onOther);
  }
  ~Impl() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  // The parser holds this object's address as its user data, so a copy would leave the callbacks
  // pointing at the wrong object.
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Status feed(const char* bytes, size_t n, bool last) {
    if (parser_ == nullptr) return Status::Failure("xlsx", "out of memory for the XML parser", ENOMEM);
    if (!events_.failure.ok()) return events_.failure;
    const XML_Status s = XML_Parse(parser_, bytes, static_cast<int>(n), last ? 1 : 0);
    // Looked at before expat's own status: a stopped parser also returns an error, and its
    // "aborted" would hide the real reason.
    if (!events_.failure.ok()) return events_.failure;
    if (s != XML_STATUS_OK) {
      return notAWorkbook(part_ + " line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " +
                          XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    // What the parser holds unparsed is the piece of markup it is in the
    // middle of: one too long would be held whole.
    fed_ += n;
    // One block beyond the bound is let through. With 64 KiB blocks, a document opening with a tag
    // that never ends passes at the fifth block (320 KiB, the exact sum) and is refused at the
    // sixth.
    if (fed_ - parsed_ > kMostXmlTokenBytes + n)
      return overLimit(part_ + " holds a tag, comment or name longer than " +
                       std::to_string(kMostXmlTokenBytes / 1024) + " KiB");
    return Status::Ok();
  }

 private:
  static Impl& self(void* data) { return *static_cast<Impl*>(data); }
  void stopOnFailure() {
    // XML_FALSE ends the parse for good. Expat may still make a callback or so afterwards, hence
    // the checks elsewhere that keep the first failure.
    if (!events_.failure.ok()) XML_StopParser(parser_, XML_FALSE);
  }
  // Where the piece of markup being told ends, in the whole document.
  void mark() {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    // A 10-byte tag starting at byte 100 moves the mark to 110.
    if (at >= 0) parsed_ = static_cast<uint64_t>(at) + static_cast<uint64_t>(XML_GetCurrentByteCount(parser_));
  }
  static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    Impl& me = self(data);
    me.mark();
    // The root counts as 1, so depth 256 passes and 257 fails without reaching start().
    if (++me.depth_ > kMostXmlDepth) {
      if (me.events_.failure.ok())
        me.events_.failure = overLimit(me.part_ + " nests elements deeper than " + std::to_string(kMostXmlDepth));
    } else {
      me.events_.start(localName(name), attributes);
    }
    me.stopOnFailure();
  }
  static void onEnd(void* data, const XML_Char* name) {
    Impl& me = self(data);
    me.mark();
    --me.depth_;
    me.events_.end(localName(name));
    me.stopOnFailure();
  }
  static void onText(void* data, const XML_Char* text, int n) {
    Impl& me = self(data);
    me.mark();
    me.events_.text(std::string_view(text, static_cast<size_t>(n)));
    me.stopOnFailure();
  }
  static void onOther(void* data, const XML_Char*, int) { self(data).mark(); }
  static void onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    Impl& me = self(data);
    // Expat calls this before it reads the declaration's internal subset, so no entity gets
    // defined.
    if (me.events_.failure.ok()) me.events_.failure = notAWorkbook(me.part_ + " declares a document type");
    me.stopOnFailure();
  }

  XmlEvents& events_;
  std::string part_;
  XML_Parser parser_;
  size_t depth_ = 0;
  uint64_t fed_ = 0;     // bytes given to the parser
  uint64_t parsed_ = 0;  // the end of the last piece it told
};

XmlStream::XmlStream(XmlEvents& events, std::string part) : impl_(std::make_unique<Impl>(events, std::move(part))) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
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
    // The empty read at the member's end is fed too, as the last piece: only then does expat
    // report a document cut short, or an empty one.
    Status s = xml.feed(block.get(), *got, *got == 0);
    if (!s.ok() || *got == 0) return s;
  }
}

}  // namespace quorvan
