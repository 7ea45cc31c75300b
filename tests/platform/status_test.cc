#include "platform/status.h"

#include <gtest/gtest.h>

#include <string>

namespace klas {
namespace {

Result<int> Number(bool fails) {
  if (fails) {
    return Status::Error("no number", Cause::kDiskError);
  }
  return 41;
}

Result<int> NextNumber(bool fails, int& reached) {
  const int number = TRY(Number(fails));
  reached = number;
  return number + 1;
}

Status Checked(bool fails, bool& reached) {
  TRY(Number(fails));
  TRY(Status::Ok());
  reached = true;
  return fails ? Status::Error("unreachable") : Status::Ok();
}

TEST(Try, PassesTheValueOnAndTheFailureUp) {
  int reached = 0;
  const Result<int> next = NextNumber(false, reached);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value(), 42);
  EXPECT_EQ(reached, 41);

  reached = 0;
  const Result<int> failed = NextNumber(true, reached);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message(), "no number");
  EXPECT_EQ(failed.status().cause(), Cause::kDiskError);
  EXPECT_EQ(reached, 0);
}

TEST(Try, ReturnsAStatusFromAFunctionOfStatus) {
  bool reached = false;
  EXPECT_TRUE(Checked(false, reached).ok());
  EXPECT_TRUE(reached);
  reached = false;
  const Status failed = Checked(true, reached);
  EXPECT_EQ(failed.message(), "no number");
  EXPECT_FALSE(reached);
}

}  // namespace
}  // namespace klas
