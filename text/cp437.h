// The PC's code page 437: the byte the programs keep, the glyph a terminal
// shows for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace klas {

// The Unicode character a PC screen shows for `byte`.
char32_t GlyphOf(std::uint8_t byte);
// The same as UTF-8 text.
std::string GlyphUtf8(std::uint8_t byte);

// The byte whose glyph is `glyph`, or none when the code page lacks it.
// Ordinary text characters and the blank map to themselves.
std::optional<std::uint8_t> ByteOf(char32_t glyph);

// The same letter in the other case, for a letter whose capital and small
// forms are both in the code page (a-z, and the national letters such as
// \x84 and \x8E, the small and capital a with diaeresis); any other byte as
// it is. The Greek signs of the mathematical block count as signs.
std::uint8_t OtherCase(std::uint8_t byte);

// Code-page-437 text as UTF-8, every byte as its glyph.
std::string ToUtf8(std::string_view cp437);

// UTF-8 text as code-page-437 bytes; none when it is not valid UTF-8 or holds a
// character the code page lacks.
std::optional<std::string> FromUtf8(std::string_view utf8);

}  // namespace klas
