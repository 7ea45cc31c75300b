#include "terminal/terminal_writer.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "text/cp437.h"
#include "text/utf8.h"

namespace klas {

namespace {

constexpr char kCsi[] = "\x1b[";

// The VGA's colours as red, green and blue, by PC colour number.
constexpr std::array<std::uint32_t, 16> kVgaRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The parameters that set the foreground (38) or background (48) to the
// VGA's colour `pc`.
std::string Rgb(int selector, int pc) {
  const std::uint32_t rgb = kVgaRgb[pc];
  return std::to_string(selector) + ";2;" + std::to_string((rgb >> 16) & 0xFF) + ';' +
         std::to_string((rgb >> 8) & 0xFF) + ';' + std::to_string(rgb & 0xFF);
}

// A cell that shows nothing but its background: its foreground and blinking
// cannot be seen.
bool ShowsOnlyBackground(std::uint8_t character) {
  return character == ' ' || character == 0x00 || character == 0xFF;
}

}  // namespace

std::string TerminalWriter::SgrChange(int from, std::uint8_t to) const {
  const int foreground = to & 0x0F;
  const int background = (to >> 4) & 0x07;
  const bool blink = (to & 0x80) != 0;
  // From the terminal's own colours every part is set; otherwise only the
  // parts that change.
  const bool known = from >= 0;
  const int old_foreground = known ? from & 0x0F : -1;
  const int old_background = known ? (from >> 4) & 0x07 : -1;
  const bool old_blink = known && (from & 0x80) != 0;
  std::string params;
  const auto add = [&params](const std::string& param) {
    params += params.empty() ? param : ';' + param;
  };
  switch (mode_) {
    case ColourMode::kTrueColour:
      if (foreground != old_foreground) {
        add(Rgb(38, foreground));
      }
      if (background != old_background) {
        add(Rgb(48, background));
      }
      break;
    case ColourMode::kSixteen:
      if (foreground != old_foreground) {
        const int ansi = AnsiColour(foreground);
        add(std::to_string(ansi < 8 ? 30 + ansi : 90 + ansi - 8));
      }
      if (background != old_background) {
        add(std::to_string(40 + AnsiColour(background)));
      }
      break;
    case ColourMode::kEight: {
      // The bright colours as bold.
      const bool bright = (foreground & 8) != 0;
      if (bright != (known && (old_foreground & 8) != 0)) {
        add(bright ? "1" : "22");
      }
      if (!known || (foreground & 7) != (old_foreground & 7)) {
        add(std::to_string(30 + (AnsiColour(foreground) & 7)));
      }
      if (background != old_background) {
        add(std::to_string(40 + AnsiColour(background)));
      }
      break;
    }
  }
  if (blink != old_blink) {
    add(blink ? "5" : "25");
  }
  return params.empty() ? std::string() : kCsi + params + "m";
}

std::string TerminalWriter::Sgr(std::uint8_t attribute) const {
  return SgrChange(-1, attribute);
}

void TerminalWriter::MoveTo(int row, int column, std::string& out) {
  if (row == row_ && column == column_) {
    return;
  }
  if (row == row_ && column_ != 0 && column > column_) {
    const int step = column - column_;
    out += kCsi + (step > 1 ? std::to_string(step) : std::string()) + "C";
  } else if (row == row_ && column_ != 0 && column == column_ - 1) {
    out += '\b';  // one back, as Backspace does
  } else if (row == row_ && column_ != 0 && column < column_) {
    out += kCsi + std::to_string(column_ - column) + "D";
  } else if (column == 1) {
    // The column is 1 unless given, and so is the row.
    out += kCsi + (row > 1 ? std::to_string(row) : std::string()) + "H";
  } else {
    out += kCsi + std::to_string(row) + ';' + std::to_string(column) + "H";
  }
  row_ = row;
  column_ = column;
}

char32_t TerminalWriter::GlyphAt(const TextBuffer& screen, int row, int column) const {
  const std::uint8_t character = screen.Char(row, column);
  return screen.GlyphsOf(row, column) == Glyphs::kRecords ? records_.GlyphOf(character)
                                                          : GlyphOf(character);
}

void TerminalWriter::Draw(int row, int column, std::uint8_t character, std::uint8_t attribute,
                          Glyphs glyphs, std::uint8_t drawn_in, std::string& out) {
  MoveTo(row, column, out);
  if (sgr_ != drawn_in) {
    out += SgrChange(sgr_, drawn_in);
    sgr_ = drawn_in;
  }
  if (glyphs == Glyphs::kRecords) {
    AppendUtf8(out, records_.GlyphOf(character));
  } else {
    out += GlyphUtf8(character);
  }
  sent_.Put(row, column, character, attribute, glyphs);
  drawn_in_.Put(row, column, character, drawn_in, glyphs);
  // After the last column a terminal either wraps or waits to: the cursor's
  // place is then no longer certain.
  column_ = column < kColumns ? column + 1 : 0;
}

void TerminalWriter::ShowCursor(bool visible, std::string& out) {
  if (visible != cursor_shown_) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_shown_ = visible;
  }
}

