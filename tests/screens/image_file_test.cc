// Screen image files: the header, copying into the text buffer, and what a
// damaged or missing file does. The buffers handed in are exactly as long as
// the file, so a read past the end shows up under the address sanitizer.
#include "screens/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/fake_system.h"
#include "tests/support/same.h"

namespace klas {
namespace {

// An image file: the header with `length`, then `data_bytes` bytes that
// count up from 0, so each copied byte shows where it came from.
std::vector<std::uint8_t> ImageFile(int length, int data_bytes, std::uint8_t magic = kImageMagic) {
  // Seven bytes: the magic, four fixed ones, and the length in 16 bits with the low byte first, so
  // 4000 (0FA0h) is stored as A0h, 0Fh.
  std::vector<std::uint8_t> file{magic,
                                 0x00,
                                 0xB8,
                                 0x00,
                                 0x00,
                                 static_cast<std::uint8_t>(length),
                                 static_cast<std::uint8_t>(length >> 8)};
  for (int i = 0; i < data_bytes; ++i) {
    // The values run 5, 18, 31 and so on, modulo 256. As 13 is odd they repeat only after 256
    // bytes, so a copy shifted by fewer bytes than that is noticed.
    file.push_back(static_cast<std::uint8_t>(i * 13 + 5));
  }
  return file;
}

// A screen filled with a pattern no image file above holds.
TextBuffer Marked() {
  TextBuffer screen;
  screen.Fill('#', Attribute(2, 5));
  return screen;
}

TEST(EncodeImage, WritesTheHeaderOfAFullScreenAndThenTheScreen) {
  TextBuffer screen;
  screen.Put(1, 1, 'A', Attribute(14, 1));
  screen.Put(25, 80, 0xC9, Attribute(31, 4));
  const std::vector<std::uint8_t> file = EncodeImage(screen);
  // The 7 header bytes and 2000 cells of two bytes each.
  ASSERT_EQ(file.size(), 4007u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 7),
            (std::vector<std::uint8_t>{0xFD, 0x00, 0xB8, 0x00, 0x00, 0xA0, 0x0F}));
  EXPECT_EQ(file[7], 'A');
  EXPECT_EQ(file[8], 0x1E);
  // A cell is its character and then its attribute, so the last cell fills the last two bytes, at
  // 7 + 3998 and 7 + 3999. CFh is the blink bit 80h, background 4 and foreground 15.
  EXPECT_EQ(file[4005], 0xC9);
  EXPECT_EQ(file[4006], 0xCF);
  // Decoding over the marked pattern shows up any cell that the copy leaves out.
  TextBuffer decoded = Marked();
  ASSERT_TRUE(DecodeImage(file, decoded).ok());
  EXPECT_TRUE(testing::SameScreen(decoded, screen));
}

// In each case `copied` is the smaller of `length` and the 4000 bytes of a screen; data past the
// length is ignored.
struct CopyCase {
  const char* what;
  int length;      // in the header
  int data_bytes;  // in the file
  int copied;      // bytes that reach the screen
};

class DecodeImageCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(DecodeImageCopyTest, CopiesTheDataFromTheFirstCellAndNoMore) {
  const CopyCase& c = GetParam();
  const std::vector<std::uint8_t> file = ImageFile(c.length, c.data_bytes);
  TextBuffer screen = Marked();
  const TextBuffer before = screen;
  ASSERT_TRUE(DecodeImage(file, screen).ok());
  // The whole buffer is checked, not just the copied part. With a length of 10, bytes 0 to 9 come
  // from file bytes 7 to 16, and from byte 10 on the marked pattern must remain.
  for (int i = 0; i < kBufferBytes; ++i) {
    const std::uint8_t expected = i < c.copied ? file[static_cast<std::size_t>(7 + i)]
                                               : before.bytes()[static_cast<std::size_t>(i)];
    ASSERT_EQ(screen.bytes()[static_cast<std::size_t>(i)], expected) << "byte " << i;
  }
}

// A length above 4000 is accepted and cut to the screen, up to FFFFh, the most that the 16-bit
// field can hold. A length of 0 succeeds as well and changes nothing.
INSTANTIATE_TEST_SUITE_P(Lengths, DecodeImageCopyTest,
                         ::testing::Values(CopyCase{"full", 4000, 4000, 4000},
                                           CopyCase{"first row only", 160, 160, 160},
                                           CopyCase{"more data than the length", 10, 4000, 10},
                                           CopyCase{"nothing", 0, 0, 0},
                                           CopyCase{"longer than a screen", 5000, 5000, 4000},
                                           CopyCase{"the largest length", 0xFFFF, 0xFFFF, 4000}),
                         ::klas::testing::CaseName<CopyCase>);

struct DamageCase {
  const char* what;
  std::vector<std::uint8_t> file;
};

class DecodeImageDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DecodeImageDamageTest, ChangesNothingAndSaysWhy) {
  const std::vector<std::uint8_t>& file = GetParam().file;
  TextBuffer screen = Marked();
  const Status status = DecodeImage(file, screen);
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.message().empty());
  // A file must be checked in full before the first byte is copied; a copy that stopped halfway
  // would leave part of the pattern overwritten.
  EXPECT_TRUE(testing::SameScreen(screen, Marked()));
}

// The first `bytes` bytes of a valid header. `bytes` must be at most 7, since resizing beyond that
// would append zeros as data.
std::vector<std::uint8_t> Header(int bytes) {
  std::vector<std::uint8_t> file = ImageFile(4000, 0);
  file.resize(static_cast<std::size_t>(bytes));
  return file;
}

