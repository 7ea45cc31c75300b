// The key decoder: terminal byte sequences in, PC key texts out.
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klas {
namespace {

std::string Ext(int scan_code) {
  return std::string{'\0', static_cast<char>(scan_code)};
}

const std::string kRefused = "<refused>";

// Everything `decoder` has ready, refusals shown as kRefused.
std::vector<std::string> Drain(KeyDecoder& decoder) {
  std::vector<std::string> keys;
  while (auto key = decoder.Next()) {
    keys.push_back(key->kind == DecodedKey::Kind::kRefused ? kRefused : key->text);
  }
  return keys;
}

// The keys `bytes` make when they arrive in one read and nothing follows.
std::vector<std::string> Decode(std::string_view bytes) {
  KeyDecoder decoder(CodePage::Pc437());
  decoder.Feed(bytes);
  decoder.TimedOut();
  return Drain(decoder);
}

// The same, the bytes arriving one read each, close enough together to
// belong to one sequence.
std::vector<std::string> DecodeByteByByte(std::string_view bytes) {
  KeyDecoder decoder(CodePage::Pc437());
  std::vector<std::string> keys;
  for (char c : bytes) {
    decoder.Feed(std::string_view(&c, 1));
    for (const std::string& key : Drain(decoder)) {
      keys.push_back(key);
    }
  }
  decoder.TimedOut();
  for (const std::string& key : Drain(decoder)) {
    keys.push_back(key);
  }
  return keys;
}

struct Case {
  std::string bytes;
  std::string key;
};

void ExpectKeys(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::vector<std::string> expected{c.key};
    EXPECT_EQ(Decode(c.bytes), expected) << "sequence " << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(DecodeByteByByte(c.bytes), expected)
        << "sequence byte by byte " << ::testing::PrintToString(c.bytes);
  }
}

TEST(KeyDecoder, OrdinaryKeysAreOneByte) {
  ExpectKeys({
      {"a", "a"},
      {"Z", "Z"},
      {"7", "7"},
      {" ", " "},
      {"~", "~"},
      {"\r", "\r"},    // Enter
      {"\n", "\r"},    // Enter as a line feed
      {"\x7f", "\b"},  // Backspace as DEL
      {"\b", "\b"},    // Backspace as BS
      {"\t", "\t"},
      {"\x01", "\x01"},                   // Ctrl+A
      {"\x03", "\x03"},                   // Ctrl+C is a key, not a signal
      {"\x1a", "\x1a"},                   // Ctrl+Z
      {std::string(1, '\0'), Ext(0x03)},  // Ctrl+Space, as the PC's Ctrl+2
  });
}

TEST(KeyDecoder, CursorKeysInNormalAndApplicationMode) {
  ExpectKeys({
      {"\x1b[A", Ext(0x48)},
      {"\x1bOA", Ext(0x48)},  // Up
      {"\x1b[B", Ext(0x50)},
      {"\x1bOB", Ext(0x50)},  // Down
      {"\x1b[D", Ext(0x4B)},
      {"\x1bOD", Ext(0x4B)},  // Left
      {"\x1b[C", Ext(0x4D)},
      {"\x1bOC", Ext(0x4D)},  // Right
      {"\x1b[H", Ext(0x47)},
      {"\x1bOH", Ext(0x47)},  // Home
      {"\x1b[F", Ext(0x4F)},
      {"\x1bOF", Ext(0x4F)},  // End
  });
}

TEST(KeyDecoder, EditingKeys) {
  ExpectKeys({
      {"\x1b[2~", Ext(0x52)},  // Ins
      {"\x1b[3~", Ext(0x53)},  // Del
      {"\x1b[5~", Ext(0x49)},  // PgUp
      {"\x1b[6~", Ext(0x51)},  // PgDn
      {"\x1b[Z", Ext(0x0F)},   // Shift+Tab
  });
}

TEST(KeyDecoder, ModifiedCursorAndEditingKeys) {
  ExpectKeys({
      {"\x1b[1;5A", Ext(0x8D)}, {"\x1b[1;5B", Ext(0x91)},
      {"\x1b[1;5D", Ext(0x73)}, {"\x1b[1;5C", Ext(0x74)},
      {"\x1b[1;5H", Ext(0x77)}, {"\x1b[1;5F", Ext(0x75)},
      {"\x1b[5;5~", Ext(0x84)}, {"\x1b[6;5~", Ext(0x76)},
      {"\x1b[2;5~", Ext(0x92)}, {"\x1b[3;5~", Ext(0x93)},
      {"\x1b[1;3A", Ext(0x98)}, {"\x1b[1;3B", Ext(0xA0)},
      {"\x1b[1;3D", Ext(0x9B)}, {"\x1b[1;3C", Ext(0x9D)},
      {"\x1b[1;3H", Ext(0x97)}, {"\x1b[1;3F", Ext(0x9F)},
      {"\x1b[5;3~", Ext(0x99)}, {"\x1b[6;3~", Ext(0xA1)},
      {"\x1b[2;3~", Ext(0xA2)}, {"\x1b[3;3~", Ext(0xA3)},
      {"\x1b[1;2A", Ext(0x48)},  // Shift+Up is Up
      {"\x1b[1;2D", Ext(0x4B)},  // Shift+Left is Left
      {"\x1b[6;2~", Ext(0x51)},  // Shift+PgDn is PgDn
      {"\x1b[1;7C", Ext(0x9D)},  // Ctrl+Alt+Right counts as Alt
      {"\x1b[1;6D", Ext(0x73)},  // Ctrl+Shift+Left counts as Ctrl
      {"\x1bO5A", Ext(0x8D)},    // an older form of Ctrl+Up
  });
}

TEST(KeyDecoder, FunctionKeys) {
  ExpectKeys({
      {"\x1bOP", Ext(0x3B)},
      {"\x1bOQ", Ext(0x3C)},
      {"\x1bOR", Ext(0x3D)},
      {"\x1bOS", Ext(0x3E)},
      {"\x1b[15~", Ext(0x3F)},
      {"\x1b[17~", Ext(0x40)},
      {"\x1b[18~", Ext(0x41)},
      {"\x1b[19~", Ext(0x42)},
      {"\x1b[20~", Ext(0x43)},
      {"\x1b[21~", Ext(0x44)},
      {"\x1b[23~", Ext(0x85)},
      {"\x1b[24~", Ext(0x86)},
      {"\x1b[11~", Ext(0x3B)},
      {"\x1b[14~", Ext(0x3E)},  // the VT220 forms of F1-F4
  });
}

TEST(KeyDecoder, ModifiedFunctionKeys) {
  ExpectKeys({
      // Shift
      {"\x1b[1;2P", Ext(0x54)},
      {"\x1b[1;2S", Ext(0x57)},
      {"\x1b[15;2~", Ext(0x58)},
      {"\x1b[21;2~", Ext(0x5D)},
      {"\x1b[23;2~", Ext(0x87)},
      {"\x1b[24;2~", Ext(0x88)},
      // Ctrl
      {"\x1b[1;5P", Ext(0x5E)},
      {"\x1b[1;5R", Ext(0x60)},
      {"\x1b[17;5~", Ext(0x63)},
      {"\x1b[21;5~", Ext(0x67)},
      {"\x1b[23;5~", Ext(0x89)},
      {"\x1b[24;5~", Ext(0x8A)},
      // Alt: Alt+F4 is NUL "k", Alt+F6 NUL "m"
      {"\x1b[1;3P", Ext(0x68)},
      {"\x1b[1;3S", std::string("\0k", 2)},
      {"\x1b[17;3~", std::string("\0m", 2)},
      {"\x1b[21;3~", Ext(0x71)},
      {"\x1b[23;3~", Ext(0x8B)},
      {"\x1b[24;3~", Ext(0x8C)},
      {"\x1b[18;4~", Ext(0x6E)},  // Shift+Alt+F7 counts as Alt
  });
}

TEST(KeyDecoder, AltWithLettersDigitsAndPunctuation) {
  ExpectKeys({
      {"\x1bq", Ext(0x10)},
      {"\x1bp", Ext(0x19)},
      {"\x1b"
       "a",
       Ext(0x1E)},
      {"\x1bl", Ext(0x26)},
      {"\x1bz", Ext(0x2C)},
      {"\x1bm", Ext(0x32)},
      {"\x1bQ", Ext(0x10)},  // Alt+Shift+Q: still the Q key
      {"\x1b"
       "1",
       Ext(0x78)},
      {"\x1b"
       "9",
       Ext(0x80)},
      {"\x1b"
       "0",
       Ext(0x81)},
      {"\x1b-", Ext(0x82)},
      {"\x1b=", Ext(0x83)},
  });
}

TEST(KeyDecoder, LinuxConsoleSequences) {
  ExpectKeys({
      {"\x1b[[A", Ext(0x3B)},
      {"\x1b[[B", Ext(0x3C)},
      {"\x1b[[C", Ext(0x3D)},
      {"\x1b[[D", Ext(0x3E)},
      {"\x1b[[E", Ext(0x3F)},
      {"\x1b[17~", Ext(0x40)},
      {"\x1b[1~", Ext(0x47)},
      {"\x1b[4~", Ext(0x4F)},
      {"\x1b[2~", Ext(0x52)},
      {"\x1b[3~", Ext(0x53)},
      {"\x1b[5~", Ext(0x49)},
      {"\x1b[6~", Ext(0x51)},
  });
}

TEST(KeyDecoder, TmuxSequences) {
  ExpectKeys({
      {"\x1b[1~", Ext(0x47)},
      {"\x1b[4~", Ext(0x4F)},
      {"\x1b[1;5D", Ext(0x73)},
      {"\x1b[1;5C", Ext(0x74)},
      {"\x1b[1;2P", Ext(0x54)},
      {"\x1b[1~", Ext(0x47)},
      {"\x1b[1;5~", Ext(0x77)},  // Ctrl+Home in the ESC [1~ form
      {"\x1b[4;3~", Ext(0x9F)},  // Alt+End in the ESC [4~ form
      {"\x1b[7~", Ext(0x47)},
      {"\x1b[8~", Ext(0x4F)},  // Home and End of rxvt
  });
}

TEST(KeyDecoder, KeysTypedAheadComeOutInOrder) {
  const std::string bytes = "1\x1b[A\x1b[1;3Sx\x1bOP\r\x7f";
  const std::vector<std::string> expected{"1",  Ext(0x48), std::string("\0k", 2), "x", Ext(0x3B),
                                          "\r", "\b"};
  EXPECT_EQ(Decode(bytes), expected);
  EXPECT_EQ(DecodeByteByByte(bytes), expected);
}

TEST(KeyDecoder, UnknownSequencesAreNeverTypedAsText) {
  const std::vector<std::string> unknown = {
      "\x1b[200~",                           // bracketed paste start
      "\x1b[24;80R",                         // a cursor position report
      "\x1b[?1;2c",                          // a device attributes reply
      "\x1b[99~",                            // no such key
      "\x1b[1;99A",                          // no such modifier
      "\x1b[5;5;5~",                         // too many parameters
      "\x1bOx",                              // a keypad key in application mode
      "\x1b[[Z",                             // not a Linux console key
      "\x1b\x7f",                            // Alt+Backspace: the PC has no code for it
      "\x1b!",                               // Alt+!
      "\x1b\xc3\xa9",                        // Alt+e with an accent
      "\x1b[" + std::string(40, '1') + "~",  // far too long
  };
  for (const std::string& bytes : unknown) {
    EXPECT_EQ(Decode(bytes + "a"), std::vector<std::string>{"a"})
        << ::testing::PrintToString(bytes);
    EXPECT_EQ(DecodeByteByByte(bytes + "a"), std::vector<std::string>{"a"})
        << ::testing::PrintToString(bytes);
  }
}

TEST(KeyDecoder, SequenceBrokenByAnotherEscapeStartsAgain) {
  EXPECT_EQ(Decode("\x1b[1;\x1b[B"), std::vector<std::string>{Ext(0x50)});
  EXPECT_EQ(Decode("\x1b\x1b[B"), (std::vector<std::string>{"\x1b", Ext(0x50)}));
}

TEST(KeyDecoder, EscAloneWaitsForTheTimeout) {
  KeyDecoder decoder(CodePage::Pc437());
  decoder.Feed("\x1b");
  EXPECT_TRUE(decoder.Unfinished());
  EXPECT_FALSE(decoder.Next().has_value()) << "an ESC may begin a sequence";
  decoder.TimedOut();
  EXPECT_FALSE(decoder.Unfinished());
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"\x1b"});
}

