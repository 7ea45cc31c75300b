// What a program started outside the teacher's folder says: the command that
// starts the launcher is one a shell takes as it stands.
#include <gtest/gtest.h>

#include <string>

#include "posix/system_posix.h"

namespace klas {
namespace {

TEST(MissingImageMessage, NamesTheLauncherAsAShellTakesIt) {
  const struct {
    std::string launcher, told;
  } cases[] = {
      {"klas", "Type klas to start"},
      {"/srv/klas-1.0/build_package/installed/bin/klas",
       "Type /srv/klas-1.0/build_package/installed/bin/klas to start"},
      {"/home/ann/my klas/bin/klas", "Type '/home/ann/my klas/bin/klas' to start"},
      {"/home/o'neil/klas/bin/klas", "Type '/home/o'\\''neil/klas/bin/klas' to start"},
      {"/home/ann/$HOME;rm/bin/klas", "Type '/home/ann/$HOME;rm/bin/klas' to start"},
  };
  for (const auto& c : cases) {
    const std::string message =
        MissingImageMessage("KLASWORK", "SCHOOL.MEN", "/home/ann", false, std::nullopt, c.launcher);
    EXPECT_NE(message.find(c.told + " KLAS in the teacher's folder."), std::string::npos)
        << message;
  }
  EXPECT_EQ(MissingImageMessage("KLASWORK", "SCHOOL.MEN", "/home/ann", false, "/srv/klas", ""),
            "KLASWORK cannot start here: its screen SCHOOL.MEN is not in the folder /home/ann. The "
            "programs and their screens are in /srv/klas; start KLASWORK there.");
}

}  // namespace
}  // namespace klas
