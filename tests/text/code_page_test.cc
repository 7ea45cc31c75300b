// The folder's code pages checked against the C library's iconv, both ways
// and byte for byte, and their Caps Lock pairs against the C library's upper
// and lower case of the same letters; 437 is the screens' own, unchanged.
#include "text/code_page.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <string>

#include "tests/support/iconv.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace klas {
namespace {

std::string Hex(unsigned value) {
  char text[12];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string IconvName(int number) {
  return "IBM" + std::to_string(number);
}

class EachCodePage : public ::testing::TestWithParam<int> {
 protected:
  const CodePage& page() const {
    const CodePage* found = CodePage::Find(GetParam());
    EXPECT_NE(found, nullptr);
    return found != nullptr ? *found : CodePage::Pc437();
  }
  std::string iconv_name() const { return IconvName(GetParam()); }
};

TEST_P(EachCodePage, TheUpperHalfIsTheCLibrarysBothWays) {
  const CodePage& cp = page();
  EXPECT_EQ(cp.number(), GetParam());
  std::string upper;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE("byte " + Hex(b));
    const std::string byte(1, static_cast<char>(b));
    upper += byte;
    const auto utf8 = Converted(iconv_name().c_str(), "UTF-8", byte);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(cp.GlyphUtf8(static_cast<std::uint8_t>(b)), *utf8);
    EXPECT_EQ(cp.FromUtf8(*utf8), byte);
    EXPECT_EQ(Converted("UTF-8", iconv_name().c_str(), cp.GlyphUtf8(static_cast<std::uint8_t>(b))),
              byte);
    EXPECT_EQ(cp.ByteOf(cp.GlyphOf(static_cast<std::uint8_t>(b))), b);
  }
  EXPECT_EQ(cp.ToUtf8(upper), Converted(iconv_name().c_str(), "UTF-8", upper));
}

TEST_P(EachCodePage, KeepsThePcsScreenGlyphsTextAnd437sFrames) {
  const CodePage& cp = page();
  for (unsigned b = 0x00; b <= 0xFF; b = b == 0x7F ? 0xB0 : b + 1) {
    SCOPED_TRACE("byte " + Hex(b));
    EXPECT_EQ(cp.GlyphOf(static_cast<std::uint8_t>(b)), GlyphOf(static_cast<std::uint8_t>(b)));
  }
  EXPECT_EQ(cp.ByteOf(U' '), 0x20) << "a blank is always 20h, never the NUL that shows as one";
  EXPECT_EQ(cp.FromUtf8("\xE2\x82\xAC"), std::nullopt) << "no code page here has the euro";
  EXPECT_EQ(cp.FromUtf8("\xC3"), std::nullopt) << "not UTF-8";
}

// The bytes whose glyphs are Latin letters with both cases in the code page
// turn into one another; every other byte stays, the Greek signs among them.
TEST_P(EachCodePage, CapsLockPairsAreTheCLibrarysCasesOfTheSameLetters) {
  const CodePage& cp = page();
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  int pairs = 0;
  for (unsigned b = 0; b <= 0xFF; ++b) {
    SCOPED_TRACE("byte " + Hex(b) + " (" + cp.GlyphUtf8(static_cast<std::uint8_t>(b)) + ")");
    const std::string byte(1, static_cast<char>(b));
    const auto glyph = Converted(iconv_name().c_str(), "UTF-32LE", byte);
    ASSERT_TRUE(glyph && glyph->size() == 4);
    const auto code = static_cast<wint_t>(static_cast<std::uint8_t>((*glyph)[0]) |
                                          static_cast<std::uint8_t>((*glyph)[1]) << 8);
    const bool greek = code >= 0x0370 && code <= 0x03FF;
    const wint_t other = iswupper_l(code, utf8)   ? towlower_l(code, utf8)
                         : iswlower_l(code, utf8) ? towupper_l(code, utf8)
                                                  : code;
    std::string other_utf8;
    AppendUtf8(other_utf8, static_cast<char32_t>(other));
    const auto other_byte = Converted("UTF-8", iconv_name().c_str(), other_utf8);
    const bool paired = b >= 0x20 && !greek && other != code && other_byte.has_value();
    const auto expected = paired ? static_cast<std::uint8_t>((*other_byte)[0]) : b;
    EXPECT_EQ(cp.OtherCase(static_cast<std::uint8_t>(b)), expected);
    pairs += paired ? 1 : 0;
  }
  freelocale(utf8);
  EXPECT_GE(pairs, 2 * 26 + 2 * 8) << "a-z and at least 437's eight national pairs";
}

INSTANTIATE_TEST_SUITE_P(CodePages, EachCodePage, ::testing::ValuesIn(CodePage::kNumbers),
                         [](const ::testing::TestParamInfo<int>& code_page) {
                           return "Cp" + std::to_string(code_page.param);
                         });

TEST(CodePage, The437OfTheRecordsIsTheScreens) {
  const CodePage& cp = CodePage::Pc437();
  EXPECT_EQ(CodePage::Find(437), &cp);
  for (unsigned b = 0; b <= 0xFF; ++b) {
    SCOPED_TRACE("byte " + Hex(b));
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(cp.GlyphOf(byte), GlyphOf(byte));
    EXPECT_EQ(cp.OtherCase(byte), OtherCase(byte));
    EXPECT_EQ(cp.ByteOf(GlyphOf(byte)), ByteOf(GlyphOf(byte)));
  }
}

// Two bytes show the same glyph only in 863, whose national pilcrow and
// section sign are the PC's screen glyphs of 14h and 15h as well: typed or
// imported, the glyph is the national byte; every other glyph of every code
// page is one byte's alone.
TEST(CodePage, AGlyphTwoBytesShowIsTheNationalBytes) {
  for (const int number : CodePage::kNumbers) {
    const CodePage& cp = *CodePage::Find(number);
    for (unsigned b = 0x01; b <= 0xFF; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      const bool shared = number == 863 && (b == 0x14 || b == 0x15);
      EXPECT_EQ(cp.ByteOf(cp.GlyphOf(byte)), shared ? (b == 0x14 ? 0x86 : 0x8F) : b)
          << "code page " << number << ", byte " << Hex(b);
    }
  }
  const CodePage& canadian_french = *CodePage::Find(863);
  EXPECT_EQ(canadian_french.ToUtf8("\x14\x86\x15\x8F"), "¶¶§§");
  EXPECT_EQ(canadian_french.FromUtf8("¶§"), "\x86\x8F");
}

TEST(CodePage, OnlyTheFiveAreKnown) {
  for (const int number : {0, 1, 850, 852, 866, 1252, 4370, -437}) {
    EXPECT_EQ(CodePage::Find(number), nullptr) << number;
  }
}

// The letters the teachers type, each in its code page's bytes as a
// PC of that country stored them.
TEST(CodePage, NamesOfEachCountryAreTheirPcsBytes) {
  struct Case {
    int number;
    const char* name;
    const char* bytes;
  };
  const Case cases[] = {
      {865, "SØREN BJØRN", "S\x9DREN BJ\x9DRN"},
      {865, "søren", "s\x9Bren"},
      {860, "JOÃO CONCEIÇÃO",
       "JO\x8E"
       "O CONCEI\x80\x8E"
       "O"},
      {861, "ÞÓRÐUR", "\x8D\xA6R\x8BUR"},
      {863, "HÉLÈNE CÔTÉ", "H\x90L\x91NE C\x99T\x90"},
  };
  for (const Case& c : cases) {
    const CodePage& cp = *CodePage::Find(c.number);
    EXPECT_EQ(cp.FromUtf8(c.name), c.bytes) << c.name;
    EXPECT_EQ(cp.ToUtf8(c.bytes), c.name);
  }
  EXPECT_EQ(CodePage::Pc437().ToUtf8("S\x9DREN"), "S¥REN") << "the same bytes read as 437";
  EXPECT_EQ(CodePage::Pc437().FromUtf8("SØREN"), std::nullopt);
}

}  // namespace
}  // namespace klas
