// A fresh working folder holding the package's programs' screen images, for
// running a real program in it as a teacher would.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "screens/image.h"
#include "tests/e2e/pty_session.h"

namespace klas::e2e {

namespace fs = std::filesystem;

inline const fs::path kPackage = KLAS_PACKAGE_DIR;

// The programs' pauses (a message's two seconds, the save menu's second, a
// beep's quarter) at a fifth of their length, so that a run through many
// screens does not wait them out. The scripted tests pin the real lengths;
// the sound and crash runs keep them.
inline const std::pair<std::string, std::string> kShortPauses{"KLAS_TEST_PAUSE_PERCENT", "20"};

class PackageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files a test makes are the teacher's own, as the programs make
    // them: a program takes away what others may do with them, and says so.
    ::umask(077);
    std::string name = (fs::temp_directory_path() / "klas-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name;
    for (const auto& entry : fs::directory_iterator(kPackage)) {
      if (entry.path().filename().string().find('.') != std::string::npos) {
        fs::copy_file(entry.path(), folder_ / entry.path().filename());
      }
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  SessionOptions Options(const std::string& program) const {
    SessionOptions options;
    options.program = kPackage / program;
    options.folder = folder_;
    // The bell, whatever sound device the machine running the tests has,
    // and the programs' pauses shortened.
    options.environment = {{"KLAS_SOUND", "off"}, kShortPauses};
    return options;
  }

  // The bytes of a file in the working folder.
  std::string Contents(const std::string& name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  fs::path folder_;

 public:
  // The screen an image file of the package holds.
  static TextBuffer Image(const std::string& name) {
    std::ifstream file(kPackage / name, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    TextBuffer screen;
    const Status decoded = DecodeImage(bytes, screen);
    EXPECT_TRUE(decoded.ok()) << name << ": " << decoded.message();
    return screen;
  }

  // Waits until the terminal shows the image `name` as it is.
  static bool ShowsImage(PtySession& session, const std::string& name);
};

// The cells where the terminal shows something other than `expected`; a
// NUL character shows as a blank.
inline std::string Mismatches(const PtySession& session, const TextBuffer& expected) {
  std::string mismatches;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const std::uint8_t character = expected.Char(row, column);
      const std::uint8_t shown = character == 0 ? 0x20 : character;
      if (!session.LooksLike(row, column, character, expected.Attr(row, column))) {
        char line[96];
        std::snprintf(line, sizeof line, "row %d column %d: %02X/%02X, expected %02X/%02X\n", row,
                      column, session.CellChar(row, column), session.CellAttr(row, column), shown,
                      expected.Attr(row, column));
        mismatches += line;
      }
    }
  }
  return mismatches.substr(0, 2000);
}

// Whether the terminal shows row `row` as `expected` has it.
inline bool ShowsRow(const PtySession& session, const TextBuffer& expected, int row) {
  for (int column = 1; column <= kColumns; ++column) {
    if (!session.LooksLike(row, column, expected.Char(row, column), expected.Attr(row, column))) {
      return false;
    }
  }
  return true;
}

inline bool PackageFolder::ShowsImage(PtySession& session, const std::string& name) {
  const TextBuffer image = Image(name);
  if (session.WaitUntil([&] { return Mismatches(session, image).empty(); })) {
    return true;
  }
  // Where the screen differs, for the failure's reader.
  std::cerr << "The screen is not " << name << " after the wait:\n" << Mismatches(session, image);
  return false;
}

}  // namespace klas::e2e
