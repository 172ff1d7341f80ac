/*
 * Builds failed statuses and refines them. FromErrno and the Failure without a kind both end in
 * the Failure that takes one, which fills in the fields; about and as then adjust a status the
 * caller gives up. An errno chooses the kind through kindOfErrno, so callers can branch on the
 * kind while reason gives people the text.
 */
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
  // The first name given stays: a failure already about temp.txt still names temp.txt after
  // about("data.txt").
  if (failed_ && file_.empty()) file_ = file;
  return std::move(*this);
}

Status Status::as(ErrorKind kind) && {
  if (failed_) kind_ = kind;
  return std::move(*this);
}

ErrorKind kindOfErrno(int err) {
  switch (err) {
    case ENOENT: return ErrorKind::kNotFound;
    case EACCES:
    case EPERM: return ErrorKind::kPermission;
    case EROFS: return ErrorKind::kReadOnly;
    case ENOSPC:
    case EDQUOT: return ErrorKind::kNoSpace;
    case EILSEQ: return ErrorKind::kDamaged;
    // On Linux this equals EAGAIN, so a non-blocking lock attempt that finds the lock held counts
    // as a conflict.
    case EWOULDBLOCK: return ErrorKind::kConflict;
    case EFBIG:
    case ENOMEM: return ErrorKind::kLimit;
    case EINVAL: return ErrorKind::kInvalid;
    default: return ErrorKind::kIo;
  }
}

std::string_view errorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone: return "none";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kPermission: return "permission";
    case ErrorKind::kReadOnly: return "read-only";
    case ErrorKind::kNoSpace: return "no space";
    case ErrorKind::kDamaged: return "damaged";
    case ErrorKind::kConflict: return "conflict";
    case ErrorKind::kNotOurs: return "not ours";
    case ErrorKind::kInvalid: return "invalid";
    case ErrorKind::kLimit: return "limit";
    case ErrorKind::kIo: return "i/o";
    case ErrorKind::kUnknownOutcome: return "outcome unknown";
  }
  // Reached only by a value outside the enumerators; with no default case, the compiler can warn
  // when a new kind has no name.
  return "?";
}

Status Status::Failure(std::string what, std::string reason, int err) {
  return Failure(err == 0 ? ErrorKind::kIo : kindOfErrno(err), std::move(what), std::move(reason), err);
}

Status Status::Failure(ErrorKind kind, std::string what, std::string reason, int err) {
  Status s;
  s.failed_ = true;
  s.code_ = err;
  s.kind_ = kind;
  s.what_ = std::move(what);
  s.reason_ = std::move(reason);
  return s;
}

}  // namespace quorvan
