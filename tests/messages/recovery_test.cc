// The words of the failure messages: every cause in a few words that keep
// each message on one row with the longest file name of the package, and
// the printer's reason row.
#include "messages/recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "assign/program.h"
#include "exam/program.h"
#include "screens/image.h"
#include "tests/support/fake_system.h"

namespace klas {
namespace {

// The test of the words walks this list and nothing here compares it with the enum, so a new Cause
// has to be added by hand to be checked.
constexpr Cause kEveryCause[] = {
    Cause::kOther,          Cause::kMissing,        Cause::kNoSpace,      Cause::kFileReadOnly,
    Cause::kFileUnreadable, Cause::kFolderReadOnly, Cause::kReadOnlyDisk, Cause::kFolder,
    Cause::kNotRegular,     Cause::kTooLarge,       Cause::kDiskError,    Cause::kDamaged,
    Cause::kSymbolicLink,   Cause::kHardLink,       Cause::kOtherOwner,
};

// The longest name among the files the programs read and write: the screen
// images of the package folder, and each record program's own files.
std::string LongestFileName() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(KLAS_PACKAGE_DIR)) {
    names.push_back(entry.path().filename().string());
  }
  // The record, undo and scratch files need not stand in the package folder, so their names come
  // from the programs themselves. A name collected twice does no harm, as only the greatest length
  // counts.
  for (const RecordProgram* program : {&AssignmentProgram(), &TestProgram()}) {
    const ProgramFiles& f = program->files;
    names.insert(names.end(), {f.menu_image, f.instructions_image, f.save_menu_image,
                               f.prompt_image, f.display_image, f.scratch_file, f.record_file,
                               f.undo_file, program->form.image});
  }
  // The names added above keep the list from being empty, which the dereference needs.
  return *std::max_element(names.begin(), names.end(),
                           [](const auto& a, const auto& b) { return a.size() < b.size(); });
}

// Files whose every image read fails with one cause.
class RefusingFiles : public testing::FakeFiles {
 public:
  RefusingFiles(std::vector<testing::Event>& events, Cause cause)
      : FakeFiles(events), cause_(cause) {}
  // The status text differs from the notice expected on row 25, so the test passes only if the
  // notice is worded from the cause.
  Result<std::vector<std::uint8_t>> ReadFile(const std::string& name, std::size_t) override {
    return Status::Error("Cannot read " + name, cause_);
  }

 private:
  Cause cause_;
};

TEST(FailureWords, EveryCauseIsToldWholeOnOneRowWithTheLongestFileName) {
  const std::string longest = LongestFileName();
  // Without a long enough name the width checks below would prove little.
  ASSERT_GE(longest.size(), 12u) << longest;
  std::set<std::string_view> seen;
  for (Cause cause : kEveryCause) {
    const std::string_view words = CauseInWords(cause);
    SCOPED_TRACE(std::string(words));
    EXPECT_FALSE(words.empty());
    EXPECT_LE(words.size(), kLongestCauseWords);
    // insert gives false in second for words already in the set.
    EXPECT_TRUE(seen.insert(words).second) << "two causes told in the same words";

    // The fixed text takes 38 columns, so a name of 12 leaves 30 for the cause.
    const std::string row_one = FileFailureMessage(longest, Status::Error("x", cause));
    EXPECT_LE(row_one.size(), 80u) << row_one;
    EXPECT_EQ(row_one,
              " " + longest + ": " + std::string(words) + ". Any key: try again. Esc: give up.");

    std::vector<testing::Event> events;
    RefusingFiles files(events, cause);
    TextBuffer screen;
    // The outcome is read from row 25 of the screen. The fixed text there takes 39 columns, one
    // more than on row 1, so a name of 12 leaves 29 for the cause; a longer notice could not match
    // within 80 columns.
    LoadImage(files, longest, screen);
    std::string notice = testing::TextAt(screen, 25, 1, 80);
    notice.erase(notice.find_last_not_of(' ') + 1);
    EXPECT_EQ(notice,
              "The screen image " + longest + " could not be loaded: " + std::string(words));
  }
}

TEST(PrinterReasonRow, TheReasonAtTheLeftAndTheWayOutAtTheRight) {
  struct Case {
    const char* what;
    std::string reason;
    std::string shown;  // what stands left of the blanks before "Esc: stop printing"
  };
  // The closing quote is the 56th character and "is" would end at the 59th, past the 58 there is
  // room for, so the cut falls before "is".
  const std::string long_queue =
      "lp: Destination \"the_printer_in_the_staff_room_upstairs\" is "
      "not accepting jobs.";
  // The room for a reason is 80 columns less the leading blank and the 21 of "  Esc: stop printing
  // ", which makes 58.
  const Case cases[] = {
      {"short", "the print program lp is not installed", " the print program lp is not installed"},
      {"the longest that fits", std::string(58, 'x'), " " + std::string(58, 'x')},
      {"too long: cut after its last whole word", long_queue,
       " lp: Destination \"the_printer_in_the_staff_room_upstairs\""},
      {"one word too long: cut at the width", std::string(70, 'y'), " " + std::string(58, 'y')},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string row = PrinterReasonRow(c.reason);
    ASSERT_EQ(row.size(), 80u) << row;
    EXPECT_TRUE(row.ends_with("  Esc: stop printing ")) << row;
    // These 61 columns are the blank, the 58 of the reason and the two blanks before "Esc".
    std::string left = row.substr(0, 61);
    // On an all-blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole text goes
    // and the empty reason compares equal to "".
    left.erase(left.find_last_not_of(' ') + 1);
    EXPECT_EQ(left, c.shown);
  }
}

}  // namespace
}  // namespace klas
