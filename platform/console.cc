#include "platform/console.h"

#include <cmath>
#include <vector>

namespace klas {

namespace {
constexpr std::uint8_t kEnter = 0x0D;
constexpr std::uint8_t kBackspace = 0x08;
constexpr double kTicksPerSecond = 18.2;
}  // namespace

void Console::ClearScreen() {
  buffer_.Fill(kBlank, colour_);
  row_ = 1;
  column_ = 1;
}

void Console::SetColour(int foreground, int background) {
  colour_ = Attribute(foreground, background);
}

void Console::Locate(int row, int column) {
  row_ = row < 1 ? 1 : (row > kRows ? kRows : row);
  column_ = column < 1 ? 1 : (column > kColumns ? kColumns : column);
}

void Console::PutChar(std::uint8_t character) {
  buffer_.Put(row_, column_, character, colour_, Glyphs::kRecords);
  if (column_ < kColumns) {
    ++column_;
  } else if (row_ < kRows) {
    column_ = 1;
    ++row_;
  }
}

void Console::Print(std::string_view text, LineEnd end) {
  for (char c : text) {
    PutChar(static_cast<std::uint8_t>(c));
  }
  if (end == LineEnd::kYes) {
    column_ = 1;
    if (row_ < kRows) {
      ++row_;
    }
  }
}

void Console::Present() {
  terminal_.Show(buffer_, Cursor{row_, column_, cursor_visible_});
}

std::string Console::WaitKey() {
  std::string key;
  while (key.empty()) {
    Present();
    key = terminal_.ReadKey(Terminal::kForever);
  }
  // With Caps Lock on, a letter typed without Shift arrives as a capital and
  // one typed with Shift as a small letter, as on a PC with its national
  // keyboard: every letter that has both cases in the code page.
  if ((keyboard_flags_ & kCapsLock) && key.size() == 1) {
    key[0] = static_cast<char>(code_page_.OtherCase(static_cast<std::uint8_t>(key[0])));
  }
  return key;
}

std::string Console::LineEntry() {
  std::string line;
  // Where each typed character went, so that Backspace can take it back even
  // after the line has wrapped.
  struct Cell {
    int row, column;
    std::uint8_t character, attribute;
    Glyphs glyphs;
  };
  std::vector<Cell> under;
  cursor_visible_ = true;
  for (;;) {
    const std::string key = WaitKey();
    if (key.size() != 1) {
      continue;  // extended keys do nothing in a typed line
    }
    const auto c = static_cast<std::uint8_t>(key[0]);
    if (c == kEnter) {
      break;
    }
    if (c == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        const Cell cell = under.back();
        under.pop_back();
        buffer_.Put(cell.row, cell.column, cell.character, cell.attribute, cell.glyphs);
        row_ = cell.row;
        column_ = cell.column;
      }
      continue;
    }
    if (c < 0x20 || line.size() >= static_cast<std::size_t>(kLongestLine)) {
      continue;  // control keys are not text; the line is full
    }
    if (row_ == kRows && column_ == kColumns && !under.empty() && under.back().row == kRows &&
        under.back().column == kColumns) {
      continue;  // the last cell of the screen is taken: never scroll
    }
    under.push_back({row_, column_, buffer_.Char(row_, column_), buffer_.Attr(row_, column_),
                     buffer_.GlyphsOf(row_, column_)});
    line.push_back(static_cast<char>(c));
    PutChar(c);
  }
  cursor_visible_ = false;
  Present();
  return line;
}

void Console::Beep() {
  Present();
  terminal_.Bell();
  clock_.Sleep(kBeepLength);
}

void Console::Tone(int hertz, double ticks) {
  Present();
  const auto length = std::chrono::milliseconds(std::lround(ticks * 1000.0 / kTicksPerSecond));
  terminal_.Sound(hertz, length);
  clock_.Sleep(length);
}

void Console::Pause(int seconds) {
  Present();
  clock_.Sleep(std::chrono::seconds(seconds));
}

}  // namespace klas
