/*
 * Turns a screen of character cells into the escape sequences that bring a terminal from its last
 * picture to the new one. Frame compares the cells with the copy in sent_ and lets Draw append
 * those that differ to the caller's string; nothing is written to the terminal here. The
 * remembered position, colours and cursor visibility let needless sequences be left out, so each
 * string must reach the terminal whole and in order.
 */
#include "services/posix/terminal_writer.h"

#include <array>

#include "services/cp437.h"

namespace klas {

namespace {

constexpr char kCsi[] = "\x1b[";

// The VGA's colours as red, green and blue, by PC colour number.
constexpr std::array<std::uint32_t, 16> kVgaRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void AppendRgb(std::string& out, int selector, int pc) {
  const std::uint32_t rgb = kVgaRgb[pc];
  out += ';' + std::to_string(selector) + ";2;" + std::to_string((rgb >> 16) & 0xFF) + ';' +
         std::to_string((rgb >> 8) & 0xFF) + ';' + std::to_string(rgb & 0xFF);
}

}  // namespace

std::string TerminalWriter::Sgr(std::uint8_t attribute) const {
  // Bits 0 to 3 are the foreground, 4 to 6 the background and bit 7 blinking: 0x1F is foreground
  // 15 on background 1. The sequence opens with 0, a full reset, so bold or blinking from the last
  // cell does not carry over.
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  std::string sgr = std::string(kCsi) + "0";
  switch (mode_) {
    case ColourMode::kTrueColour:
      AppendRgb(sgr, 38, foreground);
      AppendRgb(sgr, 48, background);
      break;
    case ColourMode::kSixteen: {
      const int ansi = AnsiColour(foreground);
      // Codes 30 to 37 cover the first eight colours and 90 to 97 the bright ones: 12 gives 94.
      sgr += ';' + std::to_string(ansi < 8 ? 30 + ansi : 90 + ansi - 8);
      sgr += ';' + std::to_string(40 + AnsiColour(background));
      break;
    }
    case ColourMode::kEight:
      // The bright half is shown as bold here, and the mask then brings the colour back into 30 to
      // 37.
      if (foreground & 8) {
        sgr += ";1";
      }
      sgr += ';' + std::to_string(30 + (AnsiColour(foreground) & 7));
      sgr += ';' + std::to_string(40 + AnsiColour(background));
      break;
  }
  if (attribute & 0x80) {
    sgr += ";5";
  }
  return sgr + "m";
}

void TerminalWriter::MoveTo(int row, int column, std::string& out) {
  if (row == row_ && column == column_) {
    return;
  }
  // Column 0 marks an uncertain place, from which only an absolute move is right. Otherwise a move
  // to the right on the same row is relative: from column 5 to 8 it sends ESC[3C.
  if (row == row_ && column_ != 0 && column > column_) {
    const int step = column - column_;
    out += kCsi + (step > 1 ? std::to_string(step) : std::string()) + "C";
  } else {
    out += kCsi + std::to_string(row) + ';' + std::to_string(column) + "H";
  }
  row_ = row;
  column_ = column;
}

void TerminalWriter::Draw(int row, int column, std::uint8_t character, std::uint8_t attribute,
                          std::string& out) {
  MoveTo(row, column, out);
  if (sgr_ != attribute) {
    out += Sgr(attribute);
    sgr_ = attribute;
  }
  out += GlyphUtf8(character);
  sent_.Put(row, column, character, attribute);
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
    // No attribute byte equals -1, so the first cell drawn sends its colours.
    sgr_ = -1;
    row_ = 1;
    column_ = 1;
  }
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const std::uint8_t character = screen.Char(row, column);
      const std::uint8_t attribute = screen.Attr(row, column);
      // A redraw takes every cell, since the terminal was just cleared; this also fills sent_ for
      // the next comparison.
      if (redraw || character != sent_.Char(row, column) || attribute != sent_.Attr(row, column)) {
        ShowCursor(false, out);  // no cursor flickering over the cells drawn
        Draw(row, column, character, attribute, out);
      }
    }
  }
  drawn_ = true;
  MoveTo(cursor.row, cursor.column, out);
  ShowCursor(cursor.visible, out);
}

}  // namespace klas
