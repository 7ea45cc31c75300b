// klasdata in a folder whose records a Nordic, Portuguese, Icelandic or
// Canadian French PC kept: the names of a record file made of that PC's
// bytes are exported, reported and checked with their letters, and the CSV
// imported into an empty file gives the same bytes. Nothing set, the same
// bytes read as 437.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page_setting.h"
#include "tests/assign/sheet.h"
#include "tests/klasdata/klasdata_run.h"

namespace klas::testing {
namespace {

// A name and a class typed on a PC of one country, as the bytes its code
// page stored and as the letters they are.
struct CountryCase {
  int code_page;
  std::string name_bytes, name;
  std::string class_bytes, klass;
  std::string lesson_bytes, lesson;
};

void PrintTo(const CountryCase& c, std::ostream* out) {
  *out << "code page " << c.code_page;
}

const std::vector<CountryCase> kCountries = {
    {865, "S\x9DREN BJ\x9DRNSEN", "SØREN BJØRNSEN", "7\x8F", "7Å", "F\x9Brste", "Første"},
    {860, "JO\x8EO CONCEI\x80\x8EO", "JOÃO CONCEIÇÃO", "5\xA6", "5ª", "Hist\xA2ria", "História"},
    {861, "\x8D\xA6R\x8BUR \x8B\x9D", "ÞÓRÐUR ÐØ", "4\x8C", "4ð", "\xA5slenska", "Íslenska"},
    {863, "H\x90L\x91NE C\x99T\x90", "HÉLÈNE CÔTÉ", "6\x8E", "6À",
     "Fran\x87"
     "ais",
     "Français"},
};

class InAFolderOfACountry : public KlasdataRun, public ::testing::WithParamInterface<CountryCase> {
 protected:
  void SetUp() override {
    const CountryCase& c = GetParam();
    PutSheets(rig_.files, {{c.name_bytes, c.class_bytes, {{c.lesson_bytes, "4"}}},
                           {"ANNA", c.class_bytes, {{c.lesson_bytes, "5"}}}});
    records_ = Bytes("ASSIGN.REC");
  }
  void PutSettings(const std::string& text) {
    rig_.files[kSettingsFileName].assign(text.begin(), text.end());
  }
  void SetCodePage() { PutSettings("code page = " + std::to_string(GetParam().code_page) + "\n"); }
  std::string Bytes(const std::string& name) {
    const auto& bytes = rig_.files[name];
    return std::string(bytes.begin(), bytes.end());
  }
  std::string Exported() {
    io_.out.clear();
    EXPECT_EQ(Run({"export", "--no-bom", "ASSIGN.REC"}), kExitDone) << io_.err;
    return io_.out;
  }
  std::string records_;
};

TEST_P(InAFolderOfACountry, ExportShowsTheLettersAndImportStoresTheSameBytes) {
  const CountryCase& c = GetParam();
  SetCodePage();
  const std::string csv = Exported();
  EXPECT_NE(csv.find("\r\n1," + c.name + "," + c.klass + "," + c.lesson + ",4,"), std::string::npos)
      << csv;
  // Into an empty file, as a restore from the spreadsheet would.
  rig_.files["ASSIGN.REC"].clear();
  io_.input = csv;
  EXPECT_EQ(Run({"import", "-", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(Bytes("ASSIGN.REC"), records_);
  // The country's letters typed in a spreadsheet, and a stand-in beside
  // them, as the code page stores them.
  io_.input = "Student name,Class\r\n" + c.name + " – 2," + c.klass + "\r\n";
  io_.out.clear();
  EXPECT_EQ(Run({"import", "-", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(Bytes("ASSIGN.REC").substr(2 * 1037, 20),
            (c.name_bytes + " - 2" + std::string(20, ' ')).substr(0, 20));
  EXPECT_NE(io_.out.find("stored as"), std::string::npos) << io_.out;
}

TEST_P(InAFolderOfACountry, KlasCodePageNamesItForOneRunOverTheFolders) {
  const CountryCase& c = GetParam();
  PutSettings("code page = 437\n");
  EXPECT_EQ(Exported().find(c.name), std::string::npos);
  const std::string number = std::to_string(c.code_page);
  code_page_for_this_run_ = number;
  EXPECT_NE(Exported().find(c.name), std::string::npos);
}

TEST_P(InAFolderOfACountry, TheReportAndTheCheckShowTheLetters) {
  const CountryCase& c = GetParam();
  SetCodePage();
  ASSERT_EQ(Run({"report", "--text", "ASSIGN.REC", "--class", c.klass}), kExitDone) << io_.err;
  EXPECT_NE(io_.out.find(c.klass), std::string::npos) << io_.out;
  EXPECT_NE(io_.out.find(c.name), std::string::npos) << io_.out;
  EXPECT_NE(io_.out.find(c.lesson), std::string::npos) << io_.out;
  io_.out.clear();
  ASSERT_EQ(Run({"report", "--text", "ASSIGN.REC", "--student", c.name}), kExitDone) << io_.err;
  EXPECT_NE(io_.out.find(c.name), std::string::npos) << io_.out;
  // A record of small letters is told with its name as the code page reads it.
  const std::string small = "s" + c.name_bytes;
  PutSheets(rig_.files, {{small, c.class_bytes, {}}});
  io_.out.clear();
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}), kExitFound);
  EXPECT_NE(io_.out.find("\"s" + c.name + "\""), std::string::npos) << io_.out;
}

INSTANTIATE_TEST_SUITE_P(Countries, InAFolderOfACountry, ::testing::ValuesIn(kCountries),
                         [](const ::testing::TestParamInfo<CountryCase>& country) {
                           return "Cp" + std::to_string(country.param.code_page);
                         });

class CodePageOfTheFolder : public KlasdataRun {};

TEST_F(CodePageOfTheFolder, NothingSetReadsTheBytesAs437) {
  PutSheets(rig_.files, {{"S\x9DREN", "7\x8F", {}}});
  EXPECT_EQ(Run({"export", "--no-bom", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_NE(io_.out.find("\r\n1,S¥REN,7Å,"), std::string::npos) << io_.out;
  // And ø is a letter 437 lacks.
  io_.input = "Student name\r\nSøren\r\n";
  EXPECT_EQ(Run({"import", "-", "ASSIGN.REC"}), kExitFound);
  EXPECT_NE(io_.err.find("(U+00F8), which the code page 437 has no character for"),
            std::string::npos)
      << io_.err;
}

TEST_F(CodePageOfTheFolder, AnUnknownOneStopsEveryCommandBeforeItReadsARecord) {
  PutSheets(rig_.files, {{"ANNA", "4B", {}}});
  const std::string cfg = "code page = 850\n";
  rig_.files[kSettingsFileName].assign(cfg.begin(), cfg.end());
  const std::string before(rig_.files["ASSIGN.REC"].begin(), rig_.files["ASSIGN.REC"].end());
  io_.input = "Student name\r\nBERT\r\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"export", "ASSIGN.REC"},
                                               {"import", "-", "ASSIGN.REC"},
                                               {"check", "ASSIGN.REC"},
                                               {"report", "--text", "ASSIGN.REC"},
                                               {"find", "ASSIGN.REC", "ANNA"},
                                               {"history", "ASSIGN.REC"},
                                               {"restore", "ASSIGN.REC", "--entry", "1"}}) {
    io_.out.clear();
    io_.err.clear();
    EXPECT_EQ(Run(args), kExitTrouble) << args[0];
    EXPECT_EQ(io_.err,
              "klasdata: KLAS.CFG's \"code page\" names the code page \"850\", which KLAS does "
              "not know: the records' code page is 437, 860, 861, 863 or 865.\n")
        << args[0];
    EXPECT_EQ(io_.out, "") << args[0];
  }
  EXPECT_EQ(std::string(rig_.files["ASSIGN.REC"].begin(), rig_.files["ASSIGN.REC"].end()), before);
}

// Names that read as 437 hold signs where another code page has letters:
// check names that code page and the line of KLAS.CFG, as a note, the file
// itself sound.
TEST_F(CodePageOfTheFolder, CheckTellsOfNamesAnotherCodePageReadsAsLetters) {
  struct Case {
    std::string name_bytes;
    std::string read_as_437, readings;
  };
  const Case cases[] = {
      // Ø of the Nordic and Icelandic code pages, Ù of the Portuguese and
      // the Canadian French: each is told.
      {"S\x9DREN BJ\x9DRNSEN", "S¥REN BJ¥RNSEN",
       "860 \"SÙREN BJÙRNSEN\", 861 \"SØREN BJØRNSEN\", 863 \"SÙREN BJÙRNSEN\", 865 \"SØREN "
       "BJØRNSEN\""},
      {"\x9FSCAR", "ƒSCAR", "860 \"ÓSCAR\""},
      {"\x8D\xA6RA", "ìªRA", "861 \"ÞÓRA\""},
      {"\xA8LE", "¿LE", "863 \"ÎLE\""},
  };
  for (const Case& c : cases) {
    PutSheets(rig_.files, {{"ANNA", "4B", {}}, {c.name_bytes, "4B", {}}});
    io_.out.clear();
    EXPECT_EQ(Run({"check", "ASSIGN.REC"}), kExitDone) << io_.err;
    EXPECT_EQ(io_.out,
              "ASSIGN.REC: 2074 bytes, 2 records of 1037 bytes, 2 occupied.\n"
              "  Names hold signs where names have letters, as names a PC of another country "
              "stored do when read in code page 437: record 2 (\"" +
                  c.read_as_437 + "\"). Read in another code page, the first is " + c.readings +
                  ". Put the line \"code page = N\" into KLAS.CFG beside ASSIGN.REC, N the code "
                  "page that reads the names as they are written (no byte of a record changes).\n"
                  "Nothing else found: the file is sound.\n");
  }
}

TEST_F(CodePageOfTheFolder, CheckNamesTenSuchNamesAndCountsTheRest) {
  std::vector<Sheet> sheets(12, Sheet{"BJ\x9DRN", "4B", {}});
  PutSheets(rig_.files, sheets);
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_NE(io_.out.find("record 9 (\"BJ¥RN\"), record 10 (\"BJ¥RN\") and 2 more. Read in another "
                         "code page, the first is 860 \"BJÙRN\", 861 \"BJØRN\""),
            std::string::npos)
      << io_.out;
}

TEST_F(CodePageOfTheFolder, CheckTellsNothingOfNamesTheFoldersCodePageReadsAsLetters) {
  // Signs in every code page, and letters in 437 that another code page
  // reads otherwise, tell nothing: there is no telling them wrong.
  PutSheets(rig_.files, {{"ANNA \xAB", "4B", {}}, {"J\x8EO", "4B", {}}});
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out.find("code page"), std::string::npos) << io_.out;
  // Read as 865, ø and Ø are letters.
  PutSheets(rig_.files, {{"S\x9DREN", "4B", {}}});
  const std::string cfg = "code page = 865\n";
  rig_.files[kSettingsFileName].assign(cfg.begin(), cfg.end());
  io_.out.clear();
  EXPECT_EQ(Run({"check", "ASSIGN.REC"}), kExitDone) << io_.err;
  EXPECT_EQ(io_.out.find("code page"), std::string::npos) << io_.out;
}

}  // namespace
}  // namespace klas::testing
