// The console in a folder of another code page: what it prints is marked as
// the records' text, which Backspace and an image load keep apart from the
// screen's own, and Caps Lock turns the letters of that code page.
#include <gtest/gtest.h>

#include "platform/console.h"
#include "tests/support/fake_system.h"
#include "text/code_page.h"

namespace klas {
namespace {

using testing::Rig;

TEST(ConsoleOfACodePage, CapsLockTurnsTheFoldersLetters) {
  struct Case {
    int code_page;
    std::string typed, arrives;
  };
  // ø Ø in 865, ã Ã in 860, þ Þ in 861, è È in 863; 437's ç Ç in each.
  const Case cases[] = {
      {865, "\x9B\x9D\x87", "\x9D\x9B\x80"},
      {860, "\x84\x8E\x87", "\x8E\x84\x80"},
      {861, "\x95\x8D\x87", "\x8D\x95\x80"},
      {863, "\x8A\x91\x87", "\x91\x8A\x80"},
      // Under 437, 9Bh is the cent sign: no letter, no other case.
      {437, "\x9B\x9D\x87", "\x9B\x9D\x80"},
  };
  for (const Case& c : cases) {
    Rig rig;
    Console console(rig.terminal, rig.clock, *CodePage::Find(c.code_page));
    console.SetKeyboardFlags(kCapsLock);
    std::string arrived;
    for (char typed : c.typed) {
      rig.terminal.Press(std::string(1, typed));
      arrived += console.WaitKey();
    }
    EXPECT_EQ(arrived, c.arrives) << "code page " << c.code_page;
  }
}

TEST(ConsoleOfACodePage, PrintedCellsAreTheRecordsTextUntilAnImageOrAClear) {
  Rig rig;
  Console console(rig.terminal, rig.clock, *CodePage::Find(865));
  console.buffer().Put(3, 5, 0x9B, 0x17);  // as an image has it
  console.Locate(3, 1);
  console.Print("S\x9B", LineEnd::kNo);
  EXPECT_EQ(console.buffer().GlyphsOf(3, 1), Glyphs::kRecords);
  EXPECT_EQ(console.buffer().GlyphsOf(3, 2), Glyphs::kRecords);
  EXPECT_EQ(console.buffer().GlyphsOf(3, 5), Glyphs::kScreen);

  // Backspace puts back the image's cell as the image's.
  console.Locate(3, 5);
  rig.terminal.Press("\x9B");
  rig.terminal.Press("\b");
  rig.terminal.Press("\r");
  EXPECT_EQ(console.LineEntry(), "");
  EXPECT_EQ(console.buffer().GlyphsOf(3, 5), Glyphs::kScreen);

  console.buffer().MarkScreen();
  EXPECT_EQ(console.buffer().GlyphsOf(3, 1), Glyphs::kScreen);
  console.Print("X", LineEnd::kNo);
  console.ClearScreen();
  EXPECT_EQ(console.buffer().GlyphsOf(3, 6), Glyphs::kScreen);
}

}  // namespace
}  // namespace klas
