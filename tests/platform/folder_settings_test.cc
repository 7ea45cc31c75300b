/*
 * Checks how settings text becomes name and value entries, and how a folder's settings file is
 * read into them. Parse is tried on bare text, while ReadFolderSettings runs against fake files,
 * so that a missing, malformed, overlong or unopenable file can be staged. A failure met through
 * the file must also carry the file's name.
 */
#include "platform/folder_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_system.h"

namespace klas {
namespace {

TEST(FolderSettings, ReadsNamesWithoutCaseAndValuesAsWritten) {
  auto settings = FolderSettings::Parse(
      "# set by the technician\n"
      "Code Page = 865\r\n"
      "\n"
      "  school=  Nørre Skole, 3rd floor  \n"
      "term = autumn = 2026\n"
      "empty =\n"
      "code page = 860\n");
  ASSERT_TRUE(settings.ok()) << settings.status().message();
  EXPECT_EQ(settings.value().Get("CODE PAGE"), "860");  // the last one counts
  // Spaces around the value are dropped; those inside it stay, as does the comma.
  EXPECT_EQ(settings.value().Get("school"), "Nørre Skole, 3rd floor");
  // Only the first equals sign divides name from value.
  EXPECT_EQ(settings.value().Get("term"), "autumn = 2026");
  EXPECT_EQ(settings.value().Get("empty"), "");
  // A name never set gives nullopt, which keeps it apart from one set to an empty value.
  EXPECT_EQ(settings.value().Get("teacher"), std::nullopt);
  // Both code page lines stay as entries: 2 of them, with school, term and empty, make 5. The
  // comment and the blank line add none.
  EXPECT_EQ(settings.value().entries().size(), 5u);
}

TEST(FolderSettings, RefusesALineThatSetsNothingByItsNumber) {
  // The first line is good in both texts, so the number told must be 2. An empty name is refused,
  // though an empty value is not.
  for (const char* text : {"school = A\nno equals sign\n", "school = A\n = 5\n"}) {
    auto settings = FolderSettings::Parse(text);
    ASSERT_FALSE(settings.ok()) << text;
    EXPECT_EQ(settings.status().message(), "line 2 is not \"name = value\"");
    EXPECT_EQ(settings.status().cause(), Cause::kDamaged);
  }
}

class FolderSettingsFile : public ::testing::Test {
 protected:
  void Put(const std::string& text) { files_[kSettingsFileName].assign(text.begin(), text.end()); }
  // Declared before files_, whose initializer takes it: members are constructed in the order of
  // declaration.
  std::vector<testing::Event> events_;
  testing::FakeFiles files_{events_};
};

TEST_F(FolderSettingsFile, AFolderWithoutOneHasNoSettings) {
  auto settings = ReadFolderSettings(files_);
  ASSERT_TRUE(settings.ok());
  EXPECT_TRUE(settings.value().entries().empty());
  EXPECT_FALSE(files_.exists(kSettingsFileName));
}

TEST_F(FolderSettingsFile, ReadsTheFolderOwn) {
  Put("code page = 861\n");
  auto settings = ReadFolderSettings(files_);
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings.value().Get("code page"), "861");
}

TEST_F(FolderSettingsFile, AFailureIsNamedAsTheSettingsFile) {
  Put("code page 861\n");
  auto unparsed = ReadFolderSettings(files_);
  ASSERT_FALSE(unparsed.ok());
  EXPECT_EQ(unparsed.status().file(), kSettingsFileName);

  // One byte over the limit, and all of it a comment, so only the length can be what is refused.
  Put(std::string(kSettingsFileLimit + 1, '#'));
  auto too_long = ReadFolderSettings(files_);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.status().cause(), Cause::kDamaged);
  EXPECT_EQ(too_long.status().file(), kSettingsFileName);

  Put("code page = 861\n");
  // The text is valid again, so the failure can come only from opening the file.
  files_.FailOpens(kSettingsFileName, 1);  // not one of the folder's own
  auto refused = ReadFolderSettings(files_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().cause(), Cause::kFileUnreadable);
  EXPECT_EQ(refused.status().file(), kSettingsFileName);
}

}  // namespace
}  // namespace klas
