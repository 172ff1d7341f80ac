// Errors as values: what a Status and a Result promise, and what they refuse.
#include "base/status.h"

#include <gtest/gtest.h>

namespace quorvan::testing {
namespace {

// Only ENOENT counts: a permission error, a failure made from plain text and an Ok status must
// each answer false, or a caller would take an unreadable file for one that is not there.
TEST(Status, NotFoundIsAMissingFileAndNothingElse) {
  EXPECT_TRUE(Status::FromErrno("open data.txt", ENOENT).isNotFound());
  EXPECT_FALSE(Status::FromErrno("open data.txt", EACCES).isNotFound());
  EXPECT_FALSE(Status::Failure("modify", "changed meanwhile").isNotFound());
  EXPECT_FALSE(Status::Ok().isNotFound());
}

TEST(Status, AReasonNamesTheFileItIsAbout) {
  EXPECT_EQ(Status::FromErrno("remove", EISDIR).reason(), "Is a directory");
  // The file's name goes in front of the reason, joined by a colon and a blank.
  EXPECT_EQ(Status::FromErrno("remove", EISDIR).about("temp.txt").reason(), "temp.txt: Is a directory");
  // The first file named stays: the innermost step knows best.
  EXPECT_EQ(Status::FromErrno("write", ENOSPC).about("temp.txt").about("data.txt").reason(),
            "temp.txt: No space left on device");
  // Naming a file on an Ok status changes nothing, so a caller can chain about() onto a step
  // before knowing whether it failed.
  EXPECT_TRUE(Status::Ok().about("temp.txt").ok());
  EXPECT_EQ(Status::Ok().about("temp.txt").reason(), "");
}

TEST(Result, HoldsAValueOrAFailure) {
  Result<int> value(7);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);
  EXPECT_TRUE(value.status().ok());
  Result<int> failure(Status::FromErrno("read", EIO));
  EXPECT_FALSE(failure.ok());
  EXPECT_EQ(failure.status().reason(), "Input/output error");
}

TEST(ResultDeathTest, AnOkStatusWithoutAValueAndTheValueOfAFailureAreProgrammingErrors) {
  // EXPECT_DEATH runs the statement in a child process, so the test goes on after each abort and
  // matches the message the child left.
  EXPECT_DEATH(Result<int>{Status::Ok()}, "a Result made from an Ok status");
  Result<int> failure(Status::FromErrno("read", EIO));
  EXPECT_DEATH((void)failure.value(), "the value of a failed Result");
  EXPECT_DEATH((void)*failure, "the value of a failed Result");
  // A string this time, because the arrow operator needs a type with a member to reach.
  Result<std::string> text(Status::FromErrno("read", EIO));
  EXPECT_DEATH((void)text->size(), "the value of a failed Result");
}

}  // namespace
}  // namespace quorvan::testing
