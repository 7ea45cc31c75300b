// The terminal writer against a model terminal. The input is a script of
// changes to the text buffer and the cursor, frames and lost terminal
// contents; after every frame the model, fed what the writer sent, must show
// every cell of the buffer (its glyph and colours, a blank's foreground too
// where a shown cursor stands on it), keep what lies beyond the
// 80 x 25 screen blank in the terminal's own colours, and have the cursor at
// its cell, shown or hidden as asked. The same frame again sends nothing.
//
// Input: a byte choosing the colour mode and the terminal's size, four bytes
// that scramble the terminal before the first frame, then the script.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/terminal_model.h"
#include "terminal/terminal_writer.h"
#include "text/cp437.h"

namespace klas {
namespace {

using fuzz::Cell;
using fuzz::kDefaultColour;
using fuzz::PcRgb;
using fuzz::TerminalModel;

// Reads the script; past its end every byte is zero.
class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int Below(int limit) { return Byte() % limit; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

[[noreturn]] void Fail(const std::string& what, const std::string& sent) {
  std::fprintf(stderr, "terminal writer fuzz: %s\nthe frame sent %zu bytes:\n", what.c_str(),
               sent.size());
  for (char c : sent) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x1B) {
      std::fprintf(stderr, "\\e");
    } else if (byte < 0x20 || byte >= 0x7F) {
      std::fprintf(stderr, "\\x%02X", byte);
    } else {
      std::fputc(c, stderr);
    }
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

std::string Where(int row, int column) {
  return "row " + std::to_string(row) + ", column " + std::to_string(column);
}

// Whether `cell` shows the PC cell `character` in `attribute`. A glyph with
// no ink, the blank or the no-break space (FFh), shows only its background;
// other glyphs also show their colour, blinking and (only in the eight-colour
// mode, where it makes colours bright) bold.
// Under a shown cursor, which a block cursor paints in the cell's
// foreground, a blank too shows its colour (`under_cursor`).
std::string Mismatch(const Cell& cell, std::uint8_t character, std::uint8_t attribute,
                     ColourMode mode, bool under_cursor) {
  const std::uint8_t shown = character == 0 ? kBlank : character;  // 00h shows as a blank
  if (cell.glyph != GlyphOf(shown)) {
    char glyph[16];
    std::snprintf(glyph, sizeof glyph, "U+%04X", static_cast<unsigned>(cell.glyph));
    return "the glyph is " + std::string(glyph) + ", not the glyph of byte " +
           std::to_string(character);
  }
  if (cell.background != PcRgb((attribute >> 4) & 7)) {
    return "the background is wrong";
  }
  if ((cell.glyph == U' ' || cell.glyph == U'\u00A0') && !under_cursor) {
    return {};
  }
  if (cell.foreground != PcRgb(attribute & 15)) {
    return "the foreground is wrong";
  }
  if (cell.blink != ((attribute & 0x80) != 0)) {
    return "blinking is wrong";
  }
  if (cell.bold != (mode == ColourMode::kEight && (attribute & 8) != 0)) {
    return "bold is wrong";
  }
  return {};
}

void CheckShown(const TerminalModel& model, const TextBuffer& screen, const Cursor& cursor,
                ColourMode mode, const std::string& sent) {
  for (int row = 1; row <= model.rows(); ++row) {
    for (int column = 1; column <= model.columns(); ++column) {
      const Cell& cell = model.At(row, column);
      if (row > kRows || column > kColumns) {
        if (cell.glyph != U' ' || cell.background != kDefaultColour) {
          Fail("beyond the screen, " + Where(row, column) + " is not blank in the default colours",
               sent);
        }
        continue;
      }
      const std::string wrong =
          Mismatch(cell, screen.Char(row, column), screen.Attr(row, column), mode,
                   cursor.visible && row == cursor.row && column == cursor.column);
      if (!wrong.empty()) {
        Fail(Where(row, column) + ": " + wrong, sent);
      }
    }
  }
  if (model.cursor_row() != cursor.row || model.cursor_column() != cursor.column) {
    Fail("the cursor is at " + Where(model.cursor_row(), model.cursor_column()) + ", not at " +
             Where(cursor.row, cursor.column),
         sent);
  }
  if (model.cursor_visible() != cursor.visible) {
    Fail(cursor.visible ? "the cursor is hidden" : "the cursor is shown", sent);
  }
}

}  // namespace
}  // namespace klas

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace klas;
  Script script(data, size);
  const std::uint8_t setup = script.Byte();
  static constexpr ColourMode kModes[] = {ColourMode::kSixteen, ColourMode::kEight,
                                          ColourMode::kTrueColour};
  const ColourMode mode = kModes[setup % 3];
  static constexpr int kSizes[][2] = {{80, 25}, {81, 26}, {100, 30}, {132, 50}};
  const auto& terminal_size = kSizes[setup / 3 % 4];
  TerminalModel model(terminal_size[0], terminal_size[1]);
  std::uint32_t seed = 0;
  for (int i = 0; i < 4; ++i) {
    seed = seed << 8 | script.Byte();
  }
  model.Scramble(seed);

  TerminalWriter writer(mode, CodePage::Pc437());
  TextBuffer screen;
  Cursor cursor;
  const auto frame = [&] {
    std::string sent;
    writer.Frame(screen, cursor, sent);
    if (Status status = model.Feed(sent); !status.ok()) {
      Fail("the model terminal cannot follow: " + status.message(), sent);
    }
    CheckShown(model, screen, cursor, mode, sent);
    std::string again;
    writer.Frame(screen, cursor, again);
    if (!again.empty()) {
      Fail("the same frame again sent bytes", again);
    }
  };

  int frames = 0;
  constexpr int kMostFrames = 16;
  while (!script.done() && frames < kMostFrames) {
    switch (script.Below(7)) {
      case 0: {  // one cell
        const int row = 1 + script.Below(kRows);
        const int column = 1 + script.Below(kColumns);
        const std::uint8_t character = script.Byte();
        screen.Put(row, column, character, script.Byte());
        break;
      }
      case 1: {  // a run of cells in one character and attribute, across rows
        const int start = (script.Byte() << 8 | script.Byte()) % kCells;
        const int length = script.Byte();
        const std::uint8_t character = script.Byte();
        const std::uint8_t attribute = script.Byte();
        for (int cell = start; cell < start + length && cell < kCells; ++cell) {
          screen.Put(1 + cell / kColumns, 1 + cell % kColumns, character, attribute);
        }
        break;
      }
      case 2: {  // a new attribute for a run of cells, their characters kept
        const int start = (script.Byte() << 8 | script.Byte()) % kCells;
        const int length = script.Byte();
        const std::uint8_t attribute = script.Byte();
        for (int cell = start; cell < start + length && cell < kCells; ++cell) {
          const int row = 1 + cell / kColumns;
          const int column = 1 + cell % kColumns;
          screen.Put(row, column, screen.Char(row, column), attribute);
        }
        break;
      }
      case 3: {  // the whole screen
        const std::uint8_t character = script.Byte();
        screen.Fill(character, script.Byte());
        break;
      }
      case 4:  // the cursor
        cursor.row = 1 + script.Below(kRows);
        cursor.column = 1 + script.Below(kColumns);
        cursor.visible = (script.Byte() & 1) != 0;
        break;
      case 5:  // the terminal's contents lost
        writer.Invalidate();
        model.Scramble(static_cast<std::uint32_t>(script.Byte() << 8 | script.Byte()));
        break;
      case 6:
        frame();
        ++frames;
        break;
    }
  }
  frame();
  return 0;
}
