// Takes the README's pictures from the real programs: each runs on a
// pseudo-terminal of 80 x 25 in a fresh folder holding the package's screen
// images, is driven to the screen wanted as a teacher would drive it, and the
// terminal's cells are read back and kept as a screen image file, which
// `klasimg png` then draws (scripts/screenshots.sh).
//
//   klas_screenshots PACKAGE_FOLDER OUTPUT_FOLDER
//
// Writes master-menu, entry-form, sheet and test-record into OUTPUT_FOLDER.
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "screens/image.h"
#include "tests/assign/sheet.h"
#include "tests/e2e/pty_session.h"
#include "tests/exam/test_record.h"

namespace {

namespace fs = std::filesystem;
using klas::Cursor;
using klas::TextBuffer;
using klas::e2e::PtySession;
using namespace std::chrono_literals;

// A class's sheet and test record, as a teacher keeps them.
const klas::testing::Sheet kSheet{"ANNA SMITH",
                                  "4B  MRS PARKER",
                                  {{"FRACTIONS", "A"},
                                   {"READING ALOUD", "B+"},
                                   {"MAPS OF EUROPE", "A-"},
                                   {"SPELLING TEST 3", "B"},
                                   {"THE WATER CYCLE", "A"},
                                   {"POEM BY HEART", "B+"},
                                   {"LONG DIVISION", "C+"},
                                   {"BOOK REPORT", "A-"}}};
const klas::testing::TestRecord kTestRecord{
    {"ANNA SMITH", "14/03/2024", "4TH", "SCIENCE 4B", "PLANTS AND LIGHT",
     "HOW LEAVES TURN TO THE SUN, WITH A SMALL EXPERIMENT", "X", "", "X", "", "92", "A", "B+", "A",
     "B", "A-", "B", "A", "WORKED WELL WITH HER GROUP"}};

// What the teacher types for `text` with Caps Lock on: small letters.
std::string Typed(const std::string& text) {
  std::string keys = text;
  for (char& c : keys) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return keys;
}

class Shot {
 public:
  Shot(const fs::path& package, const fs::path& output) : package_(package), output_(output) {}

  // Runs `program` in a fresh folder holding the screens and `records`,
  // drives it with `drive` (false: the screen never came) and keeps what the
  // terminal shows then as `name`.
  bool Take(const std::string& name, const std::string& program,
            const std::vector<std::pair<std::string, std::string>>& records,
            const std::function<bool(PtySession&)>& drive) const {
    std::string folder_name = (fs::temp_directory_path() / "klas-shot-XXXXXX").string();
    if (mkdtemp(folder_name.data()) == nullptr) {
      std::perror("mkdtemp");
      return false;
    }
    const fs::path folder = folder_name;
    for (const fs::directory_entry& entry : fs::directory_iterator(package_)) {
      if (entry.path().filename().string().find('.') != std::string::npos) {
        fs::copy_file(entry.path(), folder / entry.path().filename());
      }
    }
    for (const auto& [file, bytes] : records) {
      std::ofstream(folder / file, std::ios::binary) << bytes;
      // The teacher's own, as the programs make them.
      fs::permissions(folder / file, fs::perms::owner_read | fs::perms::owner_write);
    }
    bool taken = false;
    {
      klas::e2e::SessionOptions options;
      options.program = package_ / program;
      options.folder = folder;
      options.environment = {{"KLAS_SOUND", "off"}};
      PtySession session(options);
      if (session.started() && drive(session)) {
        // A screen arrives in pieces: let the rest of it come.
        session.WaitUntil([] { return false; }, 300ms);
        TextBuffer screen;
        for (int row = 1; row <= klas::kRows; ++row) {
          for (int column = 1; column <= klas::kColumns; ++column) {
            screen.Put(row, column, session.CellChar(row, column), session.CellAttr(row, column));
          }
        }
        const std::vector<std::uint8_t> image = klas::EncodeImage(screen);
        std::ofstream out(output_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
        taken = static_cast<bool>(out);
      }
    }
    fs::remove_all(folder);
    if (!taken) {
      std::fprintf(stderr, "%s: %s did not reach the screen wanted\n", name.c_str(),
                   program.c_str());
    }
    return taken;
  }

  // Waits until the terminal shows the package's image `name` as it is.
  bool Shows(PtySession& session, const std::string& name) const {
    std::ifstream file(package_ / name, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                          std::istreambuf_iterator<char>()};
    TextBuffer image;
    if (!klas::DecodeImage(bytes, image).ok()) {
      return false;
    }
    return session.WaitUntil([&] {
      for (int row = 1; row <= klas::kRows; ++row) {
        for (int column = 1; column <= klas::kColumns; ++column) {
          if (!session.LooksLike(row, column, image.Char(row, column), image.Attr(row, column))) {
            return false;
          }
        }
      }
      return true;
    });
  }

 private:
  fs::path package_;
  fs::path output_;
};

// Waits until `text` stands anywhere on the screen.
bool ShowsText(PtySession& session, const std::string& text) {
  return session.WaitUntil([&] {
    for (int row = 1; row <= klas::kRows; ++row) {
      if (session.RowText(row).find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  });
}

// From the main menu of a record program to the shown record of `name`,
// which shows `text` on `row`.
bool LookUp(const Shot& shot, PtySession& session, const std::string& menu, const std::string& name,
            int row, const std::string& text) {
  if (!shot.Shows(session, menu)) {
    return false;
  }
  session.SendKeys("2");
  if (!shot.Shows(session, "ASSMODIF.INS")) {
    return false;
  }
  session.SendKeys(" ");
  if (!session.WaitUntil([&] { return session.CursorPos() == Cursor{12, 29, true}; })) {
    return false;
  }
  session.SendKeys(Typed(name) + "\r");
  return session.WaitForText(row, text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE_FOLDER OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const Shot shot(argv[1], argv[2]);
  bool all = true;

  all &= shot.Take("master-menu", "KLASMENU", {}, [&](PtySession& session) {
    if (!shot.Shows(session, "ADVER.005")) {
      return false;
    }
    session.SendKeys(" ");
    return session.WaitForExit().has_value() && shot.Shows(session, "MASTER.MEN");
  });

  // The form as it is being filled: the sheet's first lessons typed, the
  // cursor on the next one.
  all &= shot.Take("entry-form", "KLASWORK", {}, [&](PtySession& session) {
    if (!shot.Shows(session, "SCHOOL.MEN")) {
      return false;
    }
    session.SendKeys("1");
    if (!session.WaitUntil([&] { return session.CursorPos() == Cursor{2, 17, true}; })) {
      return false;
    }
    const std::vector<std::string> values = kSheet.FormValues();
    const std::size_t typed = 2 + 2 * 6;
    for (std::size_t i = 0; i < typed; ++i) {
      session.SendKeys(Typed(values[i]) + "\r");
    }
    session.SendKeys(Typed(kSheet.lessons[6].first.substr(0, 8)));
    return ShowsText(session, kSheet.lessons[6].first.substr(0, 8));
  });

  all &= shot.Take("sheet", "KLASWORK", {{"ASSIGN.REC", kSheet.Bytes()}}, [&](PtySession& session) {
    return LookUp(shot, session, "SCHOOL.MEN", kSheet.name, 2, kSheet.klass);
  });

  all &= shot.Take("test-record", "KLASEXAM", {{"TESTS.REC", kTestRecord.Bytes()}},
                   [&](PtySession& session) {
                     return LookUp(shot, session, "TESTS.MEN", kSheet.name, 7, kSheet.name);
                   });
  return all ? 0 : 1;
}
