// The parts of a workbook: a zip file (through libzip) whose members are XML
// (read through expat, a block at a time, so memory does not grow with a
// part's size). Element and attribute names are given without their
// namespace, as the Office formats' several namespaces name the same things.
// Whatever a hostile file holds, memory stays bounded: a zip file of too
// many members or of two members of one name is refused, and so is XML
// nested too deep or with one tag, comment or name too long to hold; each
// with a failure of kind kLimit naming the bound.
#pragma once

#include <zip.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvan {

class ZipMember;

// The bounds on what is read, each far past what a spreadsheet writes.
inline constexpr uint64_t kMostZipMembers = 10000;
inline constexpr size_t kMostXmlDepth = 256;
inline constexpr size_t kMostXmlTokenBytes = 256 * 1024;

// A bound on a workbook reached: `what` says which, as "elements nested
// deeper than 256".
Status overLimit(const std::string& what);

class ZipArchive final {
 public:
  // Reads the zip file open on `fd`, which must be seekable; `fd` stays the
  // caller's. A file with more than kMostZipMembers members, or with two of
  // one name (which readers would take differently), is refused.
  static Result<std::unique_ptr<ZipArchive>> open(int fd);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  bool has(const std::string& name);
  // The member called `name`, to be read from its start.
  Result<std::unique_ptr<ZipMember>> member(const std::string& name);

 private:
  explicit ZipArchive(zip_t* zip) : zip_(zip) {}
  zip_t* zip_;
};

class ZipMember final {
 public:
  ~ZipMember();
  ZipMember(const ZipMember&) = delete;
  ZipMember& operator=(const ZipMember&) = delete;
  // Up to `n` uncompressed bytes; 0 at the end.
  Result<size_t> read(char* buf, size_t n);

 private:
  friend class ZipArchive;
  ZipMember(zip_file_t* file, std::string name) : file_(file), name_(std::move(name)) {}
  zip_file_t* file_;
  std::string name_;
};

// What an XML reader is told, in document order. `attributes` is expat's
// list: name, value, name, value, ..., nullptr.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual void start(std::string_view name, const char** attributes) = 0;
  virtual void end(std::string_view name) = 0;
  // Character data, in pieces of any size.
  virtual void text(std::string_view) {}
  // A failure found by the reader of the events; it stops the parse.
  Status failure = Status::Ok();
};

// The value of the attribute `name` (its namespace ignored), or "" when absent.
// With `namespaced`, only an attribute with a namespace prefix counts (r:id,
// not id).
std::string_view attribute(const char** attributes, std::string_view name, bool namespaced = false);

// An XML document fed to `events` in pieces. A document type declaration is
// refused: no workbook needs one, and its entities could expand without end.
// Elements nested deeper than kMostXmlDepth, and a tag, comment or other
// piece of markup longer than kMostXmlTokenBytes (which the parser would
// hold whole), are refused.
class XmlStream final {
 public:
  XmlStream(XmlEvents& events, std::string part);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // The next piece; `last` for the end of the document.
  Status feed(const char* bytes, size_t n, bool last);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole member `name` of the workbook fed to `events`.
Status readXml(ZipArchive& zip, const std::string& name, XmlEvents& events);

}  // namespace quorvan
