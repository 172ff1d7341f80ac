// Errors are values: a Status says whether something worked and, if not, what
// failed and the system's reason for it (strerror text), so the screen that
// started the work can show the reason.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace quorvan {

class Status final {
 public:
  static Status Ok() { return Status(); }
  // A failed system call: `what` names the step ("write data.txt"), `err` is
  // the errno it left; the reason becomes strerror(err).
  static Status FromErrno(std::string what, int err);
  // A failure with a reason of our own wording.
  static Status Failure(std::string what, std::string reason, int err = 0);

  bool ok() const { return !failed_; }
  // The errno of a failed system call, 0 for an Ok status or our own failures.
  int code() const { return code_; }
  const std::string& what() const { return what_; }
  // The reason shown to the operator, e.g. "No space left on device".
  const std::string& reason() const { return reason_; }

 private:
  Status() = default;
  bool failed_ = false;
  int code_ = 0;
  std::string what_;
  std::string reason_;
};

// A value or the Status that explains why there is none.
template <typename T>
class Result final {
 public:
  Result(T value) : value_(std::move(value)), status_(Status::Ok()) {}  // NOLINT: implicit by design
  Result(Status failure) : status_(std::move(failure)) {}               // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace quorvan