TEST(KeyDecoder, SequenceCompletedBeforeTheTimeoutIsOneKey) {
  KeyDecoder decoder(CodePage::Pc437());
  decoder.Feed("\x1b[");
  decoder.Feed("1;5");
  EXPECT_TRUE(decoder.Unfinished());
  EXPECT_FALSE(decoder.Next().has_value());
  decoder.Feed("C");
  EXPECT_FALSE(decoder.Unfinished());
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{Ext(0x74)});
}

TEST(KeyDecoder, UnfinishedSequenceAtTheTimeoutIsDropped) {
  for (const std::string bytes : {"\x1b[", "\x1b[1;5", "\x1b[[", "\x1bO5", "\x1b\xc3"}) {
    KeyDecoder decoder(CodePage::Pc437());
    decoder.Feed(bytes);
    decoder.TimedOut();
    EXPECT_TRUE(Drain(decoder).empty()) << ::testing::PrintToString(bytes);
    decoder.Feed("b");
    EXPECT_EQ(Drain(decoder), std::vector<std::string>{"b"}) << ::testing::PrintToString(bytes);
  }
}

TEST(KeyDecoder, EscOAloneAtTheTimeoutIsAltO) {
  EXPECT_EQ(Decode("\x1bO"), std::vector<std::string>{Ext(0x18)});
  EXPECT_EQ(Decode("\x1bO\r"), (std::vector<std::string>{Ext(0x18), "\r"}));
}

