// The suite's set-up test: makes the real users of the tests of shared
// folders before any of those tests starts, once for the whole run. Not as
// root it makes nothing and says that it skipped; the tests skip too.
#include <unistd.h>

#include <iostream>

#include "tests/support/real_users.h"

namespace {

// What CTest counts as a skipped test (SKIP_RETURN_CODE in tests/CMakeLists.txt).
constexpr int kSkipped = 77;

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::cout << "real users are made only when the tests run as root\n";
    return kSkipped;
  }
  const klas::Status made = klas::testing::MakeRealUsers();
  if (!made.ok()) {
    std::cerr << made.message() << "\n";
    return 1;
  }
  std::cout << "made or found " << klas::testing::kTeacher << ", " << klas::testing::kColleague
            << ", " << klas::testing::kOutsider << " and " << klas::testing::kStaffGroup << "\n";
  return 0;
}
