// The terminal writer: the bytes that bring a terminal up to date with the
// text buffer.
#include "terminal/terminal_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "text/cp437.h"

namespace klas {
namespace {

// `bytes` without their control sequences (ESC [ ... final): the text
// drawn, in the order it was drawn.
std::string TextOf(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The jump of two passes ESC and `[` together, since `[` (5Bh) itself lies in the range of
    // final bytes and would end the scan at once. Digits, `;` and `?` are below 40h, so the scan
    // runs over them, and the loop's own step then passes the final byte. Other control bytes,
    // such as a backspace, stay in the text.
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) {
        ++i;
      }
      continue;
    }
    text.push_back(bytes[i]);
  }
  return text;
}

// How often `part` occurs in `bytes`.
int Count(const std::string& bytes, const std::string& part) {
  int count = 0;
  // The search resumes one byte after the last match, not after its end, so overlapping
  // occurrences count too.
  for (std::size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Each call starts from an empty string, so the result is what this one frame added. The writer
// remembers what it has already sent, so the order of calls on one writer matters: the first
// returns a full draw, later ones the differences. The default cursor is hidden at row 1, column
// 1, which is why many expected strings end in a bare ESC [H.
std::string FrameOf(TerminalWriter& writer, const TextBuffer& screen, const Cursor& cursor = {}) {
  std::string out;
  writer.Frame(screen, cursor, out);
  return out;
}

TEST(TerminalWriter, FirstFrameClearsAndDrawsEveryCellInOrder) {
  TextBuffer screen;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      // The letter depends on row plus column, so neighbours differ both along a row and down a
      // column, and a shifted or swapped cell shows up. Row 1, column 1 gives 'A' + 2, a 'C'.
      // Attribute 17h is colour 7 on background 1.
      screen.Put(row, column, static_cast<std::uint8_t>('A' + (row + column) % 26), 0x17);
    }
  }
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  const std::string bytes = FrameOf(writer, screen);
  EXPECT_TRUE(bytes.starts_with("\x1b[?25l\x1b[0m\x1b[H\x1b[2J"))
      << "the cursor hidden and a clear in the terminal's own colours come first";
  // The rows are joined with nothing between them: a line break sent as plain bytes would survive
  // `TextOf` and fail the comparison.
  std::string expected;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      expected += static_cast<char>(screen.Char(row, column));
    }
  }
  EXPECT_EQ(TextOf(bytes), expected);
  EXPECT_EQ(Count(bytes, "\x1b[37;44m"), 1) << "one colour for the whole screen is set once";
}

TEST(TerminalWriter, SameScreenAgainWritesNothing) {
  TextBuffer screen;
  screen.Put(3, 4, 'x', 0x4F);
  const Cursor cursor{12, 29, true};
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  EXPECT_FALSE(FrameOf(writer, screen, cursor).empty());
  EXPECT_EQ(FrameOf(writer, screen, cursor), "");
  // A copy of the buffer gives the same empty result, so what counts is the contents of the cells
  // and not which object holds them.
  EXPECT_EQ(FrameOf(writer, TextBuffer(screen), cursor), "");
}

TEST(TerminalWriter, ChangedCellIsAllThatIsWritten) {
  TextBuffer screen;
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  // This frame's bytes are dropped on purpose: it takes the full draw out of the way, so that the
  // frames below hold changes only.
  FrameOf(writer, screen);

  screen.Put(10, 20, 'X', Attribute(7, 0));
  EXPECT_EQ(FrameOf(writer, screen), "\x1b[10;20HX\x1b[H")
      << "the cell, then the cursor back to its place";

  screen.Put(10, 21, 'Y', Attribute(15, 1));
  screen.Put(10, 24, 'Z', Attribute(15, 1));
  // After 'Y' the cursor stands in column 22, and 'Z' belongs in 24, hence a move of two. The
  // unchanged cells in 22 and 23 are stepped over, not drawn again.
  EXPECT_EQ(FrameOf(writer, screen), "\x1b[10;21H\x1b[97;44mY\x1b[2CZ\x1b[H")
      << "a colour is sent when it changes, and a short move along the row";
}