void TerminalWriter::Frame(const TextBuffer& screen, const Cursor& cursor, std::string& out) {
  const bool redraw = !drawn_;
  if (redraw) {
    // Hide the cursor, reset the colours and clear: what lies outside the
    // 80 x 25 screen stays blank in the terminal's own colours.
    out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    cursor_shown_ = false;
    sgr_ = -1;
    row_ = 1;
    column_ = 1;
  }
  // A block cursor is painted in its cell's foreground: the cell under a
  // shown cursor is drawn in its own colours, a blank too.
  const std::pair<int, int> cursor_cell{cursor.row, cursor.column};
  const auto own_colours = [&](int row, int column) {
    return cursor.visible && std::pair{row, column} == cursor_cell;
  };
  // The cells to draw, in the order they are drawn.
  std::vector<std::pair<int, int>> cells;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      // The same byte shows another glyph where the console printed it over
      // an image's cell, or the other way round.
      const bool glyph_changed = screen.GlyphsOf(row, column) != sent_.GlyphsOf(row, column) &&
                                 GlyphAt(screen, row, column) != GlyphAt(sent_, row, column);
      if (redraw || screen.Char(row, column) != sent_.Char(row, column) || glyph_changed ||
          screen.Attr(row, column) != sent_.Attr(row, column) ||
          (own_colours(row, column) && screen.Attr(row, column) != drawn_in_.Attr(row, column))) {
        cells.emplace_back(row, column);
      }
    }
  }
  // A typed character or a backspace: the cells drawn are under the cursor
  // where it stands and where it is going, side by side, so the cursor is
  // not hidden: it passes over no other cell.
  const std::pair<int, int> terminal_cell{row_, column_};
  const bool under_cursor =
      !cells.empty() && cells.size() <= 2 &&
      std::all_of(cells.begin(), cells.end(),
                  [&](const auto& cell) { return cell == terminal_cell || cell == cursor_cell; }) &&
      (cells.size() == 1 || (row_ == cursor.row && column_ + 1 == cursor.column));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const auto [row, column] = cells[i];
    const std::uint8_t character = screen.Char(row, column);
    const std::uint8_t attribute = screen.Attr(row, column);
    std::uint8_t drawn_in = attribute;
    if (ShowsOnlyBackground(character) && !own_colours(row, column)) {
      if (sgr_ >= 0 && ((sgr_ ^ attribute) & 0x70) == 0) {
        drawn_in = static_cast<std::uint8_t>(sgr_);  // the colour set will do
      } else {
        // The background must change: the foreground changes with it to
        // that of the next cell that shows one on this background, so that
        // it need not change again there.
        for (std::size_t j = i + 1; j < cells.size(); ++j) {
          const std::uint8_t next = screen.Attr(cells[j].first, cells[j].second);
          if (((next ^ attribute) & 0x70) != 0) {
            break;
          }
          if (!ShowsOnlyBackground(screen.Char(cells[j].first, cells[j].second))) {
            drawn_in = next;
            break;
          }
        }
      }
    }
    if (!under_cursor) {
      ShowCursor(false, out);  // no cursor flickering over the cells drawn
    }
    Draw(row, column, character, attribute, screen.GlyphsOf(row, column), drawn_in, out);
  }
  drawn_ = true;
  MoveTo(cursor.row, cursor.column, out);
  ShowCursor(cursor.visible, out);
}

}  // namespace klas
