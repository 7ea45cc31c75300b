// The code page's letters in both cases: the pairs Caps Lock turns into one
// another, over every byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "text/cp437.h"

namespace klas {
namespace {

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