TEST(TerminalWriter, ControlBytesGoOutAsTheirGlyphs) {
  TextBuffer screen;
  std::string glyphs;
  for (int byte = 0; byte < 0x20; ++byte) {
    screen.Put(1, byte + 1, static_cast<std::uint8_t>(byte), 0x07);
    glyphs += GlyphUtf8(static_cast<std::uint8_t>(byte));
  }
  screen.Put(1, 33, 0x7F, 0x07);
  glyphs += "\u2302";
  screen.Put(1, 34, 0xFF, 0x07);
  glyphs += "\u00a0";
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  const std::string bytes = FrameOf(writer, screen);
  for (char c : bytes) {
    // Glyphs outside ASCII go out as UTF-8 bytes of 80h and up, which are negative where `char` is
    // signed; without the cast they would fail the test for 20h and above.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == 0x1B || (byte >= 0x20 && byte != 0x7F))
        << "control byte " << static_cast<int>(byte) << " reached the terminal";
  }
  const std::string text = TextOf(bytes);
  EXPECT_EQ(text.substr(0, glyphs.size()), glyphs);
  // 34 cells were filled, so kCells - 34 blanks remain at one byte each. `glyphs.size()` is larger
  // than 34, because it counts UTF-8 bytes and not cells.
  EXPECT_EQ(text.substr(glyphs.size()), std::string(kCells - 34, ' '));
  EXPECT_EQ(glyphs.substr(0, 4), " \u263a") << "00h shows as a blank, 01h as a smiling face";
}

TEST(TerminalWriter, ColoursOfEachMode) {
  struct Case {
    ColourMode mode;
    std::uint8_t attribute;
    std::string sgr;         // from the terminal's own colours
    std::string background;  // from the same foreground on another background
  };
  // The PC counts blue as 1 and red as 4, ANSI the other way round. With Attribute(9, 3) in eight
  // colours, 9 is 8 + 1: the 8 becomes bold and blue becomes 34, while background 3 becomes 46.
  // Sixteen colours use 90 to 97 for the bright ones instead of bold. Adding 16 to the foreground
  // asks for blinking.
  const Case cases[] = {
      {ColourMode::kSixteen, Attribute(15, 1), "\x1b[97;44m", "\x1b[44m"},
      {ColourMode::kSixteen, Attribute(15, 4), "\x1b[97;41m", "\x1b[41m"},
      {ColourMode::kSixteen, Attribute(31, 4), "\x1b[97;41;5m", "\x1b[41m"},  // blinking
      {ColourMode::kSixteen, Attribute(0, 3), "\x1b[30;46m", "\x1b[46m"},
      {ColourMode::kSixteen, Attribute(1, 1), "\x1b[34;44m", "\x1b[44m"},
      {ColourMode::kSixteen, Attribute(6, 0), "\x1b[33;40m", "\x1b[40m"},   // brown
      {ColourMode::kSixteen, Attribute(14, 6), "\x1b[93;43m", "\x1b[43m"},  // yellow on brown
      {ColourMode::kSixteen, Attribute(8, 7), "\x1b[90;47m", "\x1b[47m"},
      {ColourMode::kSixteen, Attribute(13, 5), "\x1b[95;45m", "\x1b[45m"},
      {ColourMode::kSixteen, Attribute(10, 2), "\x1b[92;42m", "\x1b[42m"},
      {ColourMode::kSixteen, Attribute(20, 0), "\x1b[31;40;5m", "\x1b[40m"},  // blinking red
      {ColourMode::kEight, Attribute(15, 1), "\x1b[1;37;44m", "\x1b[44m"},    // bright as bold
      {ColourMode::kEight, Attribute(7, 0), "\x1b[37;40m", "\x1b[40m"},
      {ColourMode::kEight, Attribute(31, 4), "\x1b[1;37;41;5m", "\x1b[41m"},
      {ColourMode::kEight, Attribute(9, 3), "\x1b[1;34;46m", "\x1b[46m"},
      {ColourMode::kTrueColour, Attribute(15, 1), "\x1b[38;2;255;255;255;48;2;0;0;170m",
       "\x1b[48;2;0;0;170m"},
      {ColourMode::kTrueColour, Attribute(6, 0), "\x1b[38;2;170;85;0;48;2;0;0;0m",
       "\x1b[48;2;0;0;0m"},
      {ColourMode::kTrueColour, Attribute(16 + 8, 7), "\x1b[38;2;85;85;85;48;2;170;170;170;5m",
       "\x1b[48;2;170;170;170m"},
  };
  for (const Case& c : cases) {
    TerminalWriter writer(c.mode, CodePage::Pc437());
    EXPECT_EQ(writer.Sgr(c.attribute), c.sgr) << "attribute " << static_cast<int>(c.attribute);
    TextBuffer screen;
    // Flipping all three background bits gives a background that can't equal the case's own, while
    // foreground and blinking stay the same. For Attribute(15, 1), 1Fh becomes 6Fh, background 6.
    // So the next frame has just the background to send.
    screen.Fill(' ', c.attribute ^ 0x70);  // another background all round
    FrameOf(writer, screen);
    screen.Put(5, 5, 'c', c.attribute);
    EXPECT_EQ(FrameOf(writer, screen), "\x1b[5;5H" + c.background + "c\x1b[H")
        << "only the background changes";
  }
}

