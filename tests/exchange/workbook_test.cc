// Workbooks read as the rows of their first sheet: the export's own, and
// ones put together part by part as other spreadsheets write them.
#include "exchange/workbook.h"

#include <gtest/gtest.h>

#include <map>

#include "assign/program.h"
#include "exam/program.h"
#include "exchange/import.h"
#include "exchange/xlsx.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/exchange/csv_cells.h"
#include "tests/exchange/export_csv.h"
#include "tests/support/same.h"
#include "tests/support/zip_parts.h"

namespace klas::testing {
namespace {

// A zip archive of `parts`, by name, in memory.
std::string Zip(const std::map<std::string, std::string>& parts) {
  // This has to be an EXPECT: an ASSERT returns without a value, which a function returning a
  // string cannot do. On failure the caller goes on with an empty archive, and the test is marked
  // failed already.
  const std::optional<std::string> zip = ZipOf(parts, Packing::kDeflated);
  EXPECT_TRUE(zip.has_value()) << "libzip could not make the archive";
  return zip.value_or("");
}

// The workbook, sheet, shared strings and styles parts all declare this one namespace, the sheet
// under a prefix and the others as their default.
constexpr char kMain[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A workbook of one sheet, `rows` the XML inside its sheetData, with the
// shared strings `strings` and the styles `styles` (inside styleSheet).
std::map<std::string, std::string> WorkbookParts(const std::string& rows,
                                                 const std::vector<std::string>& strings = {},
                                                 const std::string& styles = "",
                                                 const std::string& workbook_pr = "") {
  // The parts are kept apart by name so that a test can replace one before zipping, as the case of
  // the XML entity does with its sheet.
  std::map<std::string, std::string> parts;
  parts["[Content_Types].xml"] = "<?xml version=\"1.0\"?><Types/>";
  parts["xl/workbook.xml"] =
      std::string("<?xml version=\"1.0\"?><workbook xmlns=\"") + kMain +
      "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
      workbook_pr +
      "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  // The targets are written in both ways a package allows: "worksheets/sheet1.xml" counts from the
  // folder xl, "/xl/strings.xml" from the root of the archive. The reader has to follow them to
  // find the strings, since that part lacks its customary name, sharedStrings.xml.
  parts["xl/_rels/workbook.xml.rels"] =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://x/sharedStrings\" Target=\"/xl/strings.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"http://x/styles\" Target=\"styles.xml\"/>"
      "</Relationships>";
  // The rows go in as they are, so a test can pass broken XML. Elements in them need the prefix
  // x:, because the sheet declares no default namespace and a bare <row> would belong to none.
  parts["xl/worksheets/sheet1.xml"] =
      std::string("<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"") + kMain + "\"><x:sheetData>" +
      rows + "</x:sheetData></x:worksheet>";
  // A cell of type "s" names a string by its place here, counted from 0. Each string is put in as
  // XML, so callers write the <t> or <r> elements themselves.
  std::string shared = std::string("<?xml version=\"1.0\"?><sst xmlns=\"") + kMain + "\">";
  for (const std::string& s : strings) {
    shared += "<si>" + s + "</si>";
  }
  parts["xl/strings.xml"] = shared + "</sst>";
  parts["xl/styles.xml"] = std::string("<?xml version=\"1.0\"?><styleSheet xmlns=\"") + kMain +
                           "\">" + styles + "</styleSheet>";
  return parts;
}

std::string Workbook(const std::string& rows, const std::vector<std::string>& strings = {},
                     const std::string& styles = "", const std::string& workbook_pr = "") {
  return Zip(WorkbookParts(rows, strings, styles, workbook_pr));
}

// The three lists run side by side: entry i of each comes from the i-th row handed on, which need
// not be row i of the sheet.
struct SheetRead {
  std::vector<int> numbers;
  Cells cells;
  std::vector<std::vector<std::size_t>> dates;
};

// Gathers what ReadWorkbook hands to its callback row by row. If the reading fails partway, the
// failure is returned and the rows gathered until then are dropped, so a caller sees a whole sheet
// or none.
Result<SheetRead> Read(const std::string& archive) {
  SheetRead read;
  TRY(ReadWorkbook(archive, [&](CsvRow& row) {
    read.numbers.push_back(row.number);
    read.cells.push_back(row.cells);
    read.dates.push_back(row.date_cells);
    return Status::Ok();
  }));
  return read;
}

TEST(ReadWorkbook, GivesEachCellAsTheSpreadsheetShowsIt) {
  // A cell's s attribute counts into cellXfs from 0, and the entry there names the number format.
  // So s="1" is the built-in date 14, s="2" the custom date 164, s="3" the built-in percentage 10,
  // s="4" the custom 165 and s="5" the built-in two decimals 2.
  const std::string styles =
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"0.0&quot;pts&quot;\"/></numFmts>"
      "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
      "<xf numFmtId=\"10\"/><xf numFmtId=\"165\"/><xf numFmtId=\"2\"/></cellXfs>";
  const std::string rows =
      // Shared strings, one of rich text runs and a phonetic run; an inline
      // string; a cell left out.
      "<x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c><x:c r=\"B1\" t=\"s\"><x:v>1</x:v>"
      "</x:c><x:c r=\"D1\" t=\"inlineStr\"><x:is><x:r><x:t>IN</x:t></x:r><x:r><x:t>LINE</x:t>"
      "</x:r></x:is></x:c></x:row>"
      // Numbers in the general style, an integer without ".0"; booleans; a
      // formula's text; an error.
      "<x:row r=\"2\"><x:c r=\"A2\"><x:v>7</x:v></x:c><x:c r=\"B2\"><x:v>8.5</x:v></x:c>"
      "<x:c r=\"C2\" t=\"b\"><x:v>1</x:v></x:c><x:c r=\"D2\" t=\"str\"><x:f>A1</x:f><x:v>ANNA</x:v>"
      "</x:c><x:c r=\"E2\" t=\"e\"><x:v>#N/A</x:v></x:c><x:c r=\"F2\" t=\"b\"><x:v>0</x:v></x:c>"
      "</x:row>"
      // Rows left out are not handed on; dates in a built-in and a format of
      // their own, one with a time; a percentage; decimals a format fixes.
      "<x:row r=\"5\"><x:c r=\"A5\" s=\"1\"><x:v>46093</x:v></x:c><x:c r=\"B5\" s=\"2\">"
      "<x:v>46093.5</x:v></x:c><x:c r=\"C5\" s=\"3\"><x:v>0.125</x:v></x:c><x:c r=\"D5\" s=\"4\">"
      "<x:v>3</x:v></x:c><x:c r=\"E5\" s=\"5\"><x:v>2</x:v></x:c></x:row>"
      // Cells without references follow one another.
      "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c><x:c><x:v>1</x:v></x:c></x:row>";
  // String 1 is put together from its runs, "Cl" and "ass", to "Class". The phonetic text KURASU
  // is a reading aid, not part of the value, and must not be appended.
  const auto read = Read(Workbook(
      rows, {"<t>Student name</t>", "<r><t>Cl</t></r><r><t>ass</t></r><rPh><t>KURASU</t></rPh>"},
      styles));
  ASSERT_TRUE(read.ok()) << read.status().message();
  // The last row has no r attribute and takes the number after the row before it, 5 + 1 = 6. Rows
  // 3 and 4 are absent from the sheet and leave a gap in the numbers, so a message can still name
  // the row a teacher sees.
  EXPECT_EQ(read.value().numbers, (std::vector<int>{1, 2, 5, 6}));
  // C1 is left out of the sheet but comes back as an empty cell, or INLINE would slide from column
  // D to C. Dates come out as year-month-day whatever order their format has, and 46093.5 is half
  // a day past midnight, hence 12:00. Of the format with "pts" only the one decimal is kept: 3
  // gives "3.0".
  EXPECT_EQ(read.value().cells, (Cells{{"Student name", "Class", "", "INLINE"},
                                       {"7", "8.5", "TRUE", "ANNA", "#N/A", "FALSE"},
                                       {"2026-03-12", "2026-03-12 12:00", "12.50%", "3.0", "2.00"},
                                       {"Student name", "1"}}));
  // The entries are column indexes from 0. In the third row handed on, columns A and B hold dates;
  // the percentage and the fixed decimals beside them are numbers with a format and are not
  // listed.
  EXPECT_EQ(read.value().dates, (std::vector<std::vector<std::size_t>>{{}, {}, {0, 1}, {}}));

  // Dates counted from 1904.
  const auto from_1904 = Read(Workbook("<x:row r=\"1\"><x:c s=\"1\"><x:v>44631</x:v></x:c></x:row>",
                                       {}, styles, "<workbookPr date1904=\"1\"/>"));
  ASSERT_TRUE(from_1904.ok()) << from_1904.status().message();
  // The 1904 count begins 1462 days after the 1900 one, so 44631 here is the same day as 46093
  // above (44631 + 1462 = 46093).
  EXPECT_EQ(from_1904.value().cells, (Cells{{"2026-03-12"}}));
}

// Each case goes wrong at another stage: the archive, the kind of document, the XML of a part, or
// what the cells and rows say. All of them have to end in the cause kDamaged with a message that
// tells which it was.
TEST(ReadWorkbook, RefusesWhatIsNoWorkbookOrTooLargeToBeOne) {
  const struct {
    std::string what, archive, told;
  } cases[] = {
      {"no zip", "Student name\r\nANNA\r\n", "the workbook cannot be read: it is no zip archive"},
      {"an OpenDocument spreadsheet",
       Zip({{"mimetype", "application/vnd.oasis"}, {"content.xml", "<x/>"}}),
       "the workbook cannot be read: it is an OpenDocument spreadsheet (.ods): save it as .xlsx "
       "or as CSV UTF-8"},
      {"an entity that would expand",
       [] {
         // The function is called on the spot, since only this case replaces a part. Expanded, &b;
         // would be just 16 letters (4 times "aaaa"); the declaration alone is refused, however
         // little it would grow.
         auto parts = WorkbookParts("");
         parts["xl/worksheets/sheet1.xml"] =
             "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaa\"><!ENTITY b "
             "\"&a;&a;&a;&a;\">]><worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t>"
             "</is></c></row></sheetData></worksheet>";
         return Zip(parts);
       }(),
       "the workbook cannot be read: it declares an XML entity, which no workbook does"},
      {"broken XML", Workbook("<x:row><x:c></x:row>"),
       "the workbook cannot be read: its part xl/worksheets/sheet1.xml is not well-formed XML "
       "(line 1: mismatched tag)"},
      {"a shared string it lacks",
       Workbook("<x:row r=\"1\"><x:c t=\"s\"><x:v>4</x:v></x:c></x:row>"),
       "the workbook cannot be read: row 1: a cell names a shared string the workbook lacks"},
      {"rows out of order", Workbook("<x:row r=\"3\"/><x:row r=\"2\"/>"),
       "the workbook cannot be read: its rows are out of order or past row 1048576"},
  };
  for (const auto& c : cases) {
    const auto read = Read(c.archive);
    ASSERT_FALSE(read.ok()) << c.what;
    // Only the beginning of the message is compared, so it may go on after the text given here.
    EXPECT_TRUE(read.status().message().starts_with(c.told))
        << c.what << ": " << read.status().message();
    EXPECT_EQ(read.status().cause(), Cause::kDamaged) << c.what;
  }
}

TEST(ReadWorkbook, RefusesASheetThatInflatesPastItsBound) {
  // A sheet of 2 MiB of one letter, against a bound of 1 MiB.
  const std::string archive = Workbook("<x:row r=\"1\"><x:c t=\"inlineStr\"><x:is><x:t>" +
                                       std::string(2 << 20, 'A') + "</x:t></x:is></x:c></x:row>");
  // Deflate shrinks a long run of one letter to a few KiB. The archive is thus far below the bound
  // of 1 MiB, and only the inflated size of the sheet can be what is refused.
  ASSERT_LT(archive.size(), 64u * 1024);
  int rows = 0;
  const Status read = ReadWorkbook(
      archive,
      [&](CsvRow&) {
        ++rows;
        return Status::Ok();
      },
      1 << 20);
  EXPECT_EQ(read.message(),
            "the workbook cannot be read: its part xl/worksheets/sheet1.xml inflates past 1 MiB, "
            "far more than any sheet of records needs (a zip bomb?)");
  // The sheet's only row is the one too large, and its callback must not run: an importer is not
  // given a cut-off cell as if it were whole.
  EXPECT_EQ(rows, 0);
}

TEST(ImportSheet, ADateCellIsRefusedInAFieldThatHoldsNoDate) {
  const std::string styles =
      "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";
  // Both imports share these strings and pick by index: 0 and 1 head the assignment sheet, 0 and 2
  // the test sheet, and 3 is the student in either.
  const std::vector<std::string> names{"<t>Student name</t>", "<t>Grade of lesson 1</t>",
                                       "<t>Date</t>", "<t>ANNA</t>"};
  // Every call has a Rig of its own, so the second import finds nothing of the first. ImportSheet
  // takes a function that feeds it rows, which lets ReadWorkbook stand where a CSV reader could.
  const auto import = [&](const RecordProgram& program, const std::string& rows) {
    Rig rig;
    const std::string archive = Workbook(rows, names, styles);
    return ImportSheet(
        rig.files, program.record_files(), program.layout,
        [&](const std::function<Status(CsvRow&)>& row) { return ReadWorkbook(archive, row); }, {});
  };
  // The rows have no numbers of their own, so the headings are row 1 and ANNA is row 2, as the
  // message says. The serial 46085 in style 1 is read as 2026-03-04.
  const Imported refused =
      import(AssignmentProgram(),
             "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c><x:c t=\"s\"><x:v>1</x:v></x:c></x:row>"
             "<x:row><x:c t=\"s\"><x:v>3</x:v></x:c><x:c s=\"1\"><x:v>46085</x:v></x:c></x:row>");
  ASSERT_EQ(refused.outcome, Imported::Outcome::kRefused);
  EXPECT_EQ(refused.lines,
            (std::vector<std::string>{
                "Nothing was stored in ASSIGN.REC; the sheet has 1 problem:",
                "  row 2, column B (Grade of lesson 1): \"2026-03-04\" is a date cell, and the "
                "field holds text: the spreadsheet probably took what was typed for a date",
                "A spreadsheet makes a date cell of what looks like a date, as it is typed or as "
                "it opens a CSV: give the cells the format Text first, or type a ' before the "
                "value."}));
  // A test record's date is one.
  const Imported stored =
      import(TestProgram(),
             "<x:row><x:c t=\"s\"><x:v>0</x:v></x:c><x:c t=\"s\"><x:v>2</x:v></x:c></x:row>"
             "<x:row><x:c t=\"s\"><x:v>3</x:v></x:c><x:c s=\"1\"><x:v>46085</x:v></x:c></x:row>");
  EXPECT_EQ(stored.outcome, Imported::Outcome::kStored) << stored.lines.front();
}

// The workbook export writes, read back: its rows are the CSV's, and
// imported into an empty file they give the same records.
TEST(ReadWorkbook, TheExportsOwnWorkbookGivesTheRowsOfItsCsv) {
  // The two programs are told apart by address below, which relies on each function returning the
  // same object at every call.
  for (const RecordProgram* program : {&AssignmentProgram(), &TestProgram()}) {
    Rig rig;
    if (program == &TestProgram()) {
      PutTestRecords(rig.files, {Sample("CARLOS DIAZ"), Sample("DORA")});
    } else {
      // The values are ones a spreadsheet would change if they were not text cells: "3/4" to a
      // date, "07" to 7, "10%" to 0.1, and "=1+1" to the result of a formula. BERT covers a record
      // with an empty class and no lessons.
      PutSheets(rig.files, {{"ANNA", "4B", {{"3/4", "07"}, {"10%", "=1+1"}}}, {"BERT", "", {}}});
    }
    TextOutput output;
    auto table = XlsxTable(output, program->files.record_file);
    ASSERT_TRUE(table.ok()) << table.status().message();
    ASSERT_TRUE(ExportRecordFile(rig.files, program->record_files(), *program, *table.value(),
                                 CodePage::Pc437())
                    .ok());
    const auto read = Read(output.text());
    ASSERT_TRUE(read.ok()) << read.status().message();
    // The same but for the ' a CSV's cell gets to run no formula, which a
    // text cell needs not.
    Cells csv = CellsOf(ExportCsv(rig.files, *program));
    // The CSV writes "=1+1" with a ' before it, while the workbook holds the bare text; taking the
    // mark off makes the two comparable cell by cell.
    for (auto& row : csv) {
      for (std::string& cell : row) {
        cell = std::string(WithoutInertMark(cell));
      }
    }
    EXPECT_EQ(read.value().cells, csv);

    // The second half imports into a Rig without records, so what is compared at the end can only
    // have come through the workbook.
    Rig other;
    const std::string& archive = output.text();
    const Imported imported = ImportSheet(
        other.files, program->record_files(), program->layout,
        [&](const std::function<Status(CsvRow&)>& row) { return ReadWorkbook(archive, row); }, {});
    ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << imported.lines.front();
    const auto& name = program->files.record_file;
    // The two programs differ in record length, so the comparison is given the length of the
    // layout in hand.
    EXPECT_TRUE(SameRecords(other.files[name], rig.files[name], program->layout.length()));
  }
}

}  // namespace
}  // namespace klas::testing
