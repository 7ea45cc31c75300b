// The one UTF-8 decoder: what it takes as a character, and how many bytes it
// passes over when it cannot.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"
#include "text/cp437.h"

namespace klas {
namespace {

struct Case {
  const char* what;
  std::string text;
  // In rows of a kind other than kChar, the code below stays 0 and is not compared.
  Utf8Char::Kind kind;
  char32_t code;
  std::size_t length;
};

class FirstUtf8Test : public ::testing::TestWithParam<Case> {};

TEST_P(FirstUtf8Test, Decodes) {
  const Case& c = GetParam();
  const Utf8Char got = FirstUtf8(c.text);
  EXPECT_EQ(got.kind, c.kind) << c.what;
  EXPECT_EQ(got.length, c.length) << c.what;
  // FirstUtf8 returns code 0 for the other kinds, so only a decoded character can be compared and
  // encoded back.
  if (c.kind == Utf8Char::Kind::kChar) {
    EXPECT_EQ(got.code, c.code) << c.what;
    std::string again;
    AppendUtf8(again, got.code);
    // The text may run on past its first character, as "Ab" does with length 1, so only that many
    // bytes must match.
    EXPECT_EQ(again, c.text.substr(0, c.length)) << c.what;
  }
}

using K = Utf8Char::Kind;
// An invalid row's length shows where decoding stopped: E2 41 fails at index 1 and gives 1, E2 95
// 41 fails at index 2 and gives 2, while E0 80 80 is refused only once all three bytes are read.
INSTANTIATE_TEST_SUITE_P(
    Texts, FirstUtf8Test,
    ::testing::Values(Case{"ASCII", "Ab", K::kChar, U'A', 1},
                      Case{"two bytes", "\xC3\xA9x", K::kChar, U'\u00E9', 2},
                      Case{"three bytes", "\xE2\x95\x94", K::kChar, U'\u2554', 3},
                      Case{"four bytes", "\xF0\x9F\x98\x80", K::kChar, U'\U0001F600', 4},
                      Case{"a continuation byte", "\x80", K::kInvalid, 0, 1},
                      Case{"an overlong lead", "\xC0\x80", K::kInvalid, 0, 1},
                      Case{"an overlong three", "\xE0\x80\x80", K::kInvalid, 0, 3},
                      Case{"a surrogate", "\xED\xA0\x80", K::kInvalid, 0, 3},
                      Case{"beyond U+10FFFF", "\xF4\x90\x80\x80", K::kInvalid, 0, 4},
                      Case{"a wrong continuation", "\xE2\x41\x94", K::kInvalid, 0, 1},
                      Case{"a later wrong one", "\xE2\x95\x41", K::kInvalid, 0, 2},
                      Case{"cut short", "\xE2\x95", K::kIncomplete, 0, 2}),
    ::klas::testing::CaseName<Case>);

TEST(FromUtf8, RefusesWhatTheDecoderRefuses) {
  EXPECT_EQ(FromUtf8("\xC3\xA9"), std::string("\x82"));
  // The bits 3 and 0x29 join to 0xE9, which is below 0x800 and so too small for three bytes.
  EXPECT_EQ(FromUtf8("\xE0\x83\xA9"), std::nullopt);  // é written overlong
  EXPECT_EQ(FromUtf8("caf\xC3"), std::nullopt);
  EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80"), std::nullopt);  // not in the code page
}

}  // namespace
}  // namespace klas
