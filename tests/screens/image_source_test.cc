// The text source of a screen image: reading it, its error messages, and
// the round trip source -> image -> source.
#include "screens/image_source.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screens/image.h"
#include "tests/support/case_name.h"
#include "tests/support/same.h"

namespace klas {
namespace {

// A small source to change line by line: a legend of two letters, 25 screen
// rows of blanks and 25 colour rows of "b". Line numbers: the legend is on
// lines 1-3, "screen" on line 4, screen row r on line 4 + r, "colours" on
// line 30, colour row r on line 30 + r.
class SourceFixture : public ::testing::Test {
 protected:
  static constexpr int kScreenLine = 4;
  static constexpr int kColoursLine = 30;

  SourceFixture() {
    lines_ = {"legend", "b = 15 on 1", "r = 31 on 4", "screen"};
    for (int row = 1; row <= kRows; ++row) {
      lines_.push_back("|" + std::string(kColumns, ' ') + "|");
    }
    lines_.push_back("colours");
    for (int row = 1; row <= kRows; ++row) {
      lines_.push_back("|" + std::string(kColumns, 'b') + "|");
    }
  }

  // Line `number`, counted from 1.
  std::string& Line(int number) { return lines_[static_cast<std::size_t>(number - 1)]; }
  std::string& ScreenRow(int row) { return Line(kScreenLine + row); }
  std::string& ColourRow(int row) { return Line(kColoursLine + row); }

  std::string Text() const {
    std::string text;
    for (const std::string& line : lines_) {
      text += line + "\n";
    }
    return text;
  }

  Result<ImageSource> Parse() const { return ParseImageSource(Text(), "TEST.txt"); }

  std::vector<std::string> lines_;
};

TEST_F(SourceFixture, ReadsGlyphsAsCodePage437AndLettersAsAttributes) {
  // Row 3 from column 1: a frame corner, a line, a PC smiley, e acute, a
  // 00h cell, a no-break space (FFh), a bar inside the row, the house (7Fh).
  ScreenRow(3) = "|╔═☺é␀\u00a0|⌂" + std::string(kColumns - 8, ' ') + "|";
  ColourRow(3) = "|rr" + std::string(kColumns - 2, 'b') + "|";
  auto parsed = Parse();
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  const TextBuffer& screen = parsed.value().screen;
  const std::vector<std::uint8_t> expected{0xC9, 0xCD, 0x01, 0x82, 0x00, 0xFF, '|', 0x7F, ' '};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(screen.Char(3, static_cast<int>(i) + 1), expected[i]) << "column " << i + 1;
  }
  EXPECT_EQ(screen.Attr(3, 1), 0xCF);  // blinking bright white on red
  EXPECT_EQ(screen.Attr(3, 3), 0x1F);
  EXPECT_EQ(screen.Char(25, 80), ' ');
  EXPECT_EQ(screen.Attr(25, 80), 0x1F);
}

TEST_F(SourceFixture, AcceptsCommentsBlankLinesRowNumbersAndWindowsLineEnds) {
  lines_.insert(lines_.begin(), {"# A header comment", "#second", ""});
  Line(3 + kScreenLine + 1) += " 1";  // screen row 1, numbered
  lines_.insert(lines_.begin() + 3 + kScreenLine, "#         1         2  a ruler");
  std::string text = Text();
  std::string crlf;
  for (char c : text) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  auto parsed = ParseImageSource(crlf, "TEST.txt");
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  EXPECT_EQ(parsed.value().style.comments,
            (std::vector<std::string>{" A header comment", "second"}));
  ASSERT_EQ(parsed.value().style.legend.size(), 2u);
  EXPECT_EQ(parsed.value().style.legend[1], (LegendEntry{U'r', 0xCF, ""}));
}

TEST_F(SourceFixture, KeepsTheNotesOfTheLegend) {
  Line(2) = "b=15 on 1   # white on blue";
  auto parsed = Parse();
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  EXPECT_EQ(parsed.value().style.legend[0], (LegendEntry{U'b', 0x1F, " white on blue"}));
}

struct ErrorCase {
  const char* what;
  int line;                 // the line to replace, 0: drop the last line
  const char* replacement;  // the new text of that line
  const char* message;      // what the error must say, after "TEST.txt:"
};

// A failing case is named by what it is, not shown as its bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.what;
}

