// Checking a record file for what the programs cannot show.
#include "store/check.h"

#include <gtest/gtest.h>

#include "assign/program.h"
#include "exam/program.h"
#include "store/undo_file.h"
#include "tests/assign/sheet.h"
#include "tests/exam/test_record.h"
#include "tests/support/case_name.h"
#include "tests/support/faulty_files.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The range constructor goes from begin to end, so zero bytes inside the string are kept. A
// conversion by way of a C string would stop at the first one, and these records are full of them.
Bytes BytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A file of sheets: a name each, "" for a record never written.
Bytes SheetFile(const std::vector<std::string>& names) {
  // Records are joined with nothing between them, so record n starts at byte (n - 1) * 1037:
  // record 2 at 1037, record 3 at 2074. The tests below patch bytes by these offsets.
  std::string file;
  for (const std::string& name : names) {
    // Only "" gives 1037 zero bytes. A name of one blank is not empty, so it gives an occupied
    // sheet, which the case of leading blanks relies on to get a record with no name at all.
    file += name.empty() ? std::string(1037, '\0') : Sheet{name, "4B", {}}.Bytes();
  }
  return BytesOf(file);
}

// One file and the whole of what the check must say of it. Findings and notes are compared as
// complete lists, so their order counts and one message too many fails the case. A case that
// leaves out the notes expects none.
struct CheckCase {
  std::string what;
  Bytes file;
  std::string summary;
  std::vector<std::string> findings;
  std::vector<std::string> notes = {};
};

class Checks : public ::testing::TestWithParam<CheckCase> {};

// Each case runs the check on one file and looks at three things: what it reports, that the file's
// bytes stay as they were, and that the lock is held at every read and given back at the end.
TEST_P(Checks, ReportWhatTheProgramsCannotShow) {
  Rig rig;
  rig.files["ASSIGN.REC"] = GetParam().file;
  const Bytes before = GetParam().file;
  // A store holds the lock while it writes: every read waits for it.
  FaultyFiles watched(rig.files);
  int unlocked_reads = 0;
  // The lock is asked of rig.files, the files beneath the wrapper, each time an operation is
  // announced. A read with any count of locks other than one adds 1; operations that are not reads
  // add nothing, since some must come before the lock is taken.
  watched.before = [&](FileOp op) {
    unlocked_reads += op == FileOp::kRead && rig.files.locks_held() != 1 ? 1 : 0;
  };
  auto checked = CheckRecords(watched, AssignmentProgram().record_files(),
                              AssignmentProgram().layout, CodePage::Pc437());
  // This must stop the test, not just mark it failed: the lines below take value(), which is there
  // only when the check succeeded.
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_EQ(checked.value().summary, GetParam().summary);
  EXPECT_EQ(checked.value().findings, GetParam().findings);
  EXPECT_EQ(checked.value().notes, GetParam().notes);
  EXPECT_TRUE(SameRecords(rig.files["ASSIGN.REC"], before, 1037)) << "the check changed the file";
  EXPECT_EQ(unlocked_reads, 0);
  // A lock kept after the check would hold up the next program that wants to store a record.
  EXPECT_EQ(rig.files.locks_held(), 0);
}

// `file` with its byte `at` set to `value`.
Bytes With(Bytes file, std::size_t at, std::uint8_t value) {
  // The file is taken by value, so the caller's copy stays as it is and calls can be nested to set
  // several bytes. The index is not checked: `at` must lie inside the file.
  file[at] = value;
  return file;
}

// Record 2 torn: its first four bytes zero, then part of a sheet and zero
// bytes where the rest was never written.
Bytes TornSecond() {
  // ANNA and CARL count as occupied and record 2 does not, so this one file gives two findings:
  // record 2 is torn, and CARL in record 3 lies behind an empty record.
  Bytes file = SheetFile({"ANNA", "", "CARL"});
  const std::string bert = Sheet{"BERT", "4B", {}}.Bytes();
  // Bytes 4 to 511 of the sheet go to bytes 1041 to 1548 of the file. Bytes 1037 to 1040 and 1549
  // to 2073 keep the zeros SheetFile gave them, so the record has data in its middle and zeros at
  // both ends.
  std::copy(bert.begin() + 4, bert.begin() + 512, file.begin() + 1037 + 4);
  return file;
}

