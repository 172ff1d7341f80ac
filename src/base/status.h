// Errors are values: a Status says whether something worked and, if not, what
// failed and the system's reason for it (strerror text), so the screen that
// started the work can show the reason.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvan {

// What kind of failure a Status is, for callers to decide on; the message is
// for people, and no caller compares it.
enum class ErrorKind {
  kNone,        // an Ok status
  kNotFound,    // the file or folder is not there (ENOENT)
  kPermission,  // not allowed (EACCES, EPERM)
  kReadOnly,    // the file system or the file cannot be written (EROFS)
  kNoSpace,     // no space or quota left (ENOSPC, EDQUOT)
  kDamaged,     // the bytes are not what they must be (a checksum, a format)
  kConflict,    // someone else changed or holds it meanwhile
  kNotOurs,     // a file of another user's or another program's: left alone
  kInvalid,     // the input or the request cannot be carried out as given
  kLimit,       // a bound on size, depth or count was reached
  kIo,          // any other failure of the system
  kUnknownOutcome,  // a change whose outcome is not known: the link to its
                    // server was lost at its commit, which may have been made
};
// "not found", "permission", ... for tests and logs.
std::string_view errorKindName(ErrorKind kind);
// The kind of a failed system call's errno.
ErrorKind kindOfErrno(int err);

// Stops the program on a broken precondition: a programming error, never an
// outcome to report. Says which.
[[noreturn]] void failedPrecondition(const char* what);

class Status final {
 public:
  static Status Ok() { return Status(); }
  // A failed system call: `what` names the step ("write data.txt"), `err` is
  // the errno it left; the reason becomes strerror(err).
  static Status FromErrno(std::string what, int err);
  // A failure with a reason of our own wording; its kind is that of `err`
  // (kIo for 0) unless said.
  static Status Failure(std::string what, std::string reason, int err = 0);
  static Status Failure(ErrorKind kind, std::string what, std::string reason, int err = 0);

  bool ok() const { return !failed_; }
  // The file or folder asked for is not there (ENOENT): for most callers an
  // empty register rather than a fault.
  bool isNotFound() const { return kind_ == ErrorKind::kNotFound; }
  // The errno of a failed system call, 0 for an Ok status or our own failures.
  int code() const { return code_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }
  const std::string& what() const { return what_; }
  // The reason shown to the operator, e.g. "No space left on device", after
  // the name of the file it is about when one was given: "temp.txt: Is a
  // directory". (The register's own failures name no file: the screens say
  // "data.txt" themselves.)
  std::string reason() const;
  // Whether the reason names the file it is about.
  bool namesFile() const { return !file_.empty(); }

  // This failure, said to be about `file`, unless a file is named already.
  // An Ok status stays Ok.
  Status about(std::string_view file) &&;
  // This failure as one of `kind`. An Ok status stays Ok.
  Status as(ErrorKind kind) &&;

 private:
  Status() = default;
  bool failed_ = false;
  int code_ = 0;
  ErrorKind kind_ = ErrorKind::kNone;
  std::string what_;
  std::string reason_;
  std::string file_;
};

// A value or the Status that explains why there is none.
template <typename T>
class Result final {
 public:
  Result(T value) : value_(std::move(value)), status_(Status::Ok()) {}  // NOLINT: implicit by design
  // REQUIRES: `failure` is not Ok; a Result without a value needs a reason.
  Result(Status failure) : status_(std::move(failure)) {  // NOLINT: implicit by design
    if (status_.ok()) failedPrecondition("a Result made from an Ok status");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  // REQUIRES: ok(). The value of a failure is a programming error.
  T& value() { return checked(); }
  const T& value() const { return checked(); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }
  T& operator*() { return checked(); }
  const T& operator*() const { return checked(); }

 private:
  T& checked() {
    if (!value_) failedPrecondition("the value of a failed Result");
    return *value_;
  }
  const T& checked() const {
    if (!value_) failedPrecondition("the value of a failed Result");
    return *value_;
  }

  std::optional<T> value_;
  Status status_;
};

}  // namespace quorvan
