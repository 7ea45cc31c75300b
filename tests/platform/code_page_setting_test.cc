// The folder's code page: KLAS_CODE_PAGE for one run over KLAS.CFG's
// "code page", 437 where neither is set, and a code page KLAS does not know
// refused, saying where it was set.
#include "platform/code_page_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_system.h"

namespace klas {
namespace {

class FolderCodePageTest : public ::testing::Test {
 protected:
  void Put(const std::string& text) { files_[kSettingsFileName].assign(text.begin(), text.end()); }
  // A refusal gives 0, which no test expects, so the caller's comparison fails too and value() is
  // not called on an error.
  int Chosen(std::optional<std::string_view> for_this_run) {
    auto chosen = FolderCodePage(files_, for_this_run);
    EXPECT_TRUE(chosen.ok()) << chosen.status().message();
    return chosen.ok() ? chosen.value()->number() : 0;
  }
  std::string Refused(std::optional<std::string_view> for_this_run) {
    auto chosen = FolderCodePage(files_, for_this_run);
    EXPECT_FALSE(chosen.ok());
    return chosen.ok() ? std::string() : chosen.status().message();
  }
  // Declared before files_, which is built from it: members are initialized in the order of their
  // declaration.
  std::vector<testing::Event> events_;
  testing::FakeFiles files_{events_};
};

TEST_F(FolderCodePageTest, The437WhereNothingIsSet) {
  EXPECT_EQ(Chosen(std::nullopt), 437);
  // A comment line and a setting of another name neither choose a code page nor cause a refusal.
  Put("# the school's settings\nschool = Elm Street\n");
  EXPECT_EQ(Chosen(std::nullopt), 437);
}

TEST_F(FolderCodePageTest, TheFoldersSettingAndTheRunsWhichWins) {
  for (const int number : CodePage::kNumbers) {
    // The capitals here and the small letters below must both be found, so the case of the
    // setting's name does not matter.
    Put("Code Page = " + std::to_string(number) + "\n");
    EXPECT_EQ(Chosen(std::nullopt), number);
  }
  Put("code page = 865\n");
  EXPECT_EQ(Chosen("861"), 861);
  EXPECT_EQ(Chosen("437"), 437);
  EXPECT_EQ(Chosen(""), 865) << "KLAS_CODE_PAGE set empty names none";
  // A KLAS.CFG that cannot be read does not matter when the run names its
  // code page.
  Put("code page 865\n");
  EXPECT_EQ(Chosen("860"), 860);
}

TEST_F(FolderCodePageTest, AnUnknownCodePageIsRefusedSayingWhereItWasSet) {
  Put("code page = 850\n");
  EXPECT_EQ(Refused(std::nullopt),
            "KLAS.CFG's \"code page\" names the code page \"850\", which KLAS does not know: the "
            "records' code page is 437, 860, 861, 863 or 865.");
  // The whole value has to be a known number: a trailing blank or letter is refused, and so is a
  // number too large for a 32-bit int. KLAS.CFG still holds 850 here, yet the message names
  // KLAS_CODE_PAGE, as the run's value is the one judged.
  for (const char* value : {"cp865", "865 ", "0865x", "99999999999"}) {
    EXPECT_EQ(Refused(value), std::string("KLAS_CODE_PAGE names the code page \"") + value +
                                  "\", which KLAS does not know: the records' code page is 437, "
                                  "860, 861, 863 or 865.");
  }
}

TEST_F(FolderCodePageTest, ASettingsFileThatCannotBeReadIsRefusedByItsName) {
  Put("code page 865\n");
  EXPECT_EQ(Refused(std::nullopt),
            "Cannot read the folder's settings in KLAS.CFG: line 1 is not \"name = value\"");
  // The text is well formed again, so the refusal can come only from the failed open.
  Put("code page = 865\n");
  files_.FailOpens(kSettingsFileName, 1);
  // Called directly because Refused hands back the message alone, and the cause is what is checked
  // here.
  auto refused = FolderCodePage(files_, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().cause(), Cause::kFileUnreadable);
}

}  // namespace
}  // namespace klas