// Record 2 a new record whose store stopped before its first four bytes:
// zero, and the rest of the sheet whole.
Bytes UnfinishedSecond() {
  Bytes file = SheetFile({"ANNA", "BERT"});
  // Bytes 1037 to 1040 become zero and all the others stay as a full sheet has them. That whole
  // remainder is what makes the check write a harmless note here, where TornSecond gets a finding.
  std::fill_n(file.begin() + 1037, 4, 0);
  return file;
}

// The first four bytes decide whether a record is occupied. 00 00 00 80, with 0x80 at byte 1040,
// is a negative zero and counts as empty: with zeros behind it the record is plainly empty, with a
// sheet behind it it is torn, and not an unfinished new record, whose four bytes are all 0. A 'C'
// followed by zeros is not zero, so that record is occupied and torn from byte 1.
INSTANTIATE_TEST_SUITE_P(
    Files, Checks,
    ::testing::Values(
        CheckCase{"sound file",
                  SheetFile({"ANNA", "BERT"}),
                  "ASSIGN.REC: 2074 bytes, 2 records of 1037 bytes, 2 occupied.",
                  {}},
        CheckCase{
            "empty file", {}, "ASSIGN.REC: 0 bytes, 0 records of 1037 bytes, 0 occupied.", {}},
        CheckCase{"gap before the last records",
                  SheetFile({"ANNA", "", "", "BERT", "CARL"}),
                  "ASSIGN.REC: 5185 bytes, 5 records of 1037 bytes, 3 occupied.",
                  {"Records 4 and 5 lie after the empty record 2: a lookup stops at the first "
                   "empty record, so it never finds them."}},
        CheckCase{"torn record",
                  TornSecond(),
                  "ASSIGN.REC: 3111 bytes, 3 records of 1037 bytes, 2 occupied.",
                  {"Record 3 lies after the empty record 2: a lookup stops at the first empty "
                   "record, so it never finds it.",
                   "Record 2 is torn: the first four bytes are those of an empty record while "
                   "the rest holds data, as a store cut short could leave in older versions. The "
                   "programs take such a record for empty and store the next new record over "
                   "it."}},
        CheckCase{"unfinished new record",
                  UnfinishedSecond(),
                  "ASSIGN.REC: 2074 bytes, 2 records of 1037 bytes, 1 occupied.",
                  {},
                  {"Record 2 is an unfinished new record: its store was cut short before its "
                   "first four bytes, so it was never reported as stored and reads as empty. This "
                   "is harmless: the next new record takes its place."}},
        CheckCase{"unfinished new record with the zero of negative sign is torn",
                  With(UnfinishedSecond(), 1040, 0x80),
                  "ASSIGN.REC: 2074 bytes, 2 records of 1037 bytes, 1 occupied.",
                  {"Record 2 is torn: the first four bytes are those of an empty record while "
                   "the rest holds data, as a store cut short could leave in older versions. The "
                   "programs take such a record for empty and store the next new record over "
                   "it."}},
        CheckCase{"negative zero is empty too",
                  With(With(With(With(SheetFile({"ANNA", "", "BERT"}), 1037, 0), 1038, 0), 1039, 0),
                       1040, 0x80),
                  "ASSIGN.REC: 3111 bytes, 3 records of 1037 bytes, 2 occupied.",
                  {"Record 3 lies after the empty record 2: a lookup stops at the first empty "
                   "record, so it never finds it."}},
        // Its first four bytes read as a tiny number, not as zero.
        CheckCase{"one letter and zero bytes are occupied",
                  With(SheetFile({"ANNA", "BERT", ""}), 2074, 'C'),
                  "ASSIGN.REC: 3111 bytes, 3 records of 1037 bytes, 3 occupied.",
                  {"A record is torn: zero bytes where the programs always write a character, "
                   "as a store cut short could leave in older versions (bytes counted from 0): "
                   "record 3 from byte 1."}},
        // A store cut short in older versions: the first 517 bytes written.
        CheckCase{"record torn at byte 517",
                  [] {
                    Bytes file = SheetFile({"ANNA", "BERT", "CARL"});
                    // Record 2 keeps its bytes 0 to 516, and the file's bytes 1554 to 2073 become
                    // zero. Its first four bytes are still those of BERT, so it counts as occupied
                    // and the tear is told by the byte where the zeros begin, 517.
                    std::fill(file.begin() + 1037 + 517, file.begin() + 2 * 1037, 0);
                    return file;
                  }(),
                  "ASSIGN.REC: 3111 bytes, 3 records of 1037 bytes, 3 occupied.",
                  {"A record is torn: zero bytes where the programs always write a character, "
                   "as a store cut short could leave in older versions (bytes counted from 0): "
                   "record 2 from byte 517."}},
        CheckCase{"names with small letters",
                  SheetFile({"ANNA", "Bert", "CARL", "de GROOT"}),
                  "ASSIGN.REC: 4148 bytes, 4 records of 1037 bytes, 4 occupied.",
                  {"Names with small letters, found only when those letters are typed with "
                   "Shift (Caps Lock is on at the name prompt): record 2 (\"Bert\"), record 4 "
                   "(\"de GROOT\")."}},
        CheckCase{"length not a whole number of records",
                  [] {
                    Bytes file = SheetFile({"ANNA", "BERT"});
                    const std::string start = "CARL";
                    // 2074 + 4 = 2078 bytes: the length is rounded up to 3 records. The four
                    // letters fill the bytes that decide, so record 3 is occupied, and because its
                    // missing end reads as zeros it is told a second time, as torn from byte 4.
                    file.insert(file.end(), start.begin(), start.end());
                    return file;
                  }(),
                  "ASSIGN.REC: 2078 bytes, 3 records of 1037 bytes, 3 occupied.",
                  {"The file's length is not a whole number of records: the last 4 bytes are "
                   "the start of record 3, whose missing end reads as zero bytes.",
                   "A record is torn: zero bytes where the programs always write a character, "
                   "as a store cut short could leave in older versions (bytes counted from 0): "
                   "record 3 from byte 4."}},
        CheckCase{"names with leading blanks",
                  SheetFile({"ANNA", "  BERT", " ", "CARL"}),
                  "ASSIGN.REC: 4148 bytes, 4 records of 1037 bytes, 4 occupied.",
                  {"Names stored with leading blanks, found only when typed with them: record 2 "
                   "(\"  BERT\"), record 3 (no name at all)."}},
        CheckCase{"everything at once",
                  [] {
                    // Records 1 and 3 are occupied here, 2 and 4 still empty. The expected list
                    // also fixes the order of the findings: length, records out of reach, torn
                    // records that read as empty, torn records that are occupied, then names.
                    Bytes file = SheetFile({" ANNA", "", "BERT", ""});
                    // Bytes 4 to 7 of record 4 get data while its first four stay zero, so it is
                    // torn but still reads as empty. That is why it is missing from "Records 3 and
                    // 5 lie after the empty record 2".
                    std::fill(file.begin() + 3 * 1037 + 4, file.begin() + 3 * 1037 + 8, 'x');
                    // The 'D' is byte 4148, the first of record 5, and makes the length 4149. With
                    // records 1, 3 and 5 the count of occupied ones is 3.
                    file.push_back('D');  // a record of one letter, the rest missing
                    return file;
                  }(),
                  "ASSIGN.REC: 4149 bytes, 5 records of 1037 bytes, 3 occupied.",
                  {"The file's length is not a whole number of records: the last 1 byte is the "
                   "start of record 5, whose missing end reads as zero bytes.",
                   "Records 3 and 5 lie after the empty record 2: a lookup stops at the first "
                   "empty record, so it never finds them.",
                   "Record 4 is torn: the first four bytes are those of an empty record while "
                   "the rest holds data, as a store cut short could leave in older versions. The "
                   "programs take such a record for empty and store the next new record over "
                   "it.",
                   "A record is torn: zero bytes where the programs always write a character, "
                   "as a store cut short could leave in older versions (bytes counted from 0): "
                   "record 5 from byte 1.",
                   "Names stored with leading blanks, found only when typed with them: record 1 "
                   "(\" ANNA\")."}}),
    CaseName<CheckCase>);