class SourceErrorTest : public SourceFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SourceErrorTest, NamesTheFileTheLineAndTheFault) {
  const ErrorCase& c = GetParam();
  if (c.line == 0) {
    lines_.pop_back();
  } else {
    Line(c.line) = c.replacement;
  }
  auto parsed = Parse();
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.status().message().rfind("TEST.txt:", 0), 0u) << parsed.status().message();
  EXPECT_NE(parsed.status().message().find(c.message), std::string::npos)
      << parsed.status().message();
}

const std::string kBlanks79(79, ' ');
const std::string kBlanks81(81, ' ');
const std::string kRow79 = "|" + kBlanks79 + "|";
const std::string kRow81 = "|" + kBlanks81 + "|";
const std::string kOpenRow = "|" + std::string(80, ' ');
const std::string kEuro = "|€" + std::string(79, ' ') + "|";
const std::string kTab = "|   \t" + std::string(76, ' ') + "|";
const std::string kBadUtf8 = "|\xC3" + std::string(79, ' ') + "|";
const std::string kNumbered = "|" + std::string(80, ' ') + "| 7";
const std::string kUnknownLetter = "|bbbbz" + std::string(75, 'b') + "|";

INSTANTIATE_TEST_SUITE_P(
    Faults, SourceErrorTest,
    ::testing::Values(
        ErrorCase{"no legend word", 1, "legenda", "1: expected the line \"legend\""},
        ErrorCase{"bad legend line", 2, "b is 15 on 1", "2: a legend line reads like"},
        ErrorCase{"hash line is a comment", 2, "# = 15 on 1",
                  "31: colour row 1, column 1: \"b\" is not a letter of the legend"},
        ErrorCase{"bar as letter", 2, "| = 15 on 1", "2: a legend line must begin"},
        ErrorCase{"colour too high", 2, "b = 32 on 1", "2: colour 32 on 1 is out of range"},
        ErrorCase{"background too high", 2, "b = 15 on 8", "2: colour 15 on 8 is out of range"},
        ErrorCase{"letter twice", 3, "b = 31 on 4", "3: the letter \"b\" is in the legend twice"},
        ErrorCase{"colour twice", 3, "r = 15 on 1", "3: \"r\" and \"b\" both stand for 15 on 1"},
        ErrorCase{"short row", 7, kRow79.c_str(), "7: screen row 3 has 79 cells between its bars"},
        ErrorCase{"long row", 29, kRow81.c_str(), "29: screen row 25 has 81 cells"},
        ErrorCase{"no closing bar", 5, kOpenRow.c_str(), "5: screen row 1 must end with \"|\""},
        ErrorCase{"no opening bar", 6, " |x", "6: screen row 2 must begin with \"|\""},
        ErrorCase{"wrong row number", 12, kNumbered.c_str(), "12: screen row 8 is numbered 7"},
        ErrorCase{"not code page 437", 9, kEuro.c_str(),
                  "9: screen row 5, column 1: U+20AC is not a character of code page 437"},
        ErrorCase{"a tab", 9, kTab.c_str(), "9: screen row 5, column 4: U+0009 is not"},
        ErrorCase{"bad UTF-8", 10, kBadUtf8.c_str(), "10: screen row 6: byte 2 is not valid UTF-8"},
        ErrorCase{"colours word missing", 30, "colors", "30: expected the line \"colours\""},
        ErrorCase{"unknown letter", 32, kUnknownLetter.c_str(),
                  "32: colour row 2, column 5: \"z\" is not a letter of the legend"},
        ErrorCase{"short colour row", 55, kRow79.c_str(), "55: colour row 25 has 79 cells"},
        ErrorCase{"colour rows missing", 0, "", "ends before the rest of the colour rows"},
        ErrorCase{"extra row", 29, "x", "29: screen row 25 must begin with \"|\""}),
    ::klas::testing::CaseName<ErrorCase>);

