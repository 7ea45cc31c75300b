// The terminal in a folder of another code page: the keys typed come as that
// code page's bytes, and the text the console printed shows in it, while the
// screen images' bytes keep 437's glyphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/keys.h"
#include "terminal/terminal_writer.h"
#include "text/code_page.h"
#include "text/cp437.h"

namespace klas {
namespace {

const CodePage& Nordic() {
  return *CodePage::Find(865);
}

std::vector<DecodedKey> Typed(const CodePage& code_page, const std::string& utf8) {
  KeyDecoder decoder(code_page);
  decoder.Feed(utf8);
  decoder.TimedOut();
  std::vector<DecodedKey> keys;
  while (auto key = decoder.Next()) {
    keys.push_back(*key);
  }
  return keys;
}

const DecodedKey kRefusedKey{DecodedKey::Kind::kRefused, {}};

TEST(KeysOfACodePage, EveryCharacterOfItsUpperHalfIsTypedAsItsByte) {
  for (const int number : CodePage::kNumbers) {
    const CodePage& cp = *CodePage::Find(number);
    for (int b = 0x80; b <= 0xFF; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      EXPECT_EQ(Typed(cp, cp.GlyphUtf8(byte)),
                std::vector<DecodedKey>({{DecodedKey::Kind::kKey, std::string(1, char(byte))}}))
          << "code page " << number << ", byte " << b;
    }
  }
}

TEST(KeysOfACodePage, ALetterIsTypedOnlyWhereTheFoldersCodePageHasIt) {
  EXPECT_EQ(Typed(CodePage::Pc437(), "ø"), std::vector<DecodedKey>{kRefusedKey});
  EXPECT_EQ(Typed(Nordic(), "Søren"), (std::vector<DecodedKey>{{DecodedKey::Kind::kKey, "S"},
                                                               {DecodedKey::Kind::kKey, "\x9B"},
                                                               {DecodedKey::Kind::kKey, "r"},
                                                               {DecodedKey::Kind::kKey, "e"},
                                                               {DecodedKey::Kind::kKey, "n"}}));
  // 437's cent sign is where 865 keeps ø: the Nordic code page lacks it.
  EXPECT_EQ(Typed(Nordic(), "¢"), std::vector<DecodedKey>{kRefusedKey});
}

std::string Frame(TerminalWriter& writer, const TextBuffer& screen) {
  std::string out;
  writer.Frame(screen, Cursor{}, out);
  return out;
}

TEST(GlyphsOfACodePage, TheConsolesTextShowsInTheFoldersCodePageAndTheImagesIn437) {
  TextBuffer screen;
  screen.Put(1, 1, 0x9B, 0x17);                    // an image's cent sign
  screen.Put(1, 2, 0x9B, 0x17, Glyphs::kRecords);  // a name's ø
  screen.Put(1, 3, 0xC9, 0x17, Glyphs::kRecords);  // a frame's corner, the same in both
  TerminalWriter nordic(ColourMode::kSixteen, Nordic());
  const std::string drawn = Frame(nordic, screen);
  EXPECT_NE(drawn.find("¢ø╔"), std::string::npos) << drawn;
  EXPECT_EQ(Frame(nordic, screen), "") << "nothing changed, nothing sent";

  // The same byte printed over the image's cell shows anew.
  screen.Put(1, 1, 0x9B, 0x17, Glyphs::kRecords);
  EXPECT_NE(Frame(nordic, screen).find("ø"), std::string::npos);
  // A cell whose glyph stays the same is not drawn again.
  screen.Put(1, 3, 0xC9, 0x17);
  EXPECT_EQ(Frame(nordic, screen), "");

  // Nothing set, the records' code page is 437: both cells are the cent sign,
  // byte for byte what the screens' writer sends.
  TextBuffer plain;
  plain.Put(1, 1, 0x9B, 0x17);
  plain.Put(1, 2, 0x9B, 0x17);
  TextBuffer printed = plain;
  printed.Put(1, 2, 0x9B, 0x17, Glyphs::kRecords);
  TerminalWriter of_plain(ColourMode::kSixteen, CodePage::Pc437());
  TerminalWriter of_printed(ColourMode::kSixteen, CodePage::Pc437());
  EXPECT_EQ(Frame(of_printed, printed), Frame(of_plain, plain));
}

}  // namespace
}  // namespace klas
