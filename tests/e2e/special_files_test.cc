// Something other than a regular file where a program expects one of its
// files: a FIFO (with nobody at the other end, or held open by another
// program with bytes waiting in it), a folder, a device. Opening or reading
// any of them the usual way can wait for ever, or make a store vanish into
// the device. The programs refuse them at once: the screen answers within a
// few seconds with the usual notice or row-1 message (or, in place of a
// program's first screen, the line saying it cannot start here), the program
// can be left as always, and the thing in the file's place is as it was, its
// waiting bytes unread and nothing written into it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <tuple>

#include "tests/e2e/durability.h"

namespace klas::e2e {
namespace {

namespace fs = std::filesystem;

// How long the screen may take to answer where a program could hang.
constexpr std::chrono::milliseconds kAnswerLimit = std::chrono::seconds(5);

const char kEsc[] = "\x1b";

// What stands in the file's place.
enum class Special { kFifo, kHeldFifo, kFolder, kDevice };

// What another program wrote into the FIFO it holds open.
constexpr std::string_view kWaiting = "bytes another program wrote\n";

// A file of a program that the test replaces.
struct Role {
  enum What {
    kFirstImage,         // the program's first screen: it does not start
    kLastIntroduction,   // the last screen of the introduction
    kInstructionsImage,  // the screen before the name prompt
    kPromptImage,        // the name prompt's screen
    kRecordFile,
    kUndoFile,
    kScratchFile
  };
  std::string label;
  std::string program;
  const RecordKind* kind;  // none for the master menu program
  What what;
  std::string file;
};

const Role kRoles[] = {
    {"SheetsMenuImage", "KLASWORK", &SheetKind(), Role::kFirstImage, "SCHOOL.MEN"},
    {"TestRecordsMenuImage", "KLASEXAM", &TestKind(), Role::kFirstImage, "TESTS.MEN"},
    {"IntroductionFirstImage", "KLASMENU", nullptr, Role::kFirstImage, "ADVER.001"},
    {"IntroductionLastImage", "KLASMENU", nullptr, Role::kLastIntroduction, "ADVER.005"},
    {"SheetsInstructionsImage", "KLASWORK", &SheetKind(), Role::kInstructionsImage, "ASSMODIF.INS"},
    {"TestRecordsPromptImage", "KLASEXAM", &TestKind(), Role::kPromptImage, "TESTS.PIC"},
    {"SheetsRecordFile", "KLASWORK", &SheetKind(), Role::kRecordFile, "ASSIGN.REC"},
    {"TestRecordsRecordFile", "KLASEXAM", &TestKind(), Role::kRecordFile, "TESTS.REC"},
    {"SheetsUndoFile", "KLASWORK", &SheetKind(), Role::kUndoFile, "ASSIGN.UND"},
    {"TestRecordsUndoFile", "KLASEXAM", &TestKind(), Role::kUndoFile, "TESTS.UND"},
    {"SheetsScratchFile", "KLASWORK", &SheetKind(), Role::kScratchFile, "TEMP1"},
    {"TestRecordsScratchFile", "KLASEXAM", &TestKind(), Role::kScratchFile, "TEMP2"},
};

std::string SpecialLabel(Special special) {
  switch (special) {
    case Special::kFifo:
      return "Fifo";
    case Special::kHeldFifo:
      return "FifoHeldOpen";
    case Special::kFolder:
      return "Folder";
    case Special::kDevice:
      return "Device";
  }
  return "";
}

void PrintTo(const Role& role, std::ostream* out) {
  *out << role.label;
}
void PrintTo(Special special, std::ostream* out) {
  *out << SpecialLabel(special);
}

// A student whose every typed field is filled.
std::vector<std::string> Student(const RecordKind& kind, const std::string& name) {
  std::vector<std::string> values{name};
  for (std::size_t i = 1; i < kind.fields.size(); ++i) {
    std::string value = std::to_string(i) + name.substr(0, 4);
    value.resize(std::min(value.size(), kind.fields[i].width));
    values.push_back(value);
  }
  return values;
}

class SpecialFiles : public PackageFolder,
                     public ::testing::WithParamInterface<std::tuple<Role, Special>> {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    const auto& [role, special] = GetParam();
    if (role.kind != nullptr && role.what != Role::kRecordFile) {
      records_ = role.kind->bytes(Student(*role.kind, "ANNA SMITH"));
      std::ofstream(folder_ / role.kind->record_file, std::ios::binary) << records_;
    }
    place_ = folder_ / role.file;
    fs::remove(place_);
    switch (special) {
      case Special::kFifo:
        ASSERT_EQ(::mkfifo(place_.c_str(), 0644), 0) << std::strerror(errno);
        break;
      case Special::kHeldFifo:
        ASSERT_EQ(::mkfifo(place_.c_str(), 0644), 0) << std::strerror(errno);
        held_ = ::open(place_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held_, 0) << std::strerror(errno);
        ASSERT_EQ(::write(held_, kWaiting.data(), kWaiting.size()),
                  static_cast<ssize_t>(kWaiting.size()));
        break;
      case Special::kFolder:
        fs::create_directory(place_);
        break;
      case Special::kDevice:
        // The null device under the file's name, which only root may make.
        if (::geteuid() != 0) {
          GTEST_SKIP() << "making a device takes root";
        }
        ASSERT_EQ(::mknod(place_.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0)
            << std::strerror(errno);
        break;
    }
  }
  void TearDown() override {
    if (held_ >= 0) {
      ::close(held_);
    }
    PackageFolder::TearDown();
  }

  // How the thing in the file's place differs from what the test put there;
  // empty when it is as it was.
  std::string PlaceChanged() {
    const fs::file_status status = fs::symlink_status(place_);
    switch (std::get<Special>(GetParam())) {
      case Special::kFifo:
        return fs::is_fifo(status) ? "" : "the FIFO is gone";
      case Special::kHeldFifo: {
        if (!fs::is_fifo(status)) {
          return "the FIFO is gone";
        }
        std::string held(kWaiting.size() + 64, '\0');
        const ssize_t got = ::read(held_, held.data(), held.size());
        held.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return held == kWaiting ? "" : "the FIFO holds \"" + held + "\" instead of its bytes";
      }
      case Special::kFolder:
        return fs::is_directory(status) && fs::is_empty(place_) ? "" : "the folder changed";
      case Special::kDevice:
        return fs::is_character_file(status) ? "" : "the device is gone";
    }
    return "";
  }

  fs::path place_;
  int held_ = -1;
  std::string records_;  // the record file's bytes, where it is a file
};

// The notice of an image that could not be loaded, on row 25 of a blank
// screen.
bool ShowsImageNotice(const PtySession& session, const std::string& image) {
  return session.RowText(25).starts_with("The screen image " + image + " could not be loaded: ");
}

// Why `special` cannot be used, in the words of the screen.
std::string Why(Special special) {
  return special == Special::kFolder ? "it is a folder, not a file" : "not a regular file";
}

// The row-1 message of a record file that could not be opened because
// `special` stands in its place.
bool ShowsRefusal(const PtySession& session, const RecordKind& kind, Special special) {
  return ShowsFileFailureNow(session, kind.record_file) &&
         session.RowText(1).starts_with(" " + kind.record_file + ": " + Why(special) + ".");
}

// The row-25 notice of an undo file that was left alone because `special`
// stands in its place.
bool ShowsUndoPassedOver(const PtySession& session, const RecordKind& kind, Special special) {
  return session.RowText(25).starts_with(" " + kind.undo_file +
                                         " left alone, not put back: " + Why(special) + ".");
}

// With the row-1 message up: a key other than Esc tries again and gets the
// message again; Esc gives up.
void TryAgainThenGiveUp(PtySession& session, const RecordKind& kind, Special special) {
  const int bells = session.Bells();
  session.SendKeys(" ");
  EXPECT_TRUE(session.WaitUntil(
      [&] { return session.Bells() >= bells + 2 && ShowsRefusal(session, kind, special); },
      kAnswerLimit))
      << "no second refusal:\n"
      << ScreenText(session);
  session.SendKeys(kEsc);
}

TEST_P(SpecialFiles, RefusedAtOnceWithTheUsualNoticeAndTheProgramLeftAsAlways) {
  const Role& role = std::get<Role>(GetParam());
  const Special special = std::get<Special>(GetParam());
  PtySession session(Options(role.program));
  ASSERT_TRUE(session.started());

  // Waits for the notice of the replaced image on an otherwise blank screen.
  const auto notice = [&] {
    const bool shown =
        session.WaitUntil([&] { return ShowsImageNotice(session, role.file); }, kAnswerLimit);
    EXPECT_TRUE(shown) << ScreenText(session);
    EXPECT_EQ(session.CellAttr(25, 1), 0x4F);  // bright white on red
    return shown;
  };
  switch (role.what) {
    case Role::kFirstImage: {
      // Without its first screen a program does not start: one line says so.
      EXPECT_EQ(session.WaitForExit(kAnswerLimit), 1) << ScreenText(session);
      const std::string said = ScreenText(session);
      EXPECT_NE(said.find(role.program + " cannot start here: its screen " + role.file),
                std::string::npos)
          << said;
      EXPECT_TRUE(session.PenIsDefault());
      break;
    }

    case Role::kLastIntroduction:
      ASSERT_TRUE(notice());
      session.SendKeys(" ");  // the introduction's last screen: any key
      EXPECT_EQ(session.WaitForExit(), 0);
      EXPECT_EQ(Mismatches(session, Image("MASTER.MEN")), "");
      break;

    case Role::kInstructionsImage:
      ASSERT_TRUE(ShowsImage(session, role.kind->menu_image)) << ScreenText(session);
      session.SendKeys("2");
      ASSERT_TRUE(notice());
      session.SendKeys(" ");  // any key goes on, as from the instructions
      EXPECT_TRUE(AtPrompt(session));
      session.SendKeys("q\r");
      EXPECT_EQ(session.WaitForExit(), 0);
      break;

    case Role::kPromptImage:
      ASSERT_TRUE(ShowsImage(session, role.kind->menu_image)) << ScreenText(session);
      session.SendKeys("2");
      ASSERT_TRUE(ShowsImage(session, role.kind->instructions_image)) << ScreenText(session);
      session.SendKeys(" ");
      ASSERT_TRUE(notice());
      EXPECT_TRUE(AtPrompt(session));
      session.SendKeys("q\r");
      EXPECT_EQ(session.WaitForExit(), 0);
      break;

    case Role::kUndoFile: {
      // Something else under the undo file's name is none of a change's: it
      // is left alone, the teacher is told so once, and the lookup goes on.
      const RecordKind& kind = *role.kind;
      ASSERT_TRUE(OpenPrompt(session, kind));
      session.SendKeys(Keys("ANNA SMITH") + "\r");
      ASSERT_TRUE(session.WaitUntil([&] { return ShowsUndoPassedOver(session, kind, special); },
                                    kAnswerLimit))
          << ScreenText(session);
      session.SendKeys(" ");
      const std::vector<std::string> student = Student(kind, "ANNA SMITH");
      EXPECT_TRUE(
          session.WaitUntil([&] { return ShowsValues(session, kind, student); }, kAnswerLimit))
          << ScreenText(session);
      session.SendKeys("n");
      ASSERT_TRUE(AtPrompt(session));
      session.SendKeys(Keys("ANNA SMITH") + "\r");
      EXPECT_TRUE(
          session.WaitUntil([&] { return ShowsValues(session, kind, student); }, kAnswerLimit))
          << "told a second time:\n"
          << ScreenText(session);
      session.SendKeys("q");
      EXPECT_EQ(session.WaitForExit(), 0);
      break;
    }

    case Role::kRecordFile: {
      const RecordKind& kind = *role.kind;
      // A lookup: the message, again after a key, and Esc back to the prompt.
      ASSERT_TRUE(OpenPrompt(session, kind));
      session.SendKeys(Keys("ANNA SMITH") + "\r");
      ASSERT_TRUE(
          session.WaitUntil([&] { return ShowsRefusal(session, kind, special); }, kAnswerLimit))
          << ScreenText(session);
      EXPECT_TRUE(MessageRowColoured(session));
      TryAgainThenGiveUp(session, kind, special);
      ASSERT_TRUE(AtPrompt(session));

      // A new record: the same, and Esc back to the save menu.
      session.SendKeys("m\r");
      ASSERT_TRUE(OpenNewForm(session, kind));
      TypeForm(session, Student(kind, "NEW STUDENT"), false);
      ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
      session.SendKeys("s");
      ASSERT_TRUE(
          session.WaitUntil([&] { return ShowsRefusal(session, kind, special); }, kAnswerLimit))
          << ScreenText(session);
      TryAgainThenGiveUp(session, kind, special);
      EXPECT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
      session.SendKeys("q");
      EXPECT_EQ(session.WaitForExit(), 0);
      break;
    }

    case Role::kScratchFile: {
      // The scratch file is only a note of the name: the lookup goes on.
      const RecordKind& kind = *role.kind;
      const std::vector<std::string> student = Student(kind, "ANNA SMITH");
      ASSERT_TRUE(OpenPrompt(session, kind));
      session.SendKeys(Keys("ANNA SMITH") + "\r");
      EXPECT_TRUE(
          session.WaitUntil([&] { return ShowsValues(session, kind, student); }, kAnswerLimit))
          << ScreenText(session);
      session.SendKeys("q");
      EXPECT_EQ(session.WaitForExit(), 0);
      break;
    }
  }

  EXPECT_EQ(PlaceChanged(), "");
  if (role.kind != nullptr && role.what != Role::kRecordFile) {
    EXPECT_EQ(Difference(ReadBytes(folder_ / role.kind->record_file), records_, *role.kind), "");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFileOfEveryProgram, SpecialFiles,
                         ::testing::Combine(::testing::ValuesIn(kRoles),
                                            ::testing::Values(Special::kFifo, Special::kHeldFifo,
                                                              Special::kFolder, Special::kDevice)),
                         [](const auto& test) {
                           return std::get<Role>(test.param).label + "_" +
                                  SpecialLabel(std::get<Special>(test.param));
                         });

}  // namespace
}  // namespace klas::e2e
