// Record files as CSV, and back: the rows an export writes, and an export
// imported into an empty file giving the same bytes.
#include "exchange/export.h"

#include <gtest/gtest.h>

#include <tuple>

#include "assign/program.h"
#include "exam/program.h"
#include "exchange/fingerprint.h"
#include "exchange/import.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/exchange/export_csv.h"
#include "tests/exchange/outcome_name.h"
#include "tests/support/fake_system.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The fingerprint of a record's bytes.
std::string FingerprintOf(const std::string& record) {
  return Fingerprint(
      std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
}

// Exports the record file `name` of `files` laid out as `program`'s.
std::string Export(FakeFiles& files, const RecordProgram& program) {
  return ExportCsv(files, program);
}

TEST(Export, WritesTheHeaderAndEachOccupiedRecordUnderItsNumber) {
  Rig rig;
  const Sheet anna{"ANNA SMITH", "4B", {{"FRACTIONS, HALVES", "A+"}, {"", "B"}}};
  const Sheet bert{"BERT", "5\"C\"", {}};
  PutSheets(rig.files, {anna});
  // Record 2 never written, record 3 after it.
  auto& data = rig.files["ASSIGN.REC"];
  data.resize(2 * 1037, 0);
  const std::string bytes = bert.Bytes();
  data.insert(data.end(), bytes.begin(), bytes.end());

  // Each lesson's name and grade side by side, as the form asks for them.
  std::string header = "Record,Student name,Class";
  for (int i = 1; i <= 34; ++i) {
    header += ",Name of lesson " + std::to_string(i) + ",Grade of lesson " + std::to_string(i);
  }
  // Each row ends in its record's fingerprint.
  const std::string expected = header + ",Fingerprint\r\n" +                    //
                               "1,ANNA SMITH,4B,\"FRACTIONS, HALVES\",A+,,B" +  //
                               std::string(65, ',') + FingerprintOf(anna.Bytes()) + "\r\n" +
                               "3,BERT,\"5\"\"C\"\"\"" + std::string(69, ',') +
                               FingerprintOf(bert.Bytes()) + "\r\n";
  EXPECT_EQ(Export(rig.files, AssignmentProgram()), expected);
  EXPECT_EQ(rig.files.locks_held(), 0);
}

TEST(Export, NamesTheTestRecordFieldsAsTheRecordLayoutDoes) {
  Rig rig;
  TestRecord record = Sample("CARLOS DIAZ");
  PutTestRecords(rig.files, {record});
  const std::string csv = Export(rig.files, TestProgram());
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "Record,Student name,Date,Grade,Class,Subject matter,Subject detail,"
            "Written-test mark,Verbal-test mark,Worksheet-test mark,"
            "Hands-on or demonstration-test mark,Test score,Attentiveness,Manners,Preparedness,"
            "Improvement,Partake,Neatness,Attitude,Comments,Fingerprint");
  EXPECT_EQ(csv.substr(csv.find("\r\n") + 2),
            "1,CARLOS DIAZ,12/03/1991,7TH,SCIENCE 7B,PLANTS AND LIGHT,"
            "\"HOW LEAVES TURN TO THE SUN, WITH A SMALL EXPERIMENT\",X,,x,XX,92,A,B+,A,C,B,A-,A,"
            "WORKED WELL WITH HIS GROUP," +
                FingerprintOf(record.Bytes()) + "\r\n");
}

TEST(Export, GivesTheCodePageAsTheGlyphsAScreenShows) {
  Rig rig;
  // 82h é, 8Fh Å, C9h ╔, CDh ═, ABh ½, 01h ☺, 7Fh ⌂, FFh no-break space.
  PutSheets(rig.files, {{"\x8F"
                         "SA",
                         "\xC9\xCD\xCD",
                         {{"\x82t\xAB", "\x01\x7F\xFF"}}}});
  const std::string csv = Export(rig.files, AssignmentProgram());
  const std::string row = csv.substr(csv.find("\r\n") + 2);
  EXPECT_TRUE(row.starts_with("1,ÅSA,╔══,ét½,")) << row;
  EXPECT_NE(row.find(",☺⌂\u00A0,"), std::string::npos) << row;
}