// The cut at 6 bytes loses the high byte of the length. The last two cases have a whole header but
// less data than it promises, one byte short of 4000 and none of 2.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodeImageDamageTest,
    ::testing::Values(DamageCase{"empty", {}}, DamageCase{"one byte", Header(1)},
                      DamageCase{"header cut short", Header(6)},
                      DamageCase{"wrong first byte", ImageFile(4000, 4000, 0xFE)},
                      DamageCase{"a text file", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r'}},
                      DamageCase{"length beyond the data", ImageFile(4000, 3999)},
                      DamageCase{"length with no data", ImageFile(2, 0)}),
    ::klas::testing::CaseName<DamageCase>);

class LoadImageTest : public ::testing::Test {
 protected:
  // The screen after a failed load: blank, with one line on row 25 that
  // names the file and says why in a few words.
  void ExpectFailureScreen(const TextBuffer& screen, const std::string& name,
                           const std::string& why) {
    // Rows 1 to 24 only; row 25 holds the message. A failed ASSERT here leaves this helper, not
    // the test that called it.
    for (int row = 1; row < kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        ASSERT_EQ(screen.Char(row, column), kBlank) << row << "," << column;
      }
    }
    std::string expected = "The screen image " + name + " could not be loaded: " + why;
    // Padding to 80 columns makes the comparison cover the rest of the row too. For ASSIGN.ALT the
    // message is 68 characters long, so 12 blanks must follow it.
    expected.resize(kColumns, ' ');
    EXPECT_EQ(testing::TextAt(screen, kRows, 1, kColumns), expected);
  }

  // GoogleTest builds a new fixture for each test, so files and read failures set up in one test
  // do not reach another.
  testing::Rig rig;
};

TEST_F(LoadImageTest, LoadsAFullScreenImage) {
  TextBuffer expected;
  expected.Fill(0xB1, Attribute(9, 1));
  expected.Put(12, 40, 'K', Attribute(30, 4));
  rig.files["SCHOOL.MEN"] = EncodeImage(expected);
  TextBuffer screen = Marked();
  LoadImage(rig.files, "SCHOOL.MEN", screen);
  EXPECT_TRUE(testing::SameScreen(screen, expected));
}

TEST_F(LoadImageTest, CopiesOnlyOneScreenFromALongerImage) {
  // Both the length and the data are 6000, so the file is valid and the last 2000 bytes are simply
  // not used.
  std::vector<std::uint8_t> file = ImageFile(6000, 6000);
  rig.files["BIG.IMG"] = file;
  TextBuffer screen = Marked();
  LoadImage(rig.files, "BIG.IMG", screen);
  for (int i = 0; i < kBufferBytes; ++i) {
    ASSERT_EQ(screen.bytes()[static_cast<std::size_t>(i)], file[static_cast<std::size_t>(7 + i)])
        << "byte " << i;
  }
}

TEST_F(LoadImageTest, AMissingFileLeavesABlankScreenThatNamesIt) {
  TextBuffer screen = Marked();
  LoadImage(rig.files, "ASSIGN.ALT", screen);
  ExpectFailureScreen(screen, "ASSIGN.ALT", "the file is missing");
}

TEST_F(LoadImageTest, ADamagedFileLeavesABlankScreenThatNamesIt) {
  // A header cut short, a wrong first byte and a length beyond the data. The user sees the same
  // words for all three.
  const std::vector<std::vector<std::uint8_t>> damaged{Header(3), ImageFile(4000, 4000, 0x00),
                                                       ImageFile(4000, 100)};
  for (const auto& file : damaged) {
    rig.files["TESTS.PIC"] = file;
    TextBuffer screen = Marked();
    LoadImage(rig.files, "TESTS.PIC", screen);
    ExpectFailureScreen(screen, "TESTS.PIC", "the file is damaged");
  }
}

TEST_F(LoadImageTest, AFileThatCannotBeReadLeavesABlankScreenThatNamesIt) {
  TextBuffer expected;
  // The file itself is a valid image, so the failure can come only from the read.
  rig.files["OVERTOP.ENT"] = EncodeImage(expected);
  rig.files.FailReads("OVERTOP.ENT", 1);
  TextBuffer screen = Marked();
  LoadImage(rig.files, "OVERTOP.ENT", screen);
  ExpectFailureScreen(screen, "OVERTOP.ENT", "a disk read or write error");
  // The next load of the same file succeeds.
  LoadImage(rig.files, "OVERTOP.ENT", screen);
  // The good image replaces the whole screen, the message on row 25 included.
  EXPECT_TRUE(testing::SameScreen(screen, expected));
}

TEST_F(LoadImageTest, ALongNameIsCutAtTheEdgeOfTheScreen) {
  // The words before the name take 17 columns, so a name of 120 letters cannot fit in the 63 that
  // are left.
  const std::string name(120, 'N');
  TextBuffer screen = Marked();
  LoadImage(rig.files, name, screen);
  const std::string line = testing::TextAt(screen, kRows, 1, kColumns);
  EXPECT_NE(line.find("NNNN"), std::string::npos) << line;
  // Row 24, column 80 is the cell just before the message row, and the long line must not spill
  // into it.
  EXPECT_EQ(screen.Char(24, 80), kBlank);
}

}  // namespace
}  // namespace klas
