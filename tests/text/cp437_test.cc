// The code page checked against tables of its own: bytes 80h-FFh against the
// C library's iconv, the screen glyphs of 01h-1Fh and 7Fh against a literal
// table, each both ways; and its letters in both cases, the pairs Caps Lock
// turns into one another, over every byte.
#include "text/cp437.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/iconv.h"

namespace klas {
namespace {

std::string Hex(unsigned value) {
  char text[12];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

TEST(CodePage, TheUpperHalfIsTheCLibrarysCp437BothWays) {
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE("byte " + Hex(b));
    const std::string byte(1, static_cast<char>(b));
    const auto utf8 = Converted("CP437", "UTF-8", byte);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(GlyphUtf8(static_cast<std::uint8_t>(b)), *utf8);
    EXPECT_EQ(ToUtf8(byte), *utf8);
    // And back: the glyph iconv gives is this byte, and the glyph ours
    // gives is this byte to iconv.
    EXPECT_EQ(FromUtf8(*utf8), byte);
    EXPECT_EQ(Converted("UTF-8", "CP437", GlyphUtf8(static_cast<std::uint8_t>(b))), byte);
    const auto code = ByteOf(GlyphOf(static_cast<std::uint8_t>(b)));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, b);
  }
  // The same whole, as a teacher's text would be converted.
  std::string upper;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    upper.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(ToUtf8(upper), Converted("IBM437", "UTF-8", upper));
  EXPECT_EQ(FromUtf8(*Converted("IBM437", "UTF-8", upper)), upper);
}

// The PC's screen glyphs in place of the control codes, one a byte from 01h.
constexpr const char* kLowGlyphs[] = {
    "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",
    "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr const char* kGlyph7F = "⌂";

TEST(CodePage, TheControlBytesShowThePcsGlyphsBothWays) {
  for (unsigned b = 0x01; b <= 0x7F; b = b == 0x1F ? 0x7F : b + 1) {
    SCOPED_TRACE("byte " + Hex(b));
    const std::string glyph = b == 0x7F ? kGlyph7F : kLowGlyphs[b - 1];
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(GlyphUtf8(static_cast<std::uint8_t>(b)), glyph);
    EXPECT_EQ(ToUtf8(byte), glyph);
    EXPECT_EQ(FromUtf8(glyph), byte);
  }
}

TEST(CodePage, TextAndTheBlankAreThemselvesAndNulShowsAsABlank) {
  for (unsigned b = 0x20; b < 0x7F; ++b) {
    SCOPED_TRACE("byte " + Hex(b));
    EXPECT_EQ(GlyphOf(static_cast<std::uint8_t>(b)), static_cast<char32_t>(b));
    EXPECT_EQ(ByteOf(static_cast<char32_t>(b)), b);
  }
  EXPECT_EQ(GlyphOf(0x00), U' ');
  EXPECT_EQ(ByteOf(U' '), 0x20) << "a blank is always 20h, never the NUL that shows as one";
  // Characters the code page lacks have no byte.
  EXPECT_EQ(ByteOf(U'€'), std::nullopt);
  EXPECT_EQ(FromUtf8("caf\xC3\xA9 \xE2\x82\xAC"), std::nullopt);
  EXPECT_EQ(FromUtf8("\xC3"), std::nullopt) << "not UTF-8";
}

// The code page as a PC with a national keyboard types it: small letter,
// capital, as the glyphs a teacher sees.
const std::vector<std::pair<std::string, std::string>> kPairs = {
    {"ä", "Ä"}, {"å", "Å"}, {"æ", "Æ"}, {"ç", "Ç"}, {"é", "É"}, {"ñ", "Ñ"}, {"ö", "Ö"}, {"ü", "Ü"},
};

std::uint8_t Byte(const std::string& glyph) {
  const auto bytes = FromUtf8(glyph);
  EXPECT_TRUE(bytes && bytes->size() == 1) << glyph;
  return bytes && bytes->size() == 1 ? static_cast<std::uint8_t>((*bytes)[0]) : 0;
}

TEST(OtherCase, EveryByteIsItsLettersOtherCaseOrItself) {
  std::array<int, 256> expected{};
  // Every other byte as it is: letters whose other case the code page lacks
  // (à, â, è, ß, ÿ, á, ƒ, µ) and the Greek signs of its mathematical block
  // (Σ σ, Φ φ) among them.
  for (int b = 0; b < 256; ++b) {
    expected[b] = b;
  }
  for (char small = 'a'; small <= 'z'; ++small) {
    const char capital = static_cast<char>(small - 'a' + 'A');
    expected[static_cast<unsigned char>(small)] = static_cast<unsigned char>(capital);
    expected[static_cast<unsigned char>(capital)] = static_cast<unsigned char>(small);
  }
  for (const auto& [small, capital] : kPairs) {
    expected[Byte(small)] = Byte(capital);
    expected[Byte(capital)] = Byte(small);
  }
  for (int b = 0; b < 256; ++b) {
    char what[16];
    std::snprintf(what, sizeof what, "byte %02X", b);
    EXPECT_EQ(OtherCase(static_cast<std::uint8_t>(b)), expected[b])
        << what << " (" << GlyphUtf8(static_cast<std::uint8_t>(b)) << ")";
  }
}

}  // namespace
}  // namespace klas