TEST(Check, RecordsPastTheLastOneASearchReachesAreFound) {
  Rig rig;
  // All 10001 records are occupied, so no empty record hides the later ones. Only the limit of the
  // search, record 9999, can put the last two out of reach.
  std::vector<std::string> names(10001, "X");
  rig.files["ASSIGN.REC"] = SheetFile(names);
  auto checked = CheckRecords(rig.files, AssignmentProgram().record_files(),
                              AssignmentProgram().layout, CodePage::Pc437());
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_EQ(checked.value().findings,
            std::vector<std::string>{"Records 10000 and 10001 lie past record 9999, the last one "
                                     "a search looks at: no lookup finds them."});
}

TEST(Check, AChangeCutShortIsToldAndLeftForTheProgramsToPutBack) {
  Rig rig;
  PutTestRecords(rig.files, {Sample("CARLOS"), Sample("DORA")});
  const Bytes old = BytesOf(Sample("DORA").Bytes());
  // The undo file names record 2 and holds the bytes that record had before the change. Its being
  // there beside TESTS.REC is what tells the check that a change did not end.
  rig.files["TESTS.UND"] = EncodeUndo(2, old);
  const Bytes before = rig.files["TESTS.REC"];
  auto checked = CheckRecords(rig.files, TestProgram().record_files(), TestProgram().layout,
                              CodePage::Pc437());
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_EQ(checked.value().findings,
            std::vector<std::string>{"A change of record 2 was cut short: TESTS.UND keeps its "
                                     "old bytes, and the next program to open TESTS.REC puts "
                                     "them back."});
  // The check only tells of the change. TESTS.UND must outlast it, as the program that opens the
  // file next needs those bytes to put the record back.
  EXPECT_TRUE(rig.files.exists("TESTS.UND"));
  EXPECT_TRUE(SameRecords(rig.files["TESTS.REC"], before, 275));

  // An undo file cut short while it was written is only thrown away.
  rig.files["TESTS.UND"].resize(10);
  checked = CheckRecords(rig.files, TestProgram().record_files(), TestProgram().layout,
                         CodePage::Pc437());
  ASSERT_TRUE(checked.ok());
  // The size is asserted first because findings[0] of an empty list would be read out of bounds.
  ASSERT_EQ(checked.value().findings.size(), 1u);
  EXPECT_TRUE(
      checked.value().findings[0].starts_with("TESTS.UND is there, cut short while it "
                                              "was written"))
      << checked.value().findings[0];
}

