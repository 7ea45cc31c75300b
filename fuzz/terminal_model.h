// A small terminal for checking what the terminal writer sends: cells with
// their glyph and colours, the cursor, and just enough of ECMA-48 and xterm
// to follow the writer (and the cursor moves and erasures it might use
// instead). Anything else it is sent is an error, so that a sequence the
// model does not know fails loudly rather than being passed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace klas::fuzz {

// A colour as the terminal shows it: 0xRRGGBB, or kDefaultColour for the
// terminal's own foreground or background.
inline constexpr int kDefaultColour = -1;

// The colours of the PC's 16 colours on a VGA, by PC colour number.
int PcRgb(int pc);

struct Cell {
  char32_t glyph = U' ';
  int foreground = kDefaultColour;
  int background = kDefaultColour;
  bool bold = false;
  bool blink = false;
};

class TerminalModel {
 public:
  TerminalModel(int columns, int rows);

  // Takes the bytes one frame sent; they must end between sequences and
  // characters. An error names the first thing not understood, or a move
  // that would have scrolled the screen.
  Status Feed(std::string_view bytes);

  // The terminal's contents and state lost or overwritten: every cell, the
  // cursor, its visibility and the colours become something else, chosen by
  // `seed`.
  void Scramble(std::uint32_t seed);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // Rows and columns from 1.
  const Cell& At(int row, int column) const;
  int cursor_row() const { return row_; }
  int cursor_column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  // The colours and flags that printing and erasing use.
  struct Rendition {
    enum class Kind { kDefault, kIndexed, kRgb };
    Kind foreground_kind = Kind::kDefault;
    int foreground = 0;  // an index of the 256 colours, or 0xRRGGBB
    Kind background_kind = Kind::kDefault;
    int background = 0;
    bool bold = false;
    bool blink = false;
  };

  Status Control(char c);
  Status Escape(std::string_view bytes, std::size_t& at);
  Status ControlSequence(std::string_view bytes, std::size_t& at);
  Status SelectGraphicRendition(const std::vector<int>& parameters);
  Status Print(char32_t glyph);
  Status LineFeed();
  void MoveTo(int row, int column);
  void Erase(int row, int from_column, int to_column);
  int Resolve(Rendition::Kind kind, int value, bool brighten) const;
  Cell& CellAt(int row, int column);

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  int row_ = 1;
  int column_ = 1;
  // The cursor is on the last column after a glyph was put there: the next
  // glyph first goes to the start of the next row.
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  Rendition rendition_;
  char32_t last_glyph_ = 0;  // for REP; 0 until a glyph was printed
  struct Saved {
    int row = 1, column = 1;
    Rendition rendition;
  } saved_;
};

}  // namespace klas::fuzz
