// "klasdata find": the table and the CSV of what was found, and the exit
// statuses and messages of what it does not find or refuses.
#include <gtest/gtest.h>

#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/klasdata/klasdata_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

using FindCommand = KlasdataRun;

// The text is looked for without regard to case or diaeresis: "NOR" finds both "NöRD" and "nora",
// and passes over BERT.
TEST_F(FindCommand, ListsTheRecordsWhoseNameHoldsTheText) {
  // 8Fh Å, 94h ö.
  PutSheets(rig_.files, {{"\x8FSA N\x94RD", "5A", {{"SUMS", "3"}}},
                         {"BERT", "5A", {{"SUMS", "8"}}},
                         {"nora", "6", {{"SUMS", "2"}}}});
  // Compared at the end, after three runs, to show that finding leaves the record files alone. The
  // CSV goes to io_.files, a separate map, and so does not disturb the comparison.
  const auto before = rig_.files.contents();
  EXPECT_EQ(Run({"find", "ASSIGN.REC", "NOR"}), 0) << io_.err;
  // The columns are padded by characters, not bytes: Å and ö take two bytes each in UTF-8, yet the
  // class lines up with that of "nora". Matched stays blank for a record found by its name.
  EXPECT_EQ(io_.out,
            "Record  Student   Class  Matched\n"
            "     1  ÅSA NöRD  5A\n"
            "     3  nora      6\n");
  // Print appends to out, so it is emptied before the next run is judged.
  io_.out.clear();
  // Both filters must hold. Nora's 2 is below 5 but her class is 6, and BERT is in 5A but has an
  // 8, which leaves record 1. The class is compared without regard to case.
  EXPECT_EQ(Run({"find", "ASSIGN.REC", "--grade-below=5", "--class", "5a"}), 0) << io_.err;
  EXPECT_EQ(io_.out,
            "Record  Student   Class  Matched\n"
            "     1  ÅSA NöRD  5A     SUMS: 3\n");
  io_.out.clear();
  EXPECT_EQ(Run({"find", "ASSIGN.REC", "--csv", "-o", "found.csv"}), 0) << io_.err;
  EXPECT_EQ(io_.out, "");
  // The fake fills this entry on Commit, so the text being here also shows that the output was
  // finished and not just written.
  EXPECT_EQ(io_.files["found.csv"],
            "\xEF\xBB\xBFRecord,Student,Class,Records\r\n"
            "1,ÅSA NöRD,5A,1 sheet\r\n2,BERT,5A,1 sheet\r\n3,nora,6,1 sheet\r\n");
  EXPECT_EQ(io_.err, "");
  EXPECT_TRUE(SameFiles(rig_.files.contents(), before));
  EXPECT_EQ(rig_.files.locks_held(), 0);
}

// Two records share a name, so the record number tells which was found: the second, whose score
// was lowered to 41.
TEST_F(FindCommand, FindsTestsByScore) {
  TestRecord low = Sample("ANNA");
  low.values[10] = "41";
  PutTestRecords(rig_.files, {Sample("ANNA"), low, Sample("BERT")});
  EXPECT_EQ(Run({"find", "TESTS.REC", "--score-below", "50"}), 0) << io_.err;
  EXPECT_EQ(io_.out,
            "Record  Student  Class       Matched\n"
            "     2  ANNA     SCIENCE 7B  PLANTS AND LIGHT: 41\n");
}

struct Refusal {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::string err;
};

// GoogleTest finds this by its argument's namespace and prints the case by its description instead
// of its raw bytes.
void PrintTo(const Refusal& c, std::ostream* out) {
  *out << c.what;
}

// FindCommand already brings the GoogleTest fixture, so the parameter comes in through the
// interface class alone; TestWithParam would add a second Test base.
class FindRefusals : public FindCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FindRefusals, AreToldPlainly) {
  // Both record files are in place, so a refusal comes from the arguments of the case and not from
  // a file that happens to be absent.
  PutSheets(rig_.files, {{"ANNA", "5A", {{"SUMS", "3"}}}});
  PutTestRecords(rig_.files, {Sample("ANNA")});
  EXPECT_EQ(Run(GetParam().args), GetParam().status);
  EXPECT_EQ(io_.err, GetParam().err);
  EXPECT_EQ(io_.out, "");
}

// Status 1 means that the search ran and matched nothing, 2 that it could not be done. Mistakes in
// the command line also point to the help; a file that cannot be read does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindRefusals,
    ::testing::Values(
        Refusal{"nothing found",
                {"find", "ASSIGN.REC", "ZED"},
                1,
                "klasdata: No record of ASSIGN.REC matches.\n"},
        Refusal{"a class no record has",
                {"find", "ASSIGN.REC", "--class", "7"},
                1,
                "klasdata: No record of ASSIGN.REC matches.\n"},
        Refusal{"a missing file",
                {"find", "--tests", "EXAMS.REC"},
                2,
                "klasdata: Cannot read EXAMS.REC: No such file or directory\n"},
        Refusal{"a grade of test records",
                {"find", "TESTS.REC", "--grade-below", "5"},
                2,
                "klasdata: --grade-below is for the lessons' grades of sheets; test records "
                "have scores: --score-below\nTry 'klasdata find --help'.\n"},
        Refusal{"a score of sheets",
                {"find", "ASSIGN.REC", "--score-below", "5"},
                2,
                "klasdata: --score-below is for the scores of test records; sheets have "
                "grades: --grade-below\nTry 'klasdata find --help'.\n"},
        Refusal{"a limit that is not a number",
                {"find", "ASSIGN.REC", "--grade-below", "four"},
                2,
                "klasdata: 'four' is not a number\nTry 'klasdata find --help'.\n"},
        Refusal{"too many operands",
                {"find", "ASSIGN.REC", "ANN", "BERT"},
                2,
                "klasdata: too many operands: give FILE and TEXT\nTry 'klasdata find "
                "--help'.\n"},
        Refusal{"no operand",
                {"find"},
                2,
                "klasdata: missing operands: give FILE and TEXT\nTry 'klasdata find --help'.\n"}));

}  // namespace
}  // namespace klas::testing
