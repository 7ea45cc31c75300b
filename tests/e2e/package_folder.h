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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "screens/image.h"
#include "tests/e2e/pty_session.h"
#include "tests/support/same.h"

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

  // Waits until the terminal shows the image `name` as it is; where it does
  // not by then, the rows that differ and their cells.
  static ::testing::AssertionResult ShowsImage(PtySession& session, const std::string& name);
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

// The rows where the terminal shows something other than `expected`, each
// as shown and as expected, in the characters' bytes (a NUL character as a
// blank); then the cells that differ.
inline std::string DifferingRows(const PtySession& session, const TextBuffer& expected) {
  std::string rows;
  for (int row = 1; row <= kRows; ++row) {
    if (ShowsRow(session, expected, row)) {
      continue;
    }
    std::vector<std::uint8_t> wanted;
    for (int column = 1; column <= kColumns; ++column) {
      const std::uint8_t character = expected.Char(row, column);
      wanted.push_back(character == 0 ? 0x20 : character);
    }
    const std::string shown = session.RowText(row);
    rows += "row " + std::to_string(row) + "\n  shown:    \"" +
            testing::Escaped(
                std::span(reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size())) +
            "\"\n  expected: \"" + testing::Escaped(wanted) + "\"\n";
  }
  return rows + Mismatches(session, expected);
}

inline ::testing::AssertionResult PackageFolder::ShowsImage(PtySession& session,
                                                            const std::string& name) {
  const TextBuffer image = Image(name);
  if (session.WaitUntil([&] { return Mismatches(session, image).empty(); })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the screen is not " << name << " after the wait:\n"
                                       << DifferingRows(session, image);
}

// Waits until `text` (code-page-437 bytes) stands on row `row`; where it
// does not by then, what the row shows.
inline ::testing::AssertionResult ShowsText(PtySession& session, int row, std::string_view text,
                                            std::chrono::milliseconds limit = kWaitLimit) {
  if (session.WaitForText(row, text, limit)) {
    return ::testing::AssertionSuccess();
  }
  const std::string shown = session.RowText(row);
  auto bytes = [](std::string_view part) {
    return testing::Escaped(
        std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
  };
  return ::testing::AssertionFailure() << "row " << row << " does not show \"" << bytes(text)
                                       << "\" after the wait; it shows \"" << bytes(shown) << "\"";
}

}  // namespace klas::e2e
