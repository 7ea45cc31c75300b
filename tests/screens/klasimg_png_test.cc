// klasimg png: a picture of a screen image as a PC shows it, read back pixel
// by pixel: 720 x 400, every cell in the VGA's colours, blinking cells as
// they look while shown, the font's 9th column only where the PC draws it.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "screens/image.h"

namespace klas {
namespace {

namespace fs = std::filesystem;

// Sends screens through the real klasimg program and checks the pixels that come out. A test fills
// a TextBuffer, WriteImage encodes it into a file, Run starts klasimg on that file through the
// shell, and Read decodes the resulting PNG with libpng, so the calls must come in that order.
// They share folder_, a fresh temporary folder for each test. Picture then maps cells to pixels,
// and the tests compare the colours of a cell with kVga.
constexpr int kCellWidth = 9;
constexpr int kCellHeight = 16;

constexpr std::array<std::uint32_t, 16> kVga = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Pixels lie row by row, three bytes each, with no padding between rows. At does no range check,
// so coordinates must lie within width and height.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // The colour of the pixel at `x`, `y` (from 0) as 0xRRGGBB.
  std::uint32_t At(int x, int y) const {
    // In a picture 720 wide, x = 9, y = 1 gives (720 + 9) * 3 = 2187, the red byte of that pixel.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t{rgb[at]} << 16) | (std::uint32_t{rgb[at + 1]} << 8) | rgb[at + 2];
  }
  // The pixel at `x`, `y` of the cell at `row`, `column` (from 1).
  std::uint32_t InCell(int row, int column, int x, int y) const {
    // Cells count from 1 and pixels from 0: row 5, column 3, x = 8, y = 0 is the pixel at 26, 64.
    return At((column - 1) * kCellWidth + x, (row - 1) * kCellHeight + y);
  }
  // Every colour the cell shows.
  std::vector<std::uint32_t> CellColours(int row, int column) const {
    std::vector<std::uint32_t> colours;
    for (int y = 0; y < kCellHeight; ++y) {
      for (int x = 0; x < kCellWidth; ++x) {
        const std::uint32_t colour = InCell(row, column, x, y);
        if (std::find(colours.begin(), colours.end(), colour) == colours.end()) {
          colours.push_back(colour);
        }
      }
    }
    // Sorted, the result does not depend on which pixel comes first, but expected lists must be in
    // ascending order too.
    std::sort(colours.begin(), colours.end());
    return colours;
  }
};

class KlasimgPng : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "klas-png-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so folder_ can be set only afterwards.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name;
  }
  void TearDown() override { fs::remove_all(folder_); }

  void WriteImage(const std::string& name, const TextBuffer& screen) const {
    const std::vector<std::uint8_t> bytes = EncodeImage(screen);
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // klasimg opens it.
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // Runs klasimg png on `image` into `png`; its exit code, and what it said.
  int Run(const std::string& image, const std::string& png, std::string* said = nullptr) const {
    const fs::path said_path = folder_ / "said.txt";
    const std::string command = std::string(KLAS_KLASIMG) + " png '" + (folder_ / image).string() +
                                "' '" + (folder_ / png).string() + "' 2>'" + said_path.string() +
                                "'";
    const int status = std::system(command.c_str());
    if (said != nullptr) {
      std::ifstream in(said_path);
      said->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // std::system gives a wait status, not an exit code. A run that did not exit normally becomes
    // -1, which matches neither the 0 nor the 1 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  Picture Read(const std::string& png) const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    // This reads the header only, which supplies the width and height. On failure the picture
    // stays 0 x 0, so the caller's size assertion ends the test before a pixel is read.
    if (!png_image_begin_read_from_file(&image, (folder_ / png).c_str())) {
      ADD_FAILURE() << png << ": " << image.message;
      return picture;
    }
    // The format must be set before PNG_IMAGE_SIZE, which depends on it: 720 x 400 in RGB takes
    // 864000 bytes.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
      ADD_FAILURE() << png << ": " << image.message;
    }
    return picture;
  }

  fs::path folder_;
};

