// What a change to a file came to. Three answers, because a replacement has a
// moment after which it cannot be undone: once the new file has its name, the
// change is made, even if the folder sync that makes the name survive a
// power cut then fails.
#pragma once

#include <utility>

#include "base/status.h"

namespace quorvan {

class Outcome final {
 public:
  enum class Kind {
    kDone,        // made and synced to the disk
    kNotDone,     // nothing changed; the status says why
    kNotDurable,  // made, but it may not survive a power cut; the status says why
  };

  static Outcome Done() { return Outcome(Kind::kDone, Status::Ok()); }
  static Outcome NotDone(Status why) { return Outcome(Kind::kNotDone, std::move(why)); }
  static Outcome NotDurable(Status why) { return Outcome(Kind::kNotDurable, std::move(why)); }

  Kind kind() const { return kind_; }
  // The change is in place, whether or not it is safe on disk yet.
  bool made() const { return kind_ != Kind::kNotDone; }
  bool durable() const { return kind_ == Kind::kDone; }
  // Ok for kDone; otherwise what failed and why.
  const Status& status() const { return status_; }

 private:
  Outcome(Kind kind, Status status) : kind_(kind), status_(std::move(status)) {}
  Kind kind_;
  Status status_;
};

}  // namespace quorvan