// What the check says of an undo file is what the programs then do with it.
TEST(Check, TellsOfEachUndoFileWhatTheProgramsDoWithIt) {
  // The file under test has two records. A change of record 2 or a new record 3 could have left an
  // undo file, so these are put back; records 5000 and 10000 could not come from such a file, and
  // their undo file is left alone.
  const struct {
    const char* what;
    std::int32_t number;  // 0: an undo file cut short while it was written
    const char* told;     // how the finding begins
    // Whether opening the file writes the kept bytes into record `number`. A torn undo file is
    // neither put back nor left: it just goes.
    bool put_back;
    bool left;  // still there once the programs opened the file
  } cases[] = {
      {"inside the file", 2, "A change of record 2 was cut short", true, false},
      {"one past the end", 3, "A change of record 3 was cut short", true, false},
      {"torn", 0, "TESTS.UND is there, cut short while it was written", false, false},
      {"far past the end", 5000,
       "TESTS.UND is there, but no change of TESTS.REC could have left it (it names record "
       "5000)",
       false, true},
      {"past the last number", 10000,
       "TESTS.UND is there, but no change of TESTS.REC could have left it (it names record "
       "10000)",
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    PutTestRecords(rig.files, {Sample("CARLOS"), Sample("DORA")});
    // ERNA is in neither record, so her bytes in TESTS.REC can only have come out of the undo
    // file.
    const Bytes kept = BytesOf(Sample("ERNA").Bytes());
    // Number 0 only marks the torn row. Its undo file is first made whole, for record 1, and then
    // cut to ten bytes.
    rig.files["TESTS.UND"] = EncodeUndo(c.number == 0 ? 1 : c.number, kept);
    if (c.number == 0) {
      rig.files["TESTS.UND"].resize(10);
    }
    const Bytes before = rig.files["TESTS.REC"];
    auto checked = CheckRecords(rig.files, TestProgram().record_files(), TestProgram().layout,
                                CodePage::Pc437());
    ASSERT_TRUE(checked.ok()) << checked.status().message();
    ASSERT_EQ(checked.value().findings.size(), 1u);
    EXPECT_TRUE(checked.value().findings[0].starts_with(c.told)) << checked.value().findings[0];
    EXPECT_TRUE(SameRecords(rig.files["TESTS.REC"], before, 275)) << "the check changes nothing";

    // The check has to come before this: opening the file is what settles the undo file, and
    // afterwards there would be nothing left to tell of.
    auto opened = OpenRecordFile(rig.files, TestProgram().record_files());
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_EQ(rig.files.exists("TESTS.UND"), c.left);
    // Record 2 starts at byte 275, record 3 at 550. For number 0 the cast wraps to a huge offset,
    // which does no harm as `at` is used only in rows that put bytes back, and the torn row does
    // not.
    const std::size_t at = static_cast<std::size_t>(c.number - 1) * 275;
    if (c.put_back) {
      // For record 3 the file must have grown from 550 to at least 825 bytes. Without this stop,
      // subspan would reach past the end of a file that had not grown.
      ASSERT_GE(rig.files["TESTS.REC"].size(), at + 275);
      EXPECT_TRUE(
          SameRecords(std::span<const std::uint8_t>(rig.files["TESTS.REC"]).subspan(at, 275), kept,
                      275, c.number));
    } else {
      EXPECT_TRUE(SameRecords(rig.files["TESTS.REC"], before, 275));
    }
    // Opening gives one notice when it leaves an undo file where it is, and none when it puts the
    // record back or throws a torn one away.
    EXPECT_EQ(rig.files.notices().Take().size(), c.left ? 1u : 0u);
  }
}

// Files left under a fresh name by a program cut short before their rename
// are named, as notes: the file is sound with them.
TEST(Check, FilesLeftUnderAFreshNameAreNamedAsHarmless) {
  Rig rig;
  PutTestRecords(rig.files, {Sample("CARLOS")});
  // The fresh name is a dot, the name of the file meant, eight hex digits and ".part". The name in
  // the middle decides the advice: a program takes away what is left of an undo file, the user
  // what is left of any other.
  rig.files[".TESTS.UND.0a0b0c0d.part"] = BytesOf("half an undo file");
  rig.files[".marks.csv.12345678.part"] = BytesOf("Record,");
  // The finished marks.csv lies beside its leftover and must not be named in the notes.
  rig.files["marks.csv"] = BytesOf("Record,");
  auto checked = CheckRecords(rig.files, TestProgram().record_files(), TestProgram().layout,
                              CodePage::Pc437());
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_TRUE(checked.value().findings.empty());
  EXPECT_EQ(checked.value().notes,
            (std::vector<std::string>{
                ".TESTS.UND.0a0b0c0d.part is an undo file that a change cut short left under a "
                "fresh name: the change never began, and the next program to open TESTS.REC "
                "takes it away.",
                ".marks.csv.12345678.part is what a program cut short left while it wrote "
                "marks.csv under a fresh name; it holds no records. Take it away."}));
}

TEST(Check, AFileThatMayOnlyBeReadIsCheckedAsItStands) {
  Rig rig;
  rig.files["ASSIGN.REC"] = SheetFile({"ANNA", "", "BERT"});
  // The check must do without the right to write. The one finding expected below, BERT behind the
  // empty record 2, shows that the records were really read.
  rig.files.MakeReadOnly("ASSIGN.REC");
  auto checked = CheckRecords(rig.files, AssignmentProgram().record_files(),
                              AssignmentProgram().layout, CodePage::Pc437());
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_EQ(checked.value().findings.size(), 1u);
}

TEST(Check, RecordsTheDiskFailsToReadAreFoundAndTheRestChecked) {
  Rig rig;
  rig.files["ASSIGN.REC"] = SheetFile({"ANNA", "BERT", "", "CARL", "DORA"});
  // One bad byte, byte 5 of record 2, makes the whole record unreadable. It does not count as
  // empty, though: the finding about lookups names record 3 as the first empty one.
  rig.files.MakeUnreadable("ASSIGN.REC", 1037 + 5, 1037 + 6);
  // The end of the range is not part of it. This is the last byte of record 4 alone; 4 * 1037 =
  // 4148 is already the first byte of record 5, which must stay readable to be told as lying after
  // the gap.
  rig.files.MakeUnreadable("ASSIGN.REC", 3 * 1037 + 1036, 3 * 1037 + 1037);
  auto checked = CheckRecords(rig.files, AssignmentProgram().record_files(),
                              AssignmentProgram().layout, CodePage::Pc437());
  ASSERT_TRUE(checked.ok()) << checked.status().message();
  EXPECT_EQ(checked.value().findings,
            (std::vector<std::string>{
                "Records 2 and 4 are not readable: the disk failed to read them. A lookup passes "
                "over such a record and an export leaves it out; copy the file elsewhere while "
                "the disk still reads the rest.",
                "Record 5 lies after the empty record 3: a lookup stops at the first empty "
                "record, so it never finds it."}));
  EXPECT_EQ(rig.files.locks_held(), 0);
}

TEST(Check, AFailingReadOtherThanTheDisksIsAFailureNotAFinding) {
  // Which operation of the check is its first read is not fixed here, so the fault is tried at one
  // place after another until it strikes a read.
  for (int at = 1; at < 10; ++at) {
    Rig rig;
    rig.files["ASSIGN.REC"] = SheetFile({"ANNA", "BERT"});
    // EACCES stands for a failure that is not the disk's. Unlike the unreadable bytes of the test
    // above, it must end the check with an error, as a report on records it could not look at
    // would mislead.
    FaultyFiles faulty(rig.files, Fault{Fault::Kind::kFail, at, EACCES, 0});
    auto checked = CheckRecords(faulty, AssignmentProgram().record_files(),
                                AssignmentProgram().layout, CodePage::Pc437());
    // A fault that struck some other operation, or none, says nothing about reads, so that round
    // is passed over and the next starts with a fresh rig.
    if (faulty.struck() == FileOp::kRead) {
      EXPECT_FALSE(checked.ok());
      EXPECT_EQ(rig.files.locks_held(), 0);
      return;
    }
  }
  // Reached only when none of the nine places was a read; without this line the test would then
  // pass having tested nothing.
  ADD_FAILURE() << "the check read nothing";
}

}  // namespace
}  // namespace klas::testing