TEST(KeyDecoder, TypedCharactersBecomeCodePageBytes) {
  ExpectKeys({
      {"\xc3\xa9", "\x82"},      // é
      {"\xc3\x87", "\x80"},      // Ç
      {"\xc3\x9f", "\xe1"},      // ß
      {"\xc2\xa3", "\x9c"},      // £
      {"\xe2\x95\x94", "\xc9"},  // ╔
      {"\xe2\x96\x91", "\xb0"},  // ░
      {"\xce\xb1", "\xe0"},      // α
      {"\xc2\xa0", "\xff"},      // no-break space
      {"\xe2\x8c\x82", "\x7f"},  // ⌂, the glyph of 7Fh
  });
}

// The glyphs of the control bytes would otherwise be the keys themselves.
TEST(KeyDecoder, GlyphsOfControlBytesAreRefused) {
  ExpectKeys({
      {"\xe2\x98\xba", kRefused},  // ☺, the glyph of 01h
      {"\xe2\x97\x98", kRefused},  // ◘, 08h: Backspace
      {"\xe2\x97\x8b", kRefused},  // ○, 09h: Tab
      {"\xe2\x99\xaa", kRefused},  // ♪, 0Dh: Enter
      {"\xe2\x86\x90", kRefused},  // ←, 1Bh: Esc
      {"\xe2\x96\xbc", kRefused},  // ▼, 1Fh
      {"\xe2\x96\xb2", kRefused},  // ▲, 1Eh
  });
  EXPECT_EQ(Decode("\xe2\x99\xaa"
                   "A\r"),
            (std::vector<std::string>{kRefused, "A", "\r"}));
}

