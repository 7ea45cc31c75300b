// "klasdata find", "history" and "restore" in a folder whose records a
// Nordic PC kept (code page 865: 9Bh ø, 9Dh Ø, 8Fh Å): the names, classes,
// lessons and the values changed are shown in its letters, and what is
// typed is compared in them, whether KLAS.CFG or KLAS_CODE_PAGE names it.
// Nothing set, the same bytes read as 437.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page_setting.h"
#include "tests/klasdata/history_rig.h"

namespace klas::testing {
namespace {

const Sheet kSoren{"S\x9DREN BJ\x9DRNSEN", "7\x8F", {{"F\x9BRSTE", "4"}}};
const Sheet kSorenMoved{"S\x9DREN BJ\x9DRNSEN", "8\x8F", {{"F\x9BRSTE", "5"}}};
const Sheet kSorenLast{"S\x9DREN BJ\x9DRNSEN", "9\x8F", {{"F\x9BRSTE", "6"}}};
const Sheet kAnna{"ANNA", "7\x8F", {{"SUMS", "5"}}};

// Where the folder's code page is named.
enum class NamedIn { kSettingsFile, kVariable };

class InANordicFolder : public HistoryRun, public ::testing::WithParamInterface<NamedIn> {
 protected:
  // Ann adds Søren and Anna, then moves Søren on: entries 1 to 3.
  void SetUp() override {
    HistoryRun::SetUp();
    if (GetParam() == NamedIn::kSettingsFile) {
      const std::string cfg = "code page = 865\n";
      rig_.files[kSettingsFileName].assign(cfg.begin(), cfg.end());
    } else {
      // Over a KLAS.CFG that names another.
      const std::string cfg = "code page = 437\n";
      rig_.files[kSettingsFileName].assign(cfg.begin(), cfg.end());
      code_page_for_this_run_ = "865";
    }
    Store("ann", 3, 1, kSoren);
    Store("ann", 4, 2, kAnna);
    Store("ann", 5, 1, kSorenMoved);
  }
  int Found(const std::vector<std::string>& args) {
    io_.out.clear();
    io_.err.clear();
    return Run(args);
  }
};

TEST_P(InANordicFolder, FindShowsTheLettersAndTakesThemWithoutAccents) {
  for (const char* text : {"soren", "bjorn", "SØREN BJØRNSEN", "bjørn"}) {
    EXPECT_EQ(Found({"find", "ASSIGN.REC", text}), kExitDone) << text << io_.err;
    EXPECT_EQ(io_.out,
              "Record  Student         Class  Matched\n"
              "     1  SØREN BJØRNSEN  8Å\n")
        << text;
  }
  EXPECT_EQ(Found({"find", "ASSIGN.REC", "--class", "8a", "--lesson", "forste", "--csv"}),
            kExitDone)
      << io_.err;
  EXPECT_EQ(io_.out,
            "\xEF\xBB\xBFRecord,Student,Class,Matched\r\n1,SØREN BJØRNSEN,8Å,FøRSTE: 5\r\n");
  EXPECT_EQ(Found({"find", "ASSIGN.REC", "s¥ren"}), kExitFound);
}

TEST_P(InANordicFolder, HistoryShowsTheLettersAndTakesTheStudentInThem) {
  const std::vector<std::string> all = {
      "#3 2027-01-04 14:05 ann KLASWORK  SØREN BJØRNSEN (record 1): Class: 7Å -> 8Å; Grade "
      "of lesson 1: 4 -> 5",
      "#2 2027-01-04 14:04 ann KLASWORK  ANNA (record 2): added",
      "#1 2027-01-04 14:03 ann KLASWORK  SØREN BJØRNSEN (record 1): added"};
  EXPECT_EQ(Found({"history", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(Lines(io_.out), all);
  // The name as typed, and in small letters: ø is Ø's small letter here.
  for (const char* student : {"SØREN BJØRNSEN", "søren bjørnsen"}) {
    EXPECT_EQ(Found({"history", "ASSIGN.REC", "--student", student}), kExitDone)
        << student << io_.err;
    EXPECT_EQ(Lines(io_.out), (std::vector<std::string>{all[0], all[2]})) << student;
  }
  EXPECT_EQ(Found({"history", "ASSIGN.REC", "--student", "S¥REN BJ¥RNSEN"}), kExitFound);
}

TEST_P(InANordicFolder, RestoreShowsTheLettersOfEachField) {
  EXPECT_EQ(Found({"restore", "ASSIGN.REC", "--entry", "1", "--dry-run"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "Record 1 of ASSIGN.REC, SØREN BJØRNSEN, would be restored as entry #1 left it "
            "(2027-01-04 14:03):\n"
            "  Class: 8Å -> 7Å\n"
            "  Grade of lesson 1: 5 -> 4\n"
            "Nothing was written (a dry run).\n");
  // Over two changes since, the refusal tells them in the same letters.
  Store("ann", 6, 1, kSorenLast);
  EXPECT_EQ(Found({"restore", "ASSIGN.REC", "--entry", "1"}), kExitFound);
  EXPECT_NE(io_.err.find("ann KLASWORK: Class: 8Å -> 9Å; Grade of lesson 1: 5 -> 6\n"),
            std::string::npos)
      << io_.err;
  EXPECT_NE(io_.err.find("ann KLASWORK: Class: 7Å -> 8Å; Grade of lesson 1: 4 -> 5\n"),
            std::string::npos)
      << io_.err;
}

INSTANTIATE_TEST_SUITE_P(Settings, InANordicFolder,
                         ::testing::Values(NamedIn::kSettingsFile, NamedIn::kVariable),
                         [](const ::testing::TestParamInfo<NamedIn>& named) {
                           return named.param == NamedIn::kSettingsFile ? "KlasCfg"
                                                                        : "KlasCodePage";
                         });

class InAFolderOfNoCodePage : public HistoryRun {};

TEST_F(InAFolderOfNoCodePage, FindHistoryAndRestoreReadTheBytesAs437) {
  Store("ann", 3, 1, kSoren);
  Store("ann", 5, 1, kSorenMoved);
  EXPECT_EQ(Run({"find", "ASSIGN.REC", "soren"}), kExitFound);
  io_.err.clear();
  EXPECT_EQ(Run({"find", "ASSIGN.REC", "s¥ren"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out,
            "Record  Student         Class  Matched\n"
            "     1  S¥REN BJ¥RNSEN  8Å\n");
  io_.out.clear();
  EXPECT_EQ(Run({"history", "ASSIGN.REC", "--student", "s¥ren bj¥rnsen"}), kExitDone) << io_.err;
  EXPECT_EQ(Lines(io_.out),
            (std::vector<std::string>{
                "#2 2027-01-04 14:05 ann KLASWORK  S¥REN BJ¥RNSEN (record 1): Class: 7Å -> 8Å; "
                "Grade of lesson 1: 4 -> 5",
                "#1 2027-01-04 14:03 ann KLASWORK  S¥REN BJ¥RNSEN (record 1): added"}));
  io_.out.clear();
  EXPECT_EQ(Run({"history", "ASSIGN.REC", "--student", "SØREN BJØRNSEN"}), kExitFound);
  io_.out.clear();
  EXPECT_EQ(Run({"restore", "ASSIGN.REC", "--entry", "1", "--dry-run"}), kExitDone) << io_.err;
  EXPECT_NE(io_.out.find("ASSIGN.REC, S¥REN BJ¥RNSEN, would be restored"), std::string::npos)
      << io_.out;
}

}  // namespace
}  // namespace klas::testing
