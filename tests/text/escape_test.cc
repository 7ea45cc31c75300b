// Outside text made safe to show: what is written out, what passes, and that
// nothing a terminal acts on is left in the result.
#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace klas {
namespace {

struct Case {
  const char* what;
  std::string text;
  std::string shown;
};

class EscapedTest : public ::testing::TestWithParam<Case> {};

TEST_P(EscapedTest, Shows) {
  const Case& c = GetParam();
  EXPECT_EQ(Escaped(c.text), c.shown) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapedTest,
    ::testing::Values(
        Case{"empty", "", ""}, Case{"plain name", "ASSIGN.REC", "ASSIGN.REC"},
        Case{"accents and box letters", "caf\xC3\xA9 \xE2\x95\x94", "caf\xC3\xA9 \xE2\x95\x94"},
        Case{"four byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        Case{"backslash", "a\\b", "a\\\\b"}, Case{"tab line feed return", "\t\n\r", "\\t\\n\\r"},
        Case{"nul", std::string("a\0b", 3), "a\\x00b"}, Case{"bell", "\a", "\\x07"},
        Case{"title and clear", "\x1B]0;TITLE\a\x1B[2J", "\\x1B]0;TITLE\\x07\\x1B[2J"},
        Case{"unit separator", "\x1F", "\\x1F"}, Case{"delete", "\x7F", "\\x7F"},
        Case{"first C1", "\xC2\x80", "\\u0080"}, Case{"C1 CSI", "\xC2\x9B", "\\u009B"},
        Case{"last C1", "\xC2\x9F", "\\u009F"}, Case{"first after C1", "\xC2\xA0", "\xC2\xA0"},
        Case{"left to right embedding", "\xE2\x80\xAA", "\\u202A"},
        Case{"right to left override", "x\xE2\x80\xAEgpj.exe", "x\\u202Egpj.exe"},
        Case{"first isolate", "\xE2\x81\xA6", "\\u2066"},
        Case{"pop directional isolate", "\xE2\x81\xA9", "\\u2069"},
        Case{"next to the overrides", "\xE2\x80\xA9\xE2\x80\xAF", "\xE2\x80\xA9\xE2\x80\xAF"},
        Case{"bare C1 byte", "\x9B", "\\x9B"}, Case{"lone lead", "\xFF", "\\xFF"},
        Case{"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        Case{"overlong three", "\xE0\x80\x80", "\\xE0\\x80\\x80"},
        Case{"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        Case{"wrong continuation", "\xE2\x41", "\\xE2A"},
        Case{"cut short at the end", "ok\xE2\x95", "ok\\xE2\\x95"}),
    ::klas::testing::CaseName<Case>);

// Every single byte and a sample of characters: whatever goes in, the
// result holds no control, no C1 and no override, and differs from the input
// only where something was written out.
TEST(Escaped, LeavesNothingATerminalActsOn) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) {
    every_byte += static_cast<char>(b);
  }
  const std::string shown = Escaped(every_byte + "\xC2\x85\xE2\x80\xAE\xE2\x81\xA7");
  for (char ch : shown) {
    const auto byte = static_cast<unsigned char>(ch);
    EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int{byte};
  }
}

}  // namespace
}  // namespace klas
