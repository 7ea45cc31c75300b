// The 80 x 25 colour text screen as memory: the model that every screen is
// drawn into and that the terminal writer only shows.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace klas {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;
inline constexpr int kCells = kRows * kColumns;
inline constexpr int kBufferBytes = kCells * 2;

// An attribute byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
// A foreground of 16-31 is colour 0-15 blinking.
constexpr std::uint8_t Attribute(int foreground, int background) {
  const int blink = foreground >= 16 ? 0x80 : 0;
  return static_cast<std::uint8_t>(blink | ((background & 7) << 4) | (foreground & 15));
}

inline constexpr std::uint8_t kBlank = 0x20;

// Which code page a cell's byte is shown in: the screen images' own, 437
// (text/cp437.h), or the one the folder's records are kept in
// (text/code_page.h), for the text the console prints over an image.
enum class Glyphs : std::uint8_t { kScreen, kRecords };

// 4,000 bytes: for each cell, row after row, its character then its attribute.
// Rows and columns are counted from 1. Beside the bytes, each cell knows which
// code page its character is shown in.
class TextBuffer {
 public:
  TextBuffer() { Fill(kBlank, Attribute(7, 0)); }

  std::uint8_t Char(int row, int column) const { return bytes_[Offset(row, column)]; }
  std::uint8_t Attr(int row, int column) const { return bytes_[Offset(row, column) + 1]; }
  Glyphs GlyphsOf(int row, int column) const { return glyphs_[Offset(row, column) / 2]; }
  void Put(int row, int column, std::uint8_t character, std::uint8_t attribute,
           Glyphs glyphs = Glyphs::kScreen) {
    bytes_[Offset(row, column)] = character;
    bytes_[Offset(row, column) + 1] = attribute;
    glyphs_[Offset(row, column) / 2] = glyphs;
  }
  // Every cell `character` in `attribute`, shown as the screen's.
  void Fill(std::uint8_t character, std::uint8_t attribute) {
    for (int i = 0; i < kBufferBytes; i += 2) {
      bytes_[i] = character;
      bytes_[i + 1] = attribute;
    }
    glyphs_.fill(Glyphs::kScreen);
  }

  // The cells' bytes. Written through, each cell keeps the code page it is
  // shown in; an image loaded so marks the screen its own with MarkScreen.
  std::span<std::uint8_t, kBufferBytes> bytes() { return bytes_; }
  std::span<const std::uint8_t, kBufferBytes> bytes() const { return bytes_; }
  void MarkScreen() { glyphs_.fill(Glyphs::kScreen); }

  // The same bytes; which code page each cell is shown in aside, since the
  // bytes are what the programs keep and compare.
  bool operator==(const TextBuffer& other) const { return bytes_ == other.bytes_; }

  // Byte offset of a cell's character.
  static constexpr int Offset(int row, int column) {
    return ((row - 1) * kColumns + (column - 1)) * 2;
  }

 private:
  std::array<std::uint8_t, kBufferBytes> bytes_{};
  std::array<Glyphs, kCells> glyphs_{};
};

}  // namespace klas
