// The terminal writer's bytes played into a real terminal emulator
// (libvterm): after every frame of a run of changing screens, the emulator
// shows each cell's glyph in its colours and the cursor where the screen has
// it. The writer's own tests look at the bytes; this looks at what they do.
#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "terminal/terminal_writer.h"
#include "tests/support/same.h"
#include "text/cp437.h"

namespace klas {
namespace {

// An xterm-like emulator of 80 x 25 cells.
class Emulator {
 public:
  Emulator() : vterm_(vterm_new(kRows, kColumns), vterm_free) {
    vterm_set_utf8(vterm_.get(), 1);
    screen_ = vterm_obtain_screen(vterm_.get());
    vterm_screen_reset(screen_, 1);
  }
  void Write(const std::string& bytes) {
    vterm_input_write(vterm_.get(), bytes.data(), bytes.size());
  }

  // What the emulator shows, as a text buffer: each cell's code-page byte
  // (0xFF for a glyph the code page lacks) and PC colours. A blank's
  // foreground cannot be seen, so it reads as the one `expected` has there.
  TextBuffer Shown(const TextBuffer& expected) const {
    TextBuffer shown;
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
        const char32_t glyph = cell.chars[0] == 0 ? U' ' : cell.chars[0];
        const std::uint8_t character = ByteOf(glyph).value_or(0xFF);
        const int foreground = PcColourOf(cell.fg, 7);
        const int background = PcColourOf(cell.bg, 0) & 7;
        std::uint8_t attribute = static_cast<std::uint8_t>((cell.attrs.blink ? 0x80 : 0) |
                                                           (background << 4) | foreground);
        std::uint8_t wanted = expected.Char(row, column);
        wanted = wanted == 0x00 ? 0x20 : wanted;
        const bool blank_wanted = wanted == 0x20 || wanted == 0xFF;
        if (blank_wanted && (character == 0x20 || character == 0xFF)) {
          // A blank, or the blank-looking FFh: only its background shows.
          attribute =
              static_cast<std::uint8_t>((attribute & 0x70) | (expected.Attr(row, column) & 0x8F));
          shown.Put(row, column, wanted, attribute);
          continue;
        }
        shown.Put(row, column, character, attribute);
      }
    }
    return shown;
  }
  Cursor CursorAt() const {
    VTermPos position{};
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_.get()), &position);
    return Cursor{position.row + 1, position.col + 1, false};
  }

 private:
  static int PcColourOf(const VTermColor& colour, int fallback) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour) ||
        !VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx >= 16) {
      return fallback;
    }
    return AnsiColour(colour.indexed.idx);  // the same swap both ways
  }

  std::unique_ptr<VTerm, void (*)(VTerm*)> vterm_;
  VTermScreen* screen_;
};

// The screen as the characters a PC shows: NUL as a blank.
TextBuffer AsShown(TextBuffer screen) {
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      if (screen.Char(row, column) == 0x00) {
        screen.Put(row, column, 0x20, screen.Attr(row, column));
      }
    }
  }
  return screen;
}

TEST(TerminalWriterOnAnEmulator, EveryFrameOfARunOfChangesShowsTheScreenAndTheCursor) {
  std::mt19937 random(22);
  TerminalWriter writer(ColourMode::kSixteen, CodePage::Pc437());
  Emulator emulator;
  TextBuffer screen;
  screen.Fill(kBlank, Attribute(15, 1));
  for (int frame = 0; frame < 300; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // A few cells, a run along a row, or a whole image's worth of change.
    const int kind = static_cast<int>(random() % 10);
    const int changes = kind == 0 ? 2000 : kind < 4 ? 40 : 3;
    int row = static_cast<int>(random() % kRows) + 1;
    int column = static_cast<int>(random() % kColumns) + 1;
    for (int n = 0; n < changes; ++n) {
      if (kind >= 4 || random() % 4 == 0) {
        row = static_cast<int>(random() % kRows) + 1;
        column = static_cast<int>(random() % kColumns) + 1;
      } else if (++column > kColumns) {
        column = 1;
        row = row % kRows + 1;
      }
      const auto character = static_cast<std::uint8_t>(random() % 4 == 0 ? 0x20 : random() % 256);
      const auto attribute = static_cast<std::uint8_t>(random() % 256);
      screen.Put(row, column, character, attribute);
    }
    const Cursor cursor{static_cast<int>(random() % kRows) + 1,
                        static_cast<int>(random() % kColumns) + 1, random() % 2 == 0};
    std::string out;
    writer.Frame(screen, cursor, out);
    emulator.Write(out);
    const TextBuffer expected = AsShown(screen);
    ASSERT_TRUE(testing::SameScreen(emulator.Shown(expected), expected));
    const Cursor at = emulator.CursorAt();
    ASSERT_EQ(at.row, cursor.row);
    ASSERT_EQ(at.column, cursor.column);
  }
}

}  // namespace
}  // namespace klas