TEST(TerminalWriter, OnlyTheColourPartsThatChangeAreSent) {
  struct Case {
    const char* what;
    ColourMode mode;
    std::uint8_t from, to;
    std::string sgr;
  };
  // Bold and blinking have codes of their own to end them, 22 and 25, so stopping one needs no
  // full reset that would lose the colours. From 14 to 1 in eight colours, bold ends and 33
  // becomes 34, joined in one sequence.
  const Case cases[] = {
      {"the same", ColourMode::kSixteen, Attribute(15, 1), Attribute(15, 1), ""},
      {"a foreground", ColourMode::kSixteen, Attribute(15, 1), Attribute(14, 1), "\x1b[93m"},
      {"blinking starts", ColourMode::kSixteen, Attribute(15, 4), Attribute(31, 4), "\x1b[5m"},
      {"blinking stops", ColourMode::kSixteen, Attribute(31, 4), Attribute(15, 4), "\x1b[25m"},
      {"both colours", ColourMode::kSixteen, Attribute(0, 3), Attribute(15, 1), "\x1b[97;44m"},
      {"bold stops", ColourMode::kEight, Attribute(15, 1), Attribute(7, 1), "\x1b[22m"},
      {"bold starts", ColourMode::kEight, Attribute(7, 1), Attribute(15, 1), "\x1b[1m"},
      {"bold stops, colour changes", ColourMode::kEight, Attribute(14, 0), Attribute(1, 0),
       "\x1b[22;34m"},
      {"a true background", ColourMode::kTrueColour, Attribute(15, 1), Attribute(15, 4),
       "\x1b[48;2;170;0;0m"},
  };
  for (const Case& c : cases) {
    TerminalWriter writer(c.mode, CodePage::Pc437());
    EXPECT_EQ(writer.SgrChange(c.from, c.to), c.sgr) << c.what;
  }
}

TEST(TerminalWriter, ABlankKeepsTheForegroundSetWhenItsBackgroundIsRight) {
  TextBuffer screen;
  // The fill has the same blue background as the first three cells put below, so 'X' needs only
  // its foreground sent.
  screen.Fill(' ', Attribute(7, 1));
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  FrameOf(writer, screen);
  screen.Put(3, 3, 'X', Attribute(14, 1));
  screen.Put(3, 4, ' ', Attribute(0, 1));   // looks the same in any foreground
  screen.Put(3, 5, 'Y', Attribute(14, 1));  // so the yellow stays set for this
  screen.Put(3, 6, ' ', Attribute(14, 4));  // another background is sent
  EXPECT_EQ(FrameOf(writer, screen), "\x1b[3;3H\x1b[93mX Y\x1b[41m \x1b[H");
}

