#include "base/status.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvan {

Status Status::FromErrno(std::string what, int err) {
  return Failure(std::move(what), std::strerror(err), err);
}

void failedPrecondition(const char* what) {
  std::fprintf(stderr, "quorvan: programming error: %s\n", what);
  std::abort();
}

std::string Status::reason() const { return file_.empty() ? reason_ : file_ + ": " + reason_; }

Status Status::about(std::string_view file) && {
  if (failed_ && file_.empty()) file_ = file;
  return std::move(*this);
}

Status Status::Failure(std::string what, std::string reason, int err) {
  Status s;
  s.failed_ = true;
  s.code_ = err;
  s.what_ = std::move(what);
  s.reason_ = std::move(reason);
  return s;
}

}  // namespace quorvan
