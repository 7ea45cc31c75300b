// KLASWORK in a folder whose KLAS.CFG names the code page of a Nordic,
// Portuguese, Icelandic or Canadian French PC, on a real terminal: a record
// file made of that PC's bytes shows its letters, a name typed in that
// country's small letters under Caps Lock finds it, the page goes to lp
// with the letters, and a sheet typed so is stored as that PC stored it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "assign/program.h"
#include "store/record.h"
#include "tests/assign/sheet.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/printers.h"
#include "tests/support/same.h"
#include "text/code_page.h"

namespace klas::e2e {
namespace {

using testing::Sheet;

struct Country {
  int code_page;
  std::string name_bytes;  // as the country's PC stored the name
  std::string typed;       // the name typed in small letters, Caps Lock on
  std::string name;        // and as the screen shows it
  std::string class_bytes, klass;
};

void PrintTo(const Country& c, std::ostream* out) {
  *out << "code page " << c.code_page;
}

const std::vector<Country> kCountries = {
    {865, "S\x9DREN BJ\x9DRNSEN", "søren bjørnsen", "SØREN BJØRNSEN", "7\x8F", "7Å"},
    {860, "JO\x8EO CONCEI\x80\x8EO", "joão conceição", "JOÃO CONCEIÇÃO", "5\xA6", "5ª"},
    {861, "\x8D\xA6R\x8BUR \x8B\x9D", "þórður ðø", "ÞÓRÐUR ÐØ", "4\x8C", "4ð"},
    {863, "H\x90L\x91NE C\x99T\x90", "hélène côté", "HÉLÈNE CÔTÉ", "6\x8E", "6À"},
};

class FolderOfACountry : public PackageFolder, public ::testing::WithParamInterface<Country> {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    std::ofstream(folder_ / "KLAS.CFG")
        << "# the school's settings\ncode page = " << GetParam().code_page << "\n";
  }
  const CodePage& code_page() const { return *CodePage::Find(GetParam().code_page); }
  // The page KLASWORK prints for `sheet`, as lp receives it.
  std::string PrintedPage(const Sheet& sheet) const {
    RecordBuffer record(AssignmentProgram().layout);
    const std::string bytes = sheet.Bytes();
    std::copy(bytes.begin(), bytes.end(), record.bytes().begin());
    std::string page;
    for (const std::string& line : AssignmentProgram().page(record)) {
      page += code_page().ToUtf8(line) + "\n";
    }
    return page;
  }
  // Waits until row 2, the name and class of a shown sheet, holds `text`.
  static bool RowTwoHolds(PtySession& session, const std::string& text) {
    return session.WaitUntil([&] { return session.RowUtf8(2).find(text) != std::string::npos; });
  }
};

TEST_P(FolderOfACountry, ARecordIsShownFoundPrintedAndTypedInItsLetters) {
  const Country& c = GetParam();
  const Sheet stored{c.name_bytes, c.class_bytes, {{"HISTORY", "4"}}};
  std::ofstream(folder_ / "ASSIGN.REC", std::ios::binary)
      << Sheet{"ANNA", "4B", {}}.Bytes() << stored.Bytes();
  StandInLp lp(folder_ / "bin", 0);
  SessionOptions options = Options("KLASWORK");
  options.environment.push_back({"PATH", lp.Path()});
  PtySession session(options);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
  session.SendKeys("2");
  ASSERT_TRUE(ShowsImage(session, "ASSMODIF.INS"));
  session.SendKeys(" ");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{12, 29, true}; }));
  session.SendKeys(c.typed);
  // Caps Lock turns the country's small letters as it turns a to z.
  EXPECT_TRUE(session.WaitUntil([&] {
    return session.RowUtf8(12).find(c.name) != std::string::npos;
  })) << session.RowUtf8(12);
  session.SendKeys("\r");
  ASSERT_TRUE(RowTwoHolds(session, c.klass)) << session.RowUtf8(2);
  EXPECT_NE(session.RowUtf8(2).find(c.name), std::string::npos) << session.RowUtf8(2);

  session.SendKeys("p");
  ASSERT_TRUE(session.WaitUntil(
      [&] { return lp.Job(1).has_value() && lp.Job(1)->size() == PrintedPage(stored).size(); }));
  EXPECT_EQ(lp.Job(1), PrintedPage(stored));
  EXPECT_EQ(lp.Args(1), "-s\n-t\nKLASWORK: " + c.name + "\n");

  // A new sheet typed the same way is stored as the country's PC stored it.
  session.SendKeys("m");
  ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
  session.SendKeys("1");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
  session.SendKeys(c.typed + "\r" + c.klass + "\rs\r");
  ASSERT_TRUE(ShowsImage(session, "OVERASS.ENT"));
  session.SendKeys("s");
  ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; }));
  const std::string klass_typed = code_page().FromUtf8(c.klass).value_or("?");
  std::string klass_stored;
  for (char ch : klass_typed) {
    klass_stored += static_cast<char>(code_page().OtherCase(static_cast<std::uint8_t>(ch)));
  }
  EXPECT_TRUE(testing::SameRecords(Contents("ASSIGN.REC").substr(2 * 1037),
                                   Sheet{c.name_bytes, klass_stored, {}}.Bytes(), 1037));
  session.SendKeys("q\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Countries, FolderOfACountry, ::testing::ValuesIn(kCountries),
                         [](const ::testing::TestParamInfo<Country>& country) {
                           return "Cp" + std::to_string(country.param.code_page);
                         });

class UnknownCodePage : public PackageFolder {};

TEST_F(UnknownCodePage, TheProgramSaysSoAndLeavesTheTerminalAlone) {
  std::ofstream(folder_ / "KLAS.CFG") << "code page = 850\n";
  for (const char* program : {"KLASWORK", "KLASEXAM"}) {
    SCOPED_TRACE(program);
    PtySession session(Options(program));
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.WaitForExit(), 1);
    const std::string said = session.JoinedRows(1, 4);
    EXPECT_NE(said.find(std::string(program) +
                        " cannot start: KLAS.CFG's \"code page\" names the code page \"850\", "
                        "which KLAS does not know"),
              std::string::npos)
        << said;
  }
  // KLAS_CODE_PAGE names the code page for one run, over the file.
  SessionOptions options = Options("KLASWORK");
  options.environment.push_back({"KLAS_CODE_PAGE", "865"});
  PtySession session(options);
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
  session.SendKeys("3");
  EXPECT_EQ(session.WaitForExit(), 0);
}

}  // namespace
}  // namespace klas::e2e