TEST_F(SourceFixture, TextAfterTheColourRowsIsAnError) {
  lines_.push_back("|extra|");
  auto parsed = Parse();
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.status().message().find("TEST.txt:56: nothing may follow"), std::string::npos)
      << parsed.status().message();
}

// A screen with every character byte and every attribute byte in it.
TextBuffer EveryByte() {
  TextBuffer screen;
  for (int i = 0; i < kCells; ++i) {
    const int row = i / kColumns + 1;
    const int column = i % kColumns + 1;
    screen.Put(row, column, static_cast<std::uint8_t>(i % 256),
               static_cast<std::uint8_t>((i * 7 + i / 256) % 256));
  }
  return screen;
}

TEST(ImageSourceRoundTrip, EveryCharacterAndAttributeComesBack) {
  const TextBuffer screen = EveryByte();
  const std::string text = WriteImageSource(screen);
  auto parsed = ParseImageSource(text, "every.txt");
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  EXPECT_TRUE(testing::SameScreen(parsed.value().screen, screen));
  EXPECT_EQ(parsed.value().style.legend.size(), 256u);
  // Written again with its own legend, the text is the same.
  EXPECT_EQ(WriteImageSource(parsed.value().screen, parsed.value().style), text);
}

TEST(ImageSourceRoundTrip, KeepsTheLegendLettersAndGivesNewAttributesFreeLetters) {
  TextBuffer screen;
  screen.Fill(' ', Attribute(15, 1));
  screen.Put(1, 1, 'x', Attribute(0, 3));
  screen.Put(1, 2, 'y', Attribute(14, 1));
  screen.Put(1, 3, 'z', Attribute(14, 1));
  // "a" is taken by an attribute that the screen does not use; it stays.
  const SourceStyle style{{" made by hand"}, {{U'a', Attribute(7, 0), ""}, {U'k', 0x30, " cyan"}}};
  const std::string text = WriteImageSource(screen, style);
  auto parsed = ParseImageSource(text, "kept.txt");
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  EXPECT_TRUE(testing::SameScreen(parsed.value().screen, screen));
  const auto& legend = parsed.value().style.legend;
  ASSERT_EQ(legend.size(), 4u);
  EXPECT_EQ(legend[0], style.legend[0]);
  EXPECT_EQ(legend[1], style.legend[1]);
  // The most used new attribute first, each with a letter not yet taken.
  EXPECT_EQ(legend[2], (LegendEntry{U'b', Attribute(15, 1), ""}));
  EXPECT_EQ(legend[3], (LegendEntry{U'c', Attribute(14, 1), ""}));
  EXPECT_EQ(parsed.value().style.comments, style.comments);
}

TEST(ImageSourceRoundTrip, WritesZeroCellsVisiblyAndBlanksAsBlanks) {
  TextBuffer screen;
  screen.Put(2, 1, 0x00, Attribute(7, 0));
  const std::string text = WriteImageSource(screen);
  EXPECT_NE(text.find("\n|␀" + std::string(79, ' ') + "| 2\n"), std::string::npos);
}

// Every source of the package: read, built into an image file, read back
// from it and written again with its own header and legend, it is the same
// text, so a source can always be regenerated from its image.
TEST(PackageImageSources, ComeBackUnchangedThroughTheirImages) {
  const std::filesystem::path folder = std::filesystem::path(KLAS_SOURCE_DIR) / "screens/images";
  int sources = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") {
      continue;
    }
    ++sources;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().filename().string();
    auto parsed = ParseImageSource(text, name);
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    const std::vector<std::uint8_t> image = EncodeImage(parsed.value().screen);
    TextBuffer decoded;
    ASSERT_TRUE(DecodeImage(image, decoded).ok()) << name;
    EXPECT_EQ(WriteImageSource(decoded, parsed.value().style), text) << name;
  }
  EXPECT_EQ(sources, 17);
}

}  // namespace
}  // namespace klas
