// What a message puts back once it is gone: a row of the screen as it was,
// and the console's colour.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <utility>

#include "platform/console.h"

namespace klas {

// One row of the screen as it was, to be put back.
class SavedRow {
 public:
  SavedRow(const TextBuffer& screen, int row) : row_(row) {
    assert(row >= 1 && row <= kRows);
    for (int c = 1; c <= kColumns; ++c) {
      cells_[static_cast<std::size_t>(c - 1)] = {screen.Char(row, c), screen.Attr(row, c),
                                                 screen.GlyphsOf(row, c)};
    }
  }
  void Restore(TextBuffer& screen) const {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = cells_[static_cast<std::size_t>(c - 1)];
      screen.Put(row_, c, cell.character, cell.attribute, cell.glyphs);
    }
  }

 private:
  struct Cell {
    std::uint8_t character, attribute;
    Glyphs glyphs;
  };
  int row_;
  std::array<Cell, kColumns> cells_{};
};

// Sets the console's colour to the one that `attribute` stands for.
inline void SetAttribute(Console& console, std::uint8_t attribute) {
  const int blink = (attribute & 0x80) != 0 ? 16 : 0;
  console.SetColour(blink + (attribute & 0x0F), (attribute >> 4) & 7);
}

}  // namespace klas