TEST(TerminalWriter, ABlankOnANewBackgroundTakesTheForegroundOfTheGlyphAfterIt) {
  TextBuffer screen;
  screen.Fill(' ', Attribute(7, 0));
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  FrameOf(writer, screen);
  screen.Put(6, 1, 'A', Attribute(15, 1));
  screen.Put(6, 2, ' ', Attribute(15, 3));
  screen.Put(6, 3, ' ', Attribute(7, 3));
  screen.Put(6, 4, 'B', Attribute(0, 3));  // the black the blanks before it are drawn in
  // The first blank needs a new background, and the writer looks ahead to 'B' for the foreground
  // to send with it. One sequence then serves three cells, and the blanks' own foregrounds, 15 and
  // 7, never go out. Column 1 is left out of the move to row 6.
  EXPECT_EQ(FrameOf(writer, screen), "\x1b[6H\x1b[97;44mA\x1b[30;46m  B\x1b[H");
}

TEST(TerminalWriter, ATypedCharacterIsItsGlyphAlone) {
  TextBuffer screen;
  screen.Fill(' ', Attribute(0, 3));
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  // The shown cursor is left on the very cell that changes next, so the frames below need no move
  // before their glyph.
  FrameOf(writer, screen, {12, 29, true});
  screen.Put(12, 29, 'A', Attribute(0, 3));
  EXPECT_EQ(FrameOf(writer, screen, {12, 30, true}), "A")
      << "drawn under the cursor, which moves on by itself";
  screen.Put(12, 30, 0x82, Attribute(0, 3));
  // Byte 82h goes out as two UTF-8 bytes but fills one cell, so the cursor still counts as one
  // column further on.
  EXPECT_EQ(FrameOf(writer, screen, {12, 31, true}), "\u00e9");
  screen.Put(12, 31, 'B', Attribute(15, 3));
  EXPECT_EQ(FrameOf(writer, screen, {12, 32, true}), "\x1b[97mB") << "and its colour when new";
  // Backspace: the blank goes back under the cursor, which steps back; in
  // its own black, since the cursor shows it.
  screen.Put(12, 31, ' ', Attribute(0, 3));
  EXPECT_EQ(FrameOf(writer, screen, {12, 31, true}), "\b\x1b[30m \b");
  screen.Put(12, 30, ' ', Attribute(0, 3));
  // Black is still set from the frame before, so this backspace needs no colour: back to column
  // 30, the blank over the old glyph, and back again.
  EXPECT_EQ(FrameOf(writer, screen, {12, 30, true}), "\b \b");
}

// A block cursor is painted in its cell's foreground: a blank under a shown
// cursor is drawn in its own colours, while blanks elsewhere keep whatever
// foreground is set.
TEST(TerminalWriter, TheCellUnderAShownCursorCarriesItsOwnColours) {
  TextBuffer screen;
  screen.Fill(' ', Attribute(15, 1));
  for (int column = 1; column <= 6; ++column) {
    screen.Put(2, column, "FIELD:"[column - 1], Attribute(11, 1));
  }
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  const std::string first = FrameOf(writer, screen, {2, 8, false});
  // The label's colour 11 is sent as 96. A 97 would mean that a blank, whose own foreground is 15,
  // had its colour sent though nobody can see it.
  EXPECT_EQ(first.find("\x1b[97"), std::string::npos)
      << "every blank is drawn in the label's bright cyan";
  // The cursor shown on the field: its blank in bright white on blue.
  EXPECT_EQ(FrameOf(writer, screen, {2, 8, true}), "\x1b[97m \b\x1b[?25h");
  EXPECT_EQ(FrameOf(writer, screen, {2, 8, true}), "");
  // A character typed there: its glyph, then the next blank in its own
  // colours under the cursor, which never leaves the two cells.
  screen.Put(2, 8, 'A', Attribute(15, 4));
  EXPECT_EQ(FrameOf(writer, screen, {2, 9, true}), "\x1b[41mA\x1b[44m \b");
  // Hidden, the cursor asks for nothing.
  EXPECT_EQ(FrameOf(writer, screen, {2, 12, false}), "\x1b[3C\x1b[?25l");
}

