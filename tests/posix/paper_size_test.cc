// The system's paper: /etc/papersize first, then the locale's.
#include "posix/paper_size.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace klas {
namespace {

namespace fs = std::filesystem;

TEST(SystemPaper, IsTheFirstNameInThePapersizeFileElseTheLocales) {
  // The process id in the name keeps test runs going on at the same time out of each other's file.
  const fs::path file =
      fs::path(::testing::TempDir()) / ("klas-papersize-" + std::to_string(::getpid()));
  struct Case {
    const char* contents;
    const char* name;
  };
  // The C locale measures A4.
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("PAPERSIZE");
  const Case cases[] = {
      {"a4\n", "a4"},
      {"# the paper of this machine\n\n  Letter  \n", "letter"},
      {"legal # for the office\n", "legal"},
      {"# nothing but a comment\n", "a4"},
      {"", "a4"},
  };
  for (const Case& c : cases) {
    // The temporary stream empties the file, writes and closes within this statement, so the next
    // line reads the whole new contents.
    std::ofstream(file) << c.contents;
    EXPECT_EQ(SystemPaperName(file.string()), c.name) << c.contents;
  }
  // $PAPERSIZE comes first.
  ::setenv("PAPERSIZE", "Letter", 1);
  // The file is still empty from the last case, which gave a4, so "letter" can only come from the
  // variable, lowercased.
  EXPECT_EQ(SystemPaperName(file.string()), "letter");
  ::unsetenv("PAPERSIZE");
  fs::remove(file);
  // A missing file counts like an empty one: the locale decides.
  EXPECT_EQ(SystemPaperName(file.string()), "a4");
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace klas
