#include "platform/fresh_name.h"

#include <gtest/gtest.h>

namespace klas {
namespace {

TEST(FreshName, NamesTheFileItIsFor) {
  EXPECT_EQ(FreshName("ASSIGN.UND", 0x1a2b3c4d), ".ASSIGN.UND.1a2b3c4d.part");
  EXPECT_EQ(FreshName("x", 7), ".x.00000007.part");
  EXPECT_EQ(FreshNameTarget(FreshName("report.pdf", 0xffffffff)), "report.pdf");
}

TEST(FreshName, TellsFreshNamesFromOthers) {
  const struct {
    const char* candidate;
    std::optional<std::string> target;
  } cases[] = {
      {".ASSIGN.UND.1a2b3c4d.part", "ASSIGN.UND"},
      {".sheets.csv.00000000.part", "sheets.csv"},
      {"TESTS.UND.a1b2c3", "TESTS.UND"},  // an undo file's, as older versions named it
      {"ASSIGN.UND", std::nullopt},
      {"ASSIGN.REC", std::nullopt},
      {".ASSIGN.UND.1a2b3c4.part", std::nullopt},   // seven digits
      {".ASSIGN.UND.1A2B3C4D.part", std::nullopt},  // not as made
      {"ASSIGN.UND.1a2b3c4d.part", std::nullopt},   // no leading dot
      {"..00000000.part", std::nullopt},            // for no name at all
      {"ASSIGN.REC.a1b2c3", std::nullopt},          // not an undo file's
      {"TESTS.UND.a1b2cz", std::nullopt},
      {".UND.a1b2c3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FreshNameTarget(c.candidate), c.target) << c.candidate;
  }
}

}  // namespace
}  // namespace klas