TEST(TerminalWriter, AnsiColourFormula) {
  // Bits 1 and 4 change places while 2 and 8 stay: 11 is 8 + 2 + 1 and becomes 8 + 2 + 4, or 14.
  // Applying the swap twice gives the number back.
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(AnsiColour(pc), ansi[pc]) << "PC colour " << pc;
  }
}

TEST(TerminalWriter, CursorIsShownOnlyWhenVisibleAndAtItsCell) {
  TextBuffer screen;
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  const std::string first = FrameOf(writer, screen, {1, 1, false});
  EXPECT_EQ(Count(first, "\x1b[?25h"), 0);
  // The move comes before the cursor is shown, so it doesn't appear at its old place first.
  EXPECT_EQ(FrameOf(writer, screen, {12, 29, true}), "\x1b[12;29H\x1b[?25h");
  EXPECT_EQ(FrameOf(writer, screen, {12, 30, true}), "\x1b[C") << "the cursor moves on alone";
  EXPECT_EQ(FrameOf(writer, screen, {12, 30, false}), "\x1b[?25l");
  EXPECT_EQ(FrameOf(writer, screen, {2, 2, false}), "\x1b[2;2H")
      << "a hidden cursor still goes where the program left it";

  // Drawing hides a shown cursor, and shows it again at its cell.
  FrameOf(writer, screen, {12, 29, true});
  // This cell lies far from the cursor, unlike a typed character, which is drawn in place without
  // hiding it.
  screen.Put(1, 80, '*', 0x07);
  EXPECT_EQ(FrameOf(writer, screen, {12, 29, true}), "\x1b[?25l\x1b[1;80H*\x1b[12;29H\x1b[?25h");
}

TEST(TerminalWriter, AfterTheLastColumnTheCursorIsPlacedAnew) {
  TextBuffer screen;
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  FrameOf(writer, screen);
  screen.Put(3, 80, 'a', 0x07);
  screen.Put(4, 1, 'b', 0x07);
  // Terminals may hold the cursor at the margin after column 80 instead of wrapping, so 'b' gets
  // an absolute move even though it is the next cell in order. It then leaves the cursor at row 4,
  // column 2, as asked, and nothing follows.
  EXPECT_EQ(FrameOf(writer, screen, {4, 2, false}), "\x1b[3;80Ha\x1b[4Hb");
}

TEST(TerminalWriter, InvalidateRedrawsEverything) {
  TextBuffer screen;
  screen.Put(7, 7, 'q', 0x1E);
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  const std::string first = FrameOf(writer, screen);
  writer.Invalidate();
  // Equal to the first frame means the opening clear is sent again as well; without `Invalidate`
  // this frame would be empty.
  EXPECT_EQ(FrameOf(writer, screen), first);
}

TEST(ColourMode, ChosenFromTerminfoAndColorterm) {
  struct Case {
    int colours;
    std::string colorterm;
    ColourMode mode;
  };
  // A COLORTERM of `truecolor` or `24bit` wins over the number of colours. Otherwise 8 selects
  // eight colours, and the other counts here, 0 among them, give sixteen.
  const Case cases[] = {
      {256, "", ColourMode::kSixteen},
      {16, "", ColourMode::kSixteen},
      {8, "", ColourMode::kEight},
      {0, "", ColourMode::kSixteen},
      {8, "truecolor", ColourMode::kTrueColour},
      {256, "24bit", ColourMode::kTrueColour},
      {256, "yes", ColourMode::kSixteen},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColourModeFor(c.colours, c.colorterm), c.mode)
        << c.colours << " colours, COLORTERM=" << c.colorterm;
  }
}

}  // namespace
}  // namespace klas
