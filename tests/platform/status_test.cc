/*
 * Checks that TRY hands a value on or returns the failure to the caller, and that system error
 * numbers end up as the right words. Number makes the outcome; NextNumber and Checked pass it
 * through TRY, one returning a Result and the other a Status. Their reached argument shows whether
 * the code after TRY ran.
 */
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/cause_name.h"

namespace klas {
namespace {

Result<int> Number(bool fails) {
  if (fails) {
    return Status::Error("no number", Cause::kDiskError);
  }
  return 41;
}

Result<int> NextNumber(bool fails, int& reached) {
  // On success TRY yields the bare 41, and the caller gets 42; on failure the function returns
  // here, before reached is set.
  const int number = TRY(Number(fails));
  reached = number;
  return number + 1;
}

Status Checked(bool fails, bool& reached) {
  // The value is dropped, but a failed Result still has to leave this function as a plain Status.
  TRY(Number(fails));
  // TRY takes a Status as well, and an Ok one lets the function go on.
  TRY(Status::Ok());
  reached = true;
  // Were the failure let past TRY, this other message would reach the test in place of "no
  // number".
  return fails ? Status::Error("unreachable") : Status::Ok();
}

TEST(Try, PassesTheValueOnAndTheFailureUp) {
  int reached = 0;
  const Result<int> next = NextNumber(false, reached);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value(), 42);
  EXPECT_EQ(reached, 41);

  // The first call left 41 here; without the reset the check for 0 below would fail.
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

TEST(FailureWords, EachErrorNumberIsToldInItsWords) {
  struct Case {
    int error;
    Target target;
    const char* words;
  };
  // The target matters for EACCES and EPERM, whose words name the file or the folder, and reading
  // or changing; EROFS and EIO read the same for either target tried. EMFILE and ENOLCK stand for
  // numbers without words of their own.
  const Case cases[] = {
      {ENOSPC, Target::kChangeFile, "no space left on the disk"},
      {EDQUOT, Target::kChangeFile, "no space left on the disk"},
      {EACCES, Target::kChangeFile, "the file may not be changed"},
      {EPERM, Target::kChangeFile, "the file may not be changed"},
      {EACCES, Target::kChangeFolder, "the folder may not be changed"},
      {EPERM, Target::kChangeFolder, "the folder may not be changed"},
      {EACCES, Target::kReadFile, "the file may not be read"},
      {EROFS, Target::kChangeFile, "the disk is read-only"},
      {EROFS, Target::kChangeFolder, "the disk is read-only"},
      {EISDIR, Target::kReadFile, "it is a folder, not a file"},
      {EFBIG, Target::kChangeFile, "the file is too large"},
      {EIO, Target::kReadFile, "a disk read or write error"},
      {EIO, Target::kChangeFolder, "a disk read or write error"},
      {ENOENT, Target::kReadFile, "the file is missing"},
      {EMFILE, Target::kReadFile, "an unexpected error"},
      {ENOLCK, Target::kChangeFile, "an unexpected error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CauseInWords(CauseOfError(c.error, c.target)), c.words)
        << std::strerror(c.error) << ", target " << static_cast<int>(c.target);
  }
}

}  // namespace
}  // namespace klas