TEST(KeyDecoder, CharactersOutsideTheCodePageAreRefused) {
  ExpectKeys({
      {"\xe2\x82\xac", kRefused},      // €
      {"\xc5\x93", kRefused},          // œ
      {"\xe4\xb8\xad", kRefused},      // a Chinese character
      {"\xf0\x9f\x98\x80", kRefused},  // an emoji
      {"\xe0\x80\xa1", kRefused},      // an overlong form
      {"\xff", kRefused},              // never in UTF-8
      {"\xed\xa0\x80", kRefused},      // a surrogate
  });
}

TEST(KeyDecoder, BrokenUtf8IsRefusedAndWhatFollowsKept) {
  EXPECT_EQ(Decode("\xa9x"), (std::vector<std::string>{kRefused, "x"}));
  EXPECT_EQ(Decode("\xc3x"), (std::vector<std::string>{kRefused, "x"}));
  EXPECT_EQ(Decode("\xe2\x95"
                   "A"),
            (std::vector<std::string>{kRefused, "A"}));
}

TEST(KeyDecoder, CharacterSplitAcrossReadsIsOneKey) {
  KeyDecoder decoder(CodePage::Pc437());
  decoder.Feed("\xe2");
  decoder.Feed("\x95");
  EXPECT_FALSE(decoder.Next().has_value());
  decoder.Feed("\x9a");
  EXPECT_EQ(Drain(decoder), std::vector<std::string>{"\xc8"});  // ╚
}

}  // namespace
}  // namespace klas