TEST(Export, AValueASpreadsheetWouldRunIsWrittenAsTextAndImportsBackAsItWas) {
  Rig rig;
  const Sheet tricky{"=1+1", "+1", {{"-5", "@HOM"}, {"'T HOOFT", "'=X"}, {"=HYPERLINK(A2)", ""}}};
  PutSheets(rig.files, {tricky});
  const std::string csv = Export(rig.files, AssignmentProgram());
  EXPECT_NE(csv.find("\r\n1,'=1+1,'+1,'-5,'@HOM,'T HOOFT,''=X,'=HYPERLINK(A2),,"),
            std::string::npos)
      << csv;
  Rig other;
  const Imported imported = ImportRecords(other.files, AssignmentProgram().record_files(),
                                          AssignmentProgram().layout, csv, {});
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << imported.lines.front();
  EXPECT_TRUE(SameRecords(Text(other.files["ASSIGN.REC"]), tricky.Bytes(), 1037));
}

// A record file of `records` records of `layout`, every field filled to its
// full width from every byte but 00h in turn, so that each byte value lands
// in some field, and one more record with blanks before its name and fields
// that end in blanks or hold nothing.
std::string FullRecords(const RecordLayout& layout, int records) {
  std::string bytes;
  int next = 0;
  for (int r = 0; r < records; ++r) {
    for (int field = 1; field <= layout.field_count(); ++field) {
      for (int k = 0; k < layout.width(field); ++k) {
        bytes.push_back(static_cast<char>(1 + next++ % 255));
      }
    }
  }
  std::string odd;
  for (int field = 1; field <= layout.field_count(); ++field) {
    const std::string value = field == 1 ? "  LEADING" : field % 3 == 0 ? "" : "\x82 \xC9";
    odd += Pad(value, static_cast<std::size_t>(layout.width(field)));
  }
  return bytes + odd;
}

// A kind of records, and the separator of the CSV they go through.
using RoundTripCase = std::tuple<const RecordProgram*, char>;

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, AnExportImportedIntoAnEmptyFileGivesTheSameBytes) {
  const RecordProgram& program = *std::get<0>(GetParam());
  const char separator = std::get<1>(GetParam());
  Rig rig;
  const std::string original = FullRecords(program.layout, 6);
  rig.files[program.files.record_file].assign(original.begin(), original.end());
  const std::string csv = ExportCsv(rig.files, program, true, separator);
  ASSERT_TRUE(csv.starts_with(std::string(kUtf8ByteOrderMark) + "Record" + separator +
                              "Student name" + separator))
      << csv.substr(0, 40);

  // Read with the separator the header shows.
  Rig other;
  const Imported imported =
      ImportRecords(other.files, program.record_files(), program.layout, csv, {});
  ASSERT_EQ(imported.outcome, Imported::Outcome::kStored) << imported.lines.front();
  EXPECT_EQ(Text(other.files[program.files.record_file]), original);
  EXPECT_EQ(imported.lines.front(), program.files.record_file + ": 7 records added (1 to 7).");
}

INSTANTIATE_TEST_SUITE_P(BothKinds, RoundTrip,
                         ::testing::Combine(::testing::Values(&AssignmentProgram(), &TestProgram()),
                                            ::testing::Values(',', ';', '\t')),
                         [](const auto& param_info) {
                           const char separator = std::get<1>(param_info.param);
                           return std::string(std::get<0>(param_info.param) == &AssignmentProgram()
                                                  ? "Sheets"
                                                  : "TestRecords") +
                                  (separator == ','   ? "Commas"
                                   : separator == ';' ? "Semicolons"
                                                      : "Tabs");
                         });

TEST(Export, ASemicolonSeparatedCsvQuotesTheSemicolonsAndLeavesCommasAlone) {
  Rig rig;
  const Sheet anna{"ANNA", "4;B", {{"HALVES, THIRDS", "8,5"}}};
  PutSheets(rig.files, {anna});
  const std::string csv = ExportCsv(rig.files, AssignmentProgram(), false, ';');
  const std::string row = csv.substr(csv.find("\r\n") + 2);
  EXPECT_EQ(row, "1;ANNA;\"4;B\";HALVES, THIRDS;8,5" + std::string(67, ';') +
                     FingerprintOf(anna.Bytes()) + "\r\n");
}

}  // namespace
}  // namespace klas::testing
