// The bytes that make a terminal show the text buffer: ECMA-48 and xterm
// control sequences and UTF-8 glyphs, nothing sent twice.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"
#include "terminal/colour_mode.h"
#include "text/code_page.h"
#include "text/text_buffer.h"

namespace klas {

// Remembers what it last made the terminal show (every cell, the colour set,
// the cursor's place and whether it is shown), so that a frame writes only
// the cells that changed and sends colours and moves only when they change.
// The screen sits at the top-left of the terminal. A cell's byte shows as
// its glyph in the screens' code page, 437, or, where the console printed the
// text, in `records`, the code page of the folder's records.
class TerminalWriter {
 public:
  TerminalWriter(ColourMode mode, const CodePage& records) : mode_(mode), records_(records) {}

  // Appends to `out` the bytes that bring the terminal from what it showed to
  // `screen` and `cursor`; nothing when they are what it shows.
  void Frame(const TextBuffer& screen, const Cursor& cursor, std::string& out);

  // Forgets what the terminal shows; the next frame clears it and draws every
  // cell. For a terminal whose contents were lost or overwritten.
  void Invalidate() { drawn_ = false; }

  // The select-graphic-rendition sequence for a PC attribute byte, from the
  // terminal's own colours.
  std::string Sgr(std::uint8_t attribute) const;
  // The shortest one from attribute `from` (-1: the terminal's own colours)
  // to `to`: only the parts that change; empty when nothing does.
  std::string SgrChange(int from, std::uint8_t to) const;

 private:
  void MoveTo(int row, int column, std::string& out);
  // Draws the cell in `drawn_in`, which is `attribute` or, for a blank, one
  // with the same background.
  void Draw(int row, int column, std::uint8_t character, std::uint8_t attribute, Glyphs glyphs,
            std::uint8_t drawn_in, std::string& out);
  void ShowCursor(bool visible, std::string& out);
  // The character the cell at `row`, `column` of `screen` shows.
  char32_t GlyphAt(const TextBuffer& screen, int row, int column) const;

  ColourMode mode_;
  const CodePage& records_;
  bool drawn_ = false;  // `sent_` is on the terminal
  TextBuffer sent_;
  // The colours each cell was drawn in: a blank's foreground may be another
  // than `sent_` holds, since nobody sees it, except under a block cursor.
  TextBuffer drawn_in_;
  int sgr_ = -1;  // the attribute the terminal draws in; -1: its own default
  // Where the terminal's cursor is; 0 when that is not known.
  int row_ = 0;
  int column_ = 0;
  bool cursor_shown_ = true;
};

// The PC colour `pc` (0-15) as an ANSI colour index.
constexpr int AnsiColour(int pc) {
  return (pc & 8) | ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
}

}  // namespace klas