TEST_F(KlasimgPng, EveryColourIsTheVgasAndBlinkingCellsShowAsShown) {
  TextBuffer screen;
  screen.Fill(' ', Attribute(7, 0));
  // Row r + 1 has the full block in foreground colour r on each background;
  // row 18 each background alone, blinking.
  for (int foreground = 0; foreground < 16; ++foreground) {
    for (int background = 0; background < 8; ++background) {
      screen.Put(foreground + 1, background + 1, 0xDB, Attribute(foreground, background));
      screen.Put(foreground + 1, background + 10, ' ', Attribute(foreground, background));
    }
  }
  for (int background = 0; background < 8; ++background) {
    // Adding 16 to the foreground asks for blinking: 31 is colour 15, blinking.
    screen.Put(18, background + 1, ' ', Attribute(15 + 16, background));
    screen.Put(19, background + 1, 0xDB, Attribute(14 + 16, background));
  }
  WriteImage("COLOURS", screen);
  ASSERT_EQ(Run("COLOURS", "colours.png"), 0);
  const Picture picture = Read("colours.png");
  ASSERT_EQ(picture.width, 720);
  ASSERT_EQ(picture.height, 400);
  for (int foreground = 0; foreground < 16; ++foreground) {
    for (int background = 0; background < 8; ++background) {
      SCOPED_TRACE("colour " + std::to_string(foreground) + " on " + std::to_string(background));
      // A single colour also proves that the block fills the 9th column; otherwise the background
      // would show there as a second colour.
      EXPECT_EQ(picture.CellColours(foreground + 1, background + 1),
                std::vector<std::uint32_t>{kVga[foreground]});
      EXPECT_EQ(picture.CellColours(foreground + 1, background + 10),
                std::vector<std::uint32_t>{kVga[background]});
    }
  }
  for (int background = 0; background < 8; ++background) {
    SCOPED_TRACE("blinking on " + std::to_string(background));
    // Blinking must not be taken for a bright background, which would give kVga[background + 8].
    EXPECT_EQ(picture.CellColours(18, background + 1),
              std::vector<std::uint32_t>{kVga[background]});
    // The block shows in colour 14, so the cell is drawn in its visible phase; hidden, it would
    // show only the background.
    EXPECT_EQ(picture.CellColours(19, background + 1), std::vector<std::uint32_t>{kVga[14]});
  }
}

TEST_F(KlasimgPng, GlyphsAreThePcsWithTheNinthColumnOnlyForLineDrawing) {
  TextBuffer screen;
  screen.Fill(0, Attribute(15, 1));
  const struct {
    std::uint8_t character;
    bool ninth_column_repeats;  // line drawing, C0h-DFh, runs on into the next cell
  } glyphs[] = {{'A', false}, {0xC4, true}, {0xCD, true}, {0xB0, false}, {0x03, false}};
  for (std::size_t i = 0; i < std::size(glyphs); ++i) {
    // Glyphs go in columns 1, 3, 5, 7 and 9, each followed by a 00h cell.
    screen.Put(5, 2 * static_cast<int>(i) + 1, glyphs[i].character, Attribute(15, 1));
  }
  WriteImage("GLYPHS", screen);
  ASSERT_EQ(Run("GLYPHS", "glyphs.png"), 0);
  const Picture picture = Read("glyphs.png");
  ASSERT_EQ(picture.width, 720);
  for (std::size_t i = 0; i < std::size(glyphs); ++i) {
    const int column = 2 * static_cast<int>(i) + 1;
    SCOPED_TRACE("character " + std::to_string(glyphs[i].character));
    EXPECT_EQ(picture.CellColours(5, column), (std::vector<std::uint32_t>{kVga[1], kVga[15]}))
        << "the glyph in colour 15 on 1";
    bool repeats = true;
    bool ninth_blank = true;
    for (int y = 0; y < kCellHeight; ++y) {
      repeats = repeats && picture.InCell(5, column, 8, y) == picture.InCell(5, column, 7, y);
      ninth_blank = ninth_blank && picture.InCell(5, column, 8, y) == kVga[1];
    }
    // A glyph with columns 8 and 9 both blank also passes the equality test, so a repeat counts
    // only if the 9th column has some ink.
    EXPECT_EQ(repeats && !ninth_blank, glyphs[i].ninth_column_repeats);
  }
  // Column 2 follows "A", so this also shows that nothing spills over from its cell.
  EXPECT_EQ(picture.CellColours(5, 2), std::vector<std::uint32_t>{kVga[1]}) << "00h is a blank";
}

TEST_F(KlasimgPng, ImageThatCannotBeReadGivesNoPicture) {
  // The length is given because the 00h in the middle would otherwise end the string after one
  // byte.
  std::ofstream(folder_ / "SHORT", std::ios::binary) << std::string("\xFD\x00\xB8", 3);
  const struct {
    const char* image;
    const char* png;
    const char* said;
  } cases[] = {
      {"MISSING", "missing.png", "MISSING"},
      {"SHORT", "short.png", "SHORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    std::string said;
    EXPECT_EQ(Run(c.image, c.png, &said), 1);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(folder_ / c.png));
  }
  TextBuffer screen;
  WriteImage("BLANK", screen);
  std::string said;
  // Here the image is good and the output folder is missing, so the message must name the output.
  EXPECT_EQ(Run("BLANK", "no-folder/blank.png", &said), 1);
  EXPECT_NE(said.find("blank.png"), std::string::npos) << said;
}

}  // namespace
}  // namespace klas
