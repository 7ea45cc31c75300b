// Fixed-length records: field layout, padding and cutting, and the
// empty-record test on the first four bytes read as a single-precision real.
#include "store/record.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace klas {
namespace {

// Fields are numbered from 1, and each offset is the sum of the widths before it: 0, then 20, then
// 20 + 31 = 51. Adding the last width, 5, gives the length of 56.
TEST(RecordLayout, FieldsLieEndToEnd) {
  RecordLayout layout({20, 31, 5});
  EXPECT_EQ(layout.length(), 56);
  EXPECT_EQ(layout.offset(1), 0);
  EXPECT_EQ(layout.offset(2), 20);
  EXPECT_EQ(layout.offset(3), 51);
  EXPECT_EQ(layout.width(3), 5);
}

// The fields are set out of order, so each must land by its own offset: "TOOLONG" is cut to
// "TOOL", "A+" gains three blanks and the empty text becomes three more, 12 bytes in all.
TEST(RecordBuffer, SetFieldPadsWithBlanksAndCutsAtTheWidth) {
  RecordLayout layout({4, 5, 3});
  RecordBuffer record(layout);
  record.SetField(2, "A+");
  record.SetField(1, "TOOLONG");
  record.SetField(3, "");
  const std::string bytes(record.bytes().begin(), record.bytes().end());
  EXPECT_EQ(bytes, "TOOLA+      ");
  // A field is read back at its full width, with its padding still on.
  EXPECT_EQ(record.Field(2), "A+   ");
}

TEST(RecordBuffer, SettingOneFieldLeavesItsNeighboursAlone) {
  RecordLayout layout({2, 2, 2});
  RecordBuffer record(layout);
  record.SetField(1, "aa");
  record.SetField(3, "cc");
  // The middle field is set last, so that letters running past its two bytes would overwrite the
  // "cc" already stored.
  record.SetField(2, "bbbbbbbb");
  EXPECT_EQ(std::string(record.bytes().begin(), record.bytes().end()), "aabbcc");
}

std::array<std::uint8_t, 4> BytesOf(float value) {
  std::array<std::uint8_t, 4> bytes{};
  std::uint32_t bits;
  // The bit pattern is copied, since a cast would convert the number instead.
  std::memcpy(&bits, &value, 4);
  for (int i = 0; i < 4; ++i) {
    // Shifting puts the low byte first whatever the host's byte order: 1.5f is 0x3FC00000 and
    // gives 0, 0, 0xC0, 0x3F.
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return bytes;
}

struct RealCase {
  const char* what;
  std::array<std::uint8_t, 4> bytes;
  bool empty;
};

class RealFromTextTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealFromTextTest, OnlyZeroAndNegativeZeroMeanEmpty) {
  const RealCase& c = GetParam();
  RecordLayout layout({20, 2});
  RecordBuffer record(layout);
  // The bytes go in raw, because SetField would pad the name with blanks.
  std::copy(c.bytes.begin(), c.bytes.end(), record.bytes().begin());
  EXPECT_EQ(record.IsEmpty(), c.empty) << c.what;
}

// The sign is the top bit of the fourth byte, so 0x80 there with zeros elsewhere is negative zero.
// The denormals differ from the two zeros by a single low bit and must still count as data.
INSTANTIATE_TEST_SUITE_P(Patterns, RealFromTextTest,
                         ::testing::Values(RealCase{"four zero bytes", {0, 0, 0, 0}, true},
                                           RealCase{"negative zero", {0, 0, 0, 0x80}, true},
                                           RealCase{"smallest denormal", {1, 0, 0, 0}, false},
                                           RealCase{"negative denormal", {1, 0, 0, 0x80}, false},
                                           RealCase{"quiet NaN", {0, 0, 0xC0, 0x7F}, false},
                                           RealCase{"four blanks", {' ', ' ', ' ', ' '}, false},
                                           RealCase{"a name", {'A', 'N', 'N', 'A'}, false},
                                           RealCase{"digits", {'1', '2', '3', '4'}, false}),
                         ::klas::testing::CaseName<RealCase>);

TEST(RealFromText, ReadsLowByteFirst) {
  EXPECT_EQ(RealFromText(BytesOf(1.5f)), 1.5f);
  EXPECT_EQ(RealFromText(BytesOf(-2.25e-3f)), -2.25e-3f);
  // NaN compares unequal even to itself, so equality cannot be used here.
  EXPECT_TRUE(std::isnan(RealFromText(BytesOf(std::nanf("")))));
}

TEST(RecordBuffer, AStoredEmptyNameIsNotAnEmptyRecord) {
  RecordLayout layout({20, 31});
  RecordBuffer record(layout);
  EXPECT_TRUE(record.IsEmpty());
  // An empty name is stored as 20 blanks, and four bytes of 0x20 read as a real other than zero.
  record.SetField(1, "");
  EXPECT_FALSE(record.IsEmpty());
}

}  // namespace
}  // namespace klas
