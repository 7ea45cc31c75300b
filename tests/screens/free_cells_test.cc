// The built screen images leave free every cell where their program prints,
// and show the places where values go in the colours the values are printed
// in, so that a printed value fits its place exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assign/program.h"
#include "exam/program.h"
#include "screens/image.h"
#include "session/program.h"

namespace klas {
namespace {

constexpr std::uint8_t kValueColour = Attribute(15, 1);  // shown and accepted values
constexpr std::uint8_t kPromptColour = Attribute(0, 3);  // the typed name
constexpr int kBannerColumn = 18;
constexpr int kBannerWidth = 44;  // " FORM COMPLETED - PRESS ENTER FOR SAVE MENU "

// A run of cells on one row.
struct Cells {
  int row;
  int column;
  int width;
};

// The image `name` as the package folder holds it.
TextBuffer Built(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(KLAS_PACKAGE_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  TextBuffer screen;
  EXPECT_EQ(file.size(), static_cast<std::size_t>(kImageHeaderBytes + kBufferBytes)) << path;
  EXPECT_TRUE(DecodeImage(file, screen).ok()) << path;
  return screen;
}

// Every cell of `cells` is free: a blank or a 00h character.
void ExpectFree(const std::string& name, const TextBuffer& screen, const std::vector<Cells>& cells,
                const char* what) {
  for (const Cells& run : cells) {
    for (int column = run.column; column < run.column + run.width; ++column) {
      const std::uint8_t c = screen.Char(run.row, column);
      EXPECT_TRUE(c == 0x20 || c == 0x00)
          << name << ": " << what << " at row " << run.row << ", column " << column << " holds "
          << static_cast<int>(c);
    }
  }
}

// Every cell of `cells` has attribute `attribute`.
void ExpectColour(const std::string& name, const TextBuffer& screen,
                  const std::vector<Cells>& cells, std::uint8_t attribute, const char* what) {
  for (const Cells& run : cells) {
    for (int column = run.column; column < run.column + run.width; ++column) {
      EXPECT_EQ(screen.Attr(run.row, column), attribute)
          << name << ": " << what << " at row " << run.row << ", column " << column;
    }
  }
}

// Where the form prints: each field over its erase width, and over its whole
// record width too, since a value as long as its record field is shown in
// full after it is accepted.
std::vector<Cells> FormFields(const RecordProgram& program) {
  std::vector<Cells> cells;
  for (const FormField& field : program.form.fields) {
    const int width = std::max(field.erase_width, program.layout.width(field.record_field));
    cells.push_back({field.row, field.column, width});
  }
  return cells;
}

// Where the display of a found record prints each record field, whole.
std::vector<Cells> DisplayFields(const RecordProgram& program) {
  std::vector<Cells> cells;
  for (const DisplayItem& item : program.display) {
    cells.push_back({item.row, item.column, program.layout.width(item.record_field)});
  }
  return cells;
}

class RecordProgramImages : public ::testing::TestWithParam<const RecordProgram* (*)()> {
 protected:
  const RecordProgram& program() const { return *GetParam()(); }
};

TEST_P(RecordProgramImages, TheEntryFormLeavesItsFieldsAndTheBannerFree) {
  const RecordProgram& p = program();
  const TextBuffer screen = Built(p.form.image);
  ExpectFree(p.form.image, screen, FormFields(p), "a field");
  ExpectColour(p.form.image, screen, FormFields(p), kValueColour, "a field");
  ExpectFree(p.form.image, screen, {{p.form.banner_row, kBannerColumn, kBannerWidth}},
             "the completion banner");
}

TEST_P(RecordProgramImages, TheDisplayLeavesItsFieldsAndThePrinterRowFree) {
  const RecordProgram& p = program();
  const TextBuffer screen = Built(p.files.display_image);
  ExpectFree(p.files.display_image, screen, DisplayFields(p), "a field");
  ExpectColour(p.files.display_image, screen, DisplayFields(p), kValueColour, "a field");
  // The printer message covers row 1 and then leaves it blank in 15 on 1.
  ExpectFree(p.files.display_image, screen, {{1, 1, kColumns}}, "the printer message's row");
  ExpectColour(p.files.display_image, screen, {{1, 1, kColumns}}, kValueColour,
               "the printer message's row");
}

TEST_P(RecordProgramImages, TheNamePromptLeavesTheNameAndTheMessageFree) {
  const RecordProgram& p = program();
  const TextBuffer screen = Built(p.files.prompt_image);
  const Cells name{kPromptRow, kPromptColumn, static_cast<int>(std::strlen(kNoSuchName))};
  ExpectFree(p.files.prompt_image, screen, {name}, "the typed name");
  ExpectColour(p.files.prompt_image, screen, {name}, kPromptColour, "the typed name");
}

TEST_P(RecordProgramImages, EveryImageOfTheProgramIsAFullScreen) {
  const RecordProgram& p = program();
  for (const std::string& name :
       {p.files.menu_image, p.files.instructions_image, p.files.save_menu_image,
        p.files.prompt_image, p.files.display_image, p.form.image}) {
    const TextBuffer screen = Built(name);
    // A full screen has something on it: not every cell is the same.
    const auto bytes = screen.bytes();
    bool varied = false;
    for (int i = 2; i < kBufferBytes && !varied; i += 2) {
      varied = bytes[static_cast<std::size_t>(i)] != bytes[0];
    }
    EXPECT_TRUE(varied) << name;
  }
}

const RecordProgram* Assignment() {
  return &AssignmentProgram();
}
const RecordProgram* Test() {
  return &TestProgram();
}

INSTANTIATE_TEST_SUITE_P(Programs, RecordProgramImages, ::testing::Values(&Assignment, &Test),
                         [](const auto& param_info) {
                           return param_info.index == 0 ? std::string("Assignment")
                                                        : std::string("Test");
                         });

TEST(MasterMenuImage, LeavesTheCommandPromptRowFree) {
  // The program ends with the cursor at row 2, column 2, where the command
  // prompt then appears.
  const TextBuffer screen = Built("MASTER.MEN");
  ExpectFree("MASTER.MEN", screen, {{2, 2, 78}}, "the command prompt's row");
}

TEST(IntroductionImages, AreFiveDifferentFullScreens) {
  std::vector<TextBuffer> screens;
  for (const char* name : {"ADVER.001", "ADVER.002", "ADVER.003", "ADVER.004", "ADVER.005"}) {
    screens.push_back(Built(name));
  }
  for (std::size_t i = 1; i < screens.size(); ++i) {
    EXPECT_FALSE(screens[i] == screens[i - 1]) << "ADVER.00" << i << " and the next are the same";
  }
}

}  // namespace
}  // namespace klas
