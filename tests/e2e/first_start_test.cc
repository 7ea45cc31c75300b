// A program started in a folder without its screens (after a cd elsewhere)
// takes nothing over: one line says what is missing and where the package is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/e2e/package_folder.h"
#include "tests/e2e/pty_session.h"

namespace klas::e2e {
namespace {

class FirstStart : public PackageFolder {
 protected:
  // The folder as a teacher's other folders are: no screens in it.
  void Empty() {
    for (const auto& entry : fs::directory_iterator(folder_)) {
      fs::remove(entry.path());
    }
  }
  // The message the program left on the screen, its rows joined.
  static std::string Said(const PtySession& session) { return session.JoinedRows(1, 4); }
};

TEST_F(FirstStart, EachProgramSaysWhichScreenIsMissingAndWhereThePackageIs) {
  const struct {
    const char* program;
    const char* image;
  } programs[] = {{"KLASMENU", "ADVER.001"}, {"KLASWORK", "SCHOOL.MEN"}, {"KLASEXAM", "TESTS.MEN"}};
  Empty();
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    PtySession session(Options(p.program));
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.WaitForExit(), 1);
    const std::string said = Said(session);
    EXPECT_NE(said.find(std::string(p.program) + " cannot start here: its screen " + p.image +
                        " is not in the folder " + folder_.string() + "."),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("The programs and their screens are in " + kPackage.string()),
              std::string::npos)
        << said;
    EXPECT_TRUE(session.PenIsDefault());
    EXPECT_EQ(session.Bells(), 0);
  }
  EXPECT_TRUE(fs::is_empty(folder_)) << "nothing may be made in a folder the program refused";
}

// A folder whose name holds escapes and a right-to-left override: the
// message writes them out, and no byte of it is a control the program did
// not mean.
TEST_F(FirstStart, AHostileFolderNameIsWrittenOut) {
  const fs::path hostile = folder_ /
                           "\x1b]0;TITLE\a\x1b[2J\xe2\x80\xae"
                           "evil";
  fs::create_directory(hostile);
  const fs::path said_path = folder_ / "said.txt";
  const std::string command = "cd \"" + hostile.string() + "\" && " +
                              (kPackage / "KLASWORK").string() + " 2>\"" + said_path.string() +
                              "\"";
  EXPECT_NE(std::system(command.c_str()), 0);
  std::ifstream in(said_path, std::ios::binary);
  const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(said.find("is not in the folder " + folder_.string() +
                      "/\\x1B]0;TITLE\\x07\\x1B[2J\\u202Eevil."),
            std::string::npos)
      << said;
  for (char c : said) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << int{byte};
  }
}

TEST_F(FirstStart, ThePackageFolderIsNamedOnlyWhereItHoldsTheScreen) {
  // A copy of the program alone, away from its screens.
  Empty();
  fs::copy_file(kPackage / "KLASWORK", folder_ / "KLASWORK");
  SessionOptions options = Options("KLASWORK");
  options.program = folder_ / "KLASWORK";
  PtySession session(options);
  ASSERT_TRUE(session.started());
  EXPECT_EQ(session.WaitForExit(), 1);
  const std::string said = Said(session);
  EXPECT_NE(said.find("KLASWORK cannot start here: its screen SCHOOL.MEN is not in the folder"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("The programs and their screens are in"), std::string::npos) << said;
  EXPECT_NE(said.find("Start KLASWORK in the folder that holds the programs and their screens."),
            std::string::npos)
      << said;
}

TEST_F(FirstStart, AFolderInPlaceOfTheScreenIsNamedForWhatItIs) {
  Empty();
  fs::create_directory(folder_ / "TESTS.MEN");
  PtySession session(Options("KLASEXAM"));
  ASSERT_TRUE(session.started());
  EXPECT_EQ(session.WaitForExit(), 1);
  const std::string said = Said(session);
  EXPECT_NE(said.find("KLASEXAM cannot start here: its screen TESTS.MEN in the folder " +
                      folder_.string() + " is not a file."),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace klas::e2e
