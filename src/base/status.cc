#include "base/status.h"

#include <cstring>

namespace quorvan {

Status Status::FromErrno(std::string what, int err) {
  return Failure(std::move(what), std::strerror(err), err);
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
