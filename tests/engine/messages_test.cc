// The programs' own texts, each compared as the whole row it is shown on,
// colours included: the completion banner, the no-such-name message, the
// printer message and the printer's reason on row 25, the full-file message
// and a file's failure message.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "assign/program.h"
#include "exam/program.h"
#include "screens/image.h"
#include "store/record.h"
#include "tests/support/case_name.h"
#include "tests/support/program_run.h"
#include "tests/support/same.h"

namespace klas::testing {
namespace {

// Each message is a table entry that brings one of the two record programs to the message with
// scripted keys and prepared files, then compares whole rows of the screen. A case runs in a fixed
// order: the package images are added, the script sets up files, printer and keys, the program
// runs until the keys run out, and only then are the shown and expected screens taken. The
// expected screen is either a package image or the shown screen itself, with the message written
// over it.
const RecordProgram& ProgramOf(bool sheets) {
  return sheets ? AssignmentProgram() : TestProgram();
}

// `count` records of `program` named NAME1, NAME2 ..., or `name` for one.
void PutRecords(Rig& rig, const RecordProgram& program, int count, const std::string& name = {}) {
  // Records are appended as raw bytes one after another, so NAME1 becomes record 1 of a file that
  // was empty.
  auto& data = rig.files[program.files.record_file];
  for (int n = 1; n <= count; ++n) {
    RecordBuffer record(program.layout);
    record.SetField(1, name.empty() ? "NAME" + std::to_string(n) : name);
    data.insert(data.end(), record.bytes().begin(), record.bytes().end());
  }
}

// What an image shows where nothing is written over it.
TextBuffer ImageShown(Rig& rig, const std::string& image) {
  // Reads the image from the rig's files, so the package images must have been added before.
  TextBuffer screen;
  LoadImage(rig.files, image, screen);
  return screen;
}

// The functions take the rig as an argument because the table is built before any case has one.
struct Message {
  const char* what;
  bool sheets;
  // Brings the program to the message.
  std::function<void(Rig&, const RecordProgram&)> script;
  // The screen the message is on, once the script is done.
  std::function<TextBuffer(Rig&)> shown;
  // The rows expected there, over what the screen shows elsewhere.
  std::function<TextBuffer(Rig&, const RecordProgram&, const TextBuffer& shown)> expected;
  std::vector<int> rows;  // the rows compared
};

// GoogleTest finds this by its name and the argument's type, and prints the description in place
// of the struct's bytes.
void PrintTo(const Message& message, std::ostream* out) {
  *out << message.what;
}

// Fits messages that wait for a key: the script runs out while they are still on the screen.
TextBuffer ShownAtEnd(Rig& rig) {
  return rig.terminal.shown();
}

// Text longer than the width is cut, not only shorter text filled up.
std::string Padded(std::string text, int width = kColumns) {
  text.resize(static_cast<std::size_t>(width), ' ');
  return text;
}

// Goes one key past the save menu: the last S asks it to store, which is the step that has to fail
// in the cases using this.
void TypeToSaveMenu(Rig& rig, const RecordProgram&) {
  rig.terminal.Type("1");
  rig.terminal.TypeUnderCapsLock("ANNA\rS\r");
  rig.terminal.Type("S");
}

std::vector<Message> Messages() {
  std::vector<Message> messages;
  // Five messages for each program, ten cases in all. The lambdas copy the file name and banner
  // row, since they run long after this loop has ended.
  for (const bool sheets : {true, false}) {
    const char* const file = sheets ? "ASSIGN.REC" : "TESTS.REC";
    const int banner_row = sheets ? 6 : 4;
    messages.push_back(
        {sheets ? "banner over the sheet's form" : "banner over the test record's form",
         sheets,
         [](Rig& rig, const RecordProgram& program) {
           rig.terminal.Type("1");
           // One Enter for each field leaves them all empty and ends on the banner. With nothing
           // typed, the bare form image can serve as the expected screen.
           for (std::size_t k = 0; k < program.form.fields.size(); ++k) {
             rig.terminal.Type("\r");
           }
         },
         ShownAtEnd,
         [banner_row](Rig& rig, const RecordProgram& program, const TextBuffer&) {
           return With(ImageShown(rig, program.form.image), banner_row, 18,
                       " FORM COMPLETED - PRESS ENTER FOR SAVE MENU ", Attribute(31, 4));
         },
         {banner_row}});
    messages.push_back({sheets ? "no such sheet" : "no such test record",
                        sheets,
                        [](Rig& rig, const RecordProgram& program) {
                          // The record is ANNA and the script asks for anna, so the search fails
                          // on the case of the letters and not for want of records. This message
                          // goes away after a pause, so its screen is taken during that pause and
                          // not at the end.
                          PutRecords(rig, program, 1, "ANNA");
                          rig.terminal.Type("2 ");
                          rig.terminal.TypeUnderCapsLock("anna\r");
                        },
                        [](Rig& rig) { return rig.ScreenDuringPause(2); },
                        [](Rig& rig, const RecordProgram& program, const TextBuffer&) {
                          return With(ImageShown(rig, program.files.prompt_image), 12, 29,
                                      "      NO SUCH NAME!    ", Attribute(31, 4));
                        },
                        {12}});
    messages.push_back(
        {sheets ? "printer failing under a sheet" : "printer failing under a test record",
         sheets,
         [](Rig& rig, const RecordProgram& program) {
           PutRecords(rig, program, 1, "ANNA");
           // The failure is set up before the keys that look the record up and print it.
           rig.printer.FailNext(1);
           rig.terminal.Type("2 ");
           rig.terminal.TypeUnderCapsLock("ANNA\rp");
         },
         ShownAtEnd,
         [](Rig&, const RecordProgram&, const TextBuffer& shown) {
           // Starting from the shown screen means that a column the message does not cover is
           // compared with itself. Both texts therefore fill their rows: 67 + 13 characters on row
           // 1, and 61 + 19 on row 25.
           TextBuffer expected =
               With(shown, 1, 1,
                    "      Printer is NOT ON, or OUT OF PAPER. Check & press any key to "
                    "continue!    ",
                    Attribute(31, 4));
           return With(expected, 25, 1,
                       Padded(" lp: Error - scheduler not responding.", 61) + "Esc: stop printing ",
                       Attribute(15, 4));
         },
         {1, kRows}});
    messages.push_back({sheets ? "every sheet taken" : "every test record taken",
                        sheets,
                        [](Rig& rig, const RecordProgram& program) {
                          // Fills the file to its last record, so that the search for a free one
                          // finds none.
                          PutRecords(rig, program, 9999);
                          TypeToSaveMenu(rig, program);
                        },
                        ShownAtEnd,
                        [](Rig&, const RecordProgram&, const TextBuffer& shown) {
                          // Padded to the full row, so that leftovers of the save menu beside the
                          // text would show as a difference.
                          return With(shown, 1, 1,
                                      Padded(" Every record is taken: nothing was stored. "
                                             "Press a key for the save menu. "),
                                      Attribute(31, 4));
                        },
                        {1}});
    messages.push_back({sheets ? "sheet file full disk" : "test record file full disk",
                        sheets,
                        [file](Rig& rig, const RecordProgram& program) {
                          // Set before typing, so that it is the store's write that fails.
                          rig.files.FailWrites(file, 1);
                          TypeToSaveMenu(rig, program);
                        },
                        ShownAtEnd,
                        [file](Rig&, const RecordProgram&, const TextBuffer& shown) {
                          return With(shown, 1, 1,
                                      Padded(std::string(" ") + file +
                                             ": no space left on the disk. Any key: try "
                                             "again. Esc: give up."),
                                      Attribute(31, 4));
                        },
                        {1}});
  }
  return messages;
}

class OwnTexts : public ::testing::TestWithParam<Message> {};

TEST_P(OwnTexts, AreShownWholeInTheirColoursOnTheirRows) {
  const Message& message = GetParam();
  const RecordProgram& program = ProgramOf(message.sheets);
  Rig rig;
  rig.files.AddPackageImages();
  message.script(rig, program);
  // The program must still be waiting for a key. Had it ended by itself, the screen would no
  // longer be the one with the message.
  ASSERT_EQ(RunProgram(rig, program), Ended::kScriptRanOut);
  const TextBuffer shown = message.shown(rig);
  const TextBuffer expected = message.expected(rig, program, shown);
  // Only the listed rows are judged; the rest of the screen is left to other checks.
  for (int row : message.rows) {
    EXPECT_TRUE(SameRows(shown, expected, row, row));
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, OwnTexts, ::testing::ValuesIn(Messages()),
                         CaseName<Message>);

}  // namespace
}  // namespace klas::testing
