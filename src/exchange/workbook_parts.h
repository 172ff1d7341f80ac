// The parts of a workbook: a zip file (through libzip) whose members are XML
// (read through expat, a block at a time, so memory does not grow with a
// part's size). Element and attribute names are given without their
// namespace, as the Office formats' several namespaces name the same things.
#pragma once

#include <zip.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace quorvan {

class ZipMember;

class ZipArchive final {
 public:
  // Reads the zip file open on `fd`, which must be seekable; `fd` stays the
  // caller's.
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
