// Two writers of one record who do not know of each other, with the real
// programs on real files: two teachers changing the same record in two
// windows, an import while a record is in change mode, the record file
// renamed over meanwhile. Every change ends in the file, or refused with a
// message its teacher saw.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/e2e/durability.h"
#include "tests/e2e/tool_run.h"

namespace klas::e2e {
namespace {

const char kEsc[] = "\x1b";

// Whether the teacher is asked of ANNA SMITH's record 1, changed elsewhere
// too: row 1 names her, and row 25 offers the question's two keys alone.
bool Asked(const PtySession& session) {
  return session.RowText(1).starts_with(
             " ANNA SMITH (record 1) was changed elsewhere since it was shown.") &&
         session.RowText(25).starts_with(" M store mine  T keep theirs") &&
         session.RowText(25).find(" S ") == std::string::npos;
}

class TwoWriters : public PackageFolder {
 protected:
  // A record file of `kind` holding the student's record at record 1 and
  // another student's at record 2.
  void Store(const RecordKind& kind) {
    std::ofstream(folder_ / kind.record_file, std::ios::binary)
        << kind.bytes({kName, "4B"}) << kind.bytes({"OTHER PUPIL", "5C"});
  }
  // Looks the student up and presses C.
  bool StartChange(PtySession& session, const RecordKind& kind) {
    if (!OpenPrompt(session, kind)) {
      return false;
    }
    session.SendKeys(Keys(kName) + "\r");
    if (!session.WaitUntil([&] { return ShowsValues(session, kind, {kName, "4B"}); })) {
      return false;
    }
    session.SendKeys("c");
    return AtFormStart(session, kind);
  }
  // Types `values` over the fields after the name (an empty one keeps the
  // field's value) and stores with the save menu's S.
  bool StoreChange(PtySession& session, const RecordKind& kind,
                   const std::vector<std::string>& values) {
    std::vector<std::string> typed{kName};
    typed.insert(typed.end(), values.begin(), values.end());
    TypeForm(session, typed, true);
    if (!ShowsImage(session, kind.save_menu_image)) {
      return false;
    }
    session.SendKeys("s");
    return true;
  }
  // Both windows show the student's record in change mode; the early one
  // then stores "BOBA" in the field after the name and is shown it.
  ::testing::AssertionResult EarlyStoresFirst(PtySession& early, PtySession& late,
                                              const RecordKind& kind) {
    for (PtySession* window : {&early, &late}) {
      if (!window->started() || !StartChange(*window, kind)) {
        return ::testing::AssertionFailure() << "no change mode:\n" << ScreenText(*window);
      }
    }
    if (!StoreChange(early, kind, {"BOBA"}) || !early.WaitUntil([&] {
          return ShowsValues(early, kind, {kName, "BOBA"});
        })) {
      return ::testing::AssertionFailure() << "the first change not shown:\n" << ScreenText(early);
    }
    return ::testing::AssertionSuccess();
  }
  std::string Record(const RecordKind& kind, int number) {
    return Contents(kind.record_file)
        .substr(kind.length * static_cast<std::size_t>(number - 1), kind.length);
  }

  static constexpr char kName[] = "ANNA SMITH";
};

enum class Answer { kStoreMine, kKeepTheOther };

class TwoTeachers
    : public TwoWriters,
      public ::testing::WithParamInterface<std::tuple<const RecordKind*, int, Answer>> {};

// Both find the same record, press C and change the same field. The one who
// stores first is shown their change; the other is asked on storing, on a
// screen of its own where no key but two does anything, and chooses: M
// stores their value, T keeps the first teacher's and shows it.
TEST_P(TwoTeachers, TheSecondToStoreIsToldAndTheFileHoldsWhatTheyChose) {
  const RecordKind& kind = *std::get<0>(GetParam());
  const int first = std::get<1>(GetParam());
  const Answer answer = std::get<2>(GetParam());
  Store(kind);
  const std::string other_pupil = Record(kind, 2);
  PtySession window_a(Options(kind.program));
  PtySession window_b(Options(kind.program));
  PtySession& early = first == 0 ? window_a : window_b;
  PtySession& late = first == 0 ? window_b : window_a;
  ASSERT_TRUE(EarlyStoresFirst(early, late, kind));
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "BOBA"}));

  const int bells = late.Bells();
  ASSERT_TRUE(StoreChange(late, kind, {"BOBB"})) << ScreenText(late);
  ASSERT_TRUE(late.WaitUntil([&] { return Asked(late); })) << ScreenText(late);
  EXPECT_GE(late.Bells(), bells + 2);
  EXPECT_TRUE(MessageRowColoured(late));
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "BOBA"})) << "stored before the teacher chose";
  const std::string asked = ScreenText(late);
  EXPECT_NE(asked.find("Theirs: BOBA"), std::string::npos) << asked;
  EXPECT_NE(asked.find("Yours:  BOBB"), std::string::npos) << asked;

  // The save menu's keys, and others, beep and change nothing.
  const int asked_bells = late.Bells();
  late.SendKeys(std::string("srkq\r") + kEsc);
  ASSERT_TRUE(late.WaitUntil([&] { return late.Bells() >= asked_bells + 6; }))
      << late.Bells() - asked_bells;
  EXPECT_EQ(ScreenText(late), asked);
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "BOBA"}));

  const std::string chosen = answer == Answer::kStoreMine ? "BOBB" : "BOBA";
  late.SendKeys(answer == Answer::kStoreMine ? "m" : "t");
  EXPECT_TRUE(late.WaitUntil([&] {
    return ShowsValues(late, kind, {kName, chosen}) && !Asked(late);
  })) << ScreenText(late);
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, chosen}));
  EXPECT_EQ(Record(kind, 2), other_pupil);
  EXPECT_FALSE(fs::exists(folder_ / kind.undo_file));

  // Each window changes again what it shows now: the late one is shown the
  // file's record and stores over it unasked; the early one still shows
  // BOBA, so it is told unless BOBA is what the file holds.
  late.SendKeys("c");
  ASSERT_TRUE(AtFormStart(late, kind));
  ASSERT_TRUE(StoreChange(late, kind, {"BOBC"})) << ScreenText(late);
  ASSERT_TRUE(late.WaitUntil([&] {
    return ShowsValues(late, kind, {kName, "BOBC"});
  })) << ScreenText(late);
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "BOBC"}));
  early.SendKeys("c");
  ASSERT_TRUE(AtFormStart(early, kind));
  ASSERT_TRUE(StoreChange(early, kind, {"BOBD"})) << ScreenText(early);
  ASSERT_TRUE(early.WaitUntil([&] { return Asked(early); })) << ScreenText(early);
  early.SendKeys("T");
  EXPECT_TRUE(early.WaitUntil([&] {
    return ShowsValues(early, kind, {kName, "BOBC"});
  })) << ScreenText(early);
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "BOBC"}));

  for (PtySession* window : {&window_a, &window_b}) {
    window->SendKeys("q");
    EXPECT_EQ(window->WaitForExit(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, TwoTeachers,
    ::testing::Combine(::testing::Values(&SheetKind(), &TestKind()), ::testing::Values(0, 1),
                       ::testing::Values(Answer::kStoreMine, Answer::kKeepTheOther)),
    [](const ::testing::TestParamInfo<TwoTeachers::ParamType>& param_info) {
      return std::get<0>(param_info.param)->label +
             (std::get<1>(param_info.param) == 0 ? "_FirstWindowFirst" : "_SecondWindowFirst") +
             (std::get<2>(param_info.param) == Answer::kStoreMine ? "_StoreMine" : "_KeepTheOther");
    });

class DifferentFields : public TwoWriters,
                        public ::testing::WithParamInterface<std::tuple<const RecordKind*, int>> {};

// Both find the same record and press C; one changes the second field, the
// other the third. Whoever stores second is not asked: the file holds both
// changes, and row 25 tells them of the one kept from the other.
TEST_P(DifferentFields, BothChangesAreKeptUnasked) {
  const RecordKind& kind = *std::get<0>(GetParam());
  const int first = std::get<1>(GetParam());
  Store(kind);
  PtySession window_a(Options(kind.program));
  PtySession window_b(Options(kind.program));
  PtySession& early = first == 0 ? window_a : window_b;
  PtySession& late = first == 0 ? window_b : window_a;
  ASSERT_TRUE(EarlyStoresFirst(early, late, kind));
  EXPECT_EQ(early.RowText(25).find("Kept the other"), std::string::npos);

  ASSERT_TRUE(StoreChange(late, kind, {"", "7"})) << ScreenText(late);
  const std::string note =
      " Kept the other change to ANNA SMITH's " + kind.description().layout.name(2) + ".";
  EXPECT_TRUE(late.WaitUntil([&] {
    return ShowsValues(late, kind, {kName, "BOBA", "7"}) && late.RowText(25).starts_with(note);
  })) << ScreenText(late);
  EXPECT_FALSE(Asked(late));
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "BOBA", "7"}));
  for (PtySession* window : {&window_a, &window_b}) {
    window->SendKeys("q");
    EXPECT_EQ(window->WaitForExit(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, DifferentFields,
    ::testing::Combine(::testing::Values(&SheetKind(), &TestKind()), ::testing::Values(0, 1)),
    [](const ::testing::TestParamInfo<DifferentFields::ParamType>& param_info) {
      return std::get<0>(param_info.param)->label +
             (std::get<1>(param_info.param) == 0 ? "_FirstWindowFirst" : "_SecondWindowFirst");
    });

class ImportDuringChangeMode : public TwoWriters, public ::testing::WithParamInterface<bool> {};

// klasdata import --replace of a corrected row while KLASWORK has that
// record in change mode: the change does not undo the import unseen. A
// change of another field is stored beside the import's; one of the same
// field is asked, and T keeps the import's.
TEST_P(ImportDuringChangeMode, IsSeenBeforeAnythingIsStoredOverIt) {
  const bool same_field = GetParam();
  const RecordKind& kind = SheetKind();
  Store(kind);
  const fs::path scratch = folder_ / "scratch";
  fs::create_directory(scratch);
  PtySession session(Options(kind.program));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(StartChange(session, kind)) << ScreenText(session);

  const ToolRun exported = RunKlasdata(folder_, scratch, {"export", "ASSIGN.REC", "-o", "out.csv"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string csv = Slurp(folder_ / "out.csv");
  const std::size_t at = csv.find(",4B,");
  ASSERT_NE(at, std::string::npos) << csv;
  csv.replace(at, 4, ",IMPORTED,");
  std::ofstream(folder_ / "in.csv", std::ios::binary) << csv;
  const ToolRun imported =
      RunKlasdata(folder_, scratch, {"import", "--replace", "in.csv", "ASSIGN.REC"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  ASSERT_EQ(Record(kind, 1), kind.bytes({kName, "IMPORTED"}));

  if (!same_field) {
    ASSERT_TRUE(StoreChange(session, kind, {"", "TYPED"})) << ScreenText(session);
    EXPECT_TRUE(session.WaitUntil([&] {
      return ShowsValues(session, kind, {kName, "IMPORTED", "TYPED"}) &&
             session.RowText(25).starts_with(" Kept the other change to ANNA SMITH's Class.");
    })) << ScreenText(session);
    EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "IMPORTED", "TYPED"}));
    session.SendKeys("q");
    EXPECT_EQ(session.WaitForExit(), 0);
    return;
  }
  ASSERT_TRUE(StoreChange(session, kind, {"TYPED"})) << ScreenText(session);
  ASSERT_TRUE(session.WaitUntil([&] { return Asked(session); })) << ScreenText(session);
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "IMPORTED"}));

  // The question holds no lock: another import stores meanwhile, and the
  // answer is stored over the record as that import left it.
  std::ofstream(folder_ / "later.csv", std::ios::binary)
      << "Record,Name of lesson 1\r\n1,LATER\r\n";
  const ToolRun later =
      RunKlasdata(folder_, scratch, {"import", "--replace", "later.csv", "ASSIGN.REC"});
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "IMPORTED", "LATER"}));
  session.SendKeys("t");
  EXPECT_TRUE(session.WaitUntil([&] {
    return ShowsValues(session, kind, {kName, "IMPORTED", "LATER"}) &&
           session.RowText(25).starts_with(
               " Kept the other change to ANNA SMITH's Name of lesson 1.");
  })) << ScreenText(session);
  EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "IMPORTED", "LATER"}));
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, ImportDuringChangeMode, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "TheSameField" : "AnotherField";
                         });

// The record file renamed over during change mode (a backup put back, a
// sync tool): the change goes into the file the folder names, or, where that
// file holds another record there, the teacher is told.
TEST_F(TwoWriters, ARecordFileRenamedOverDuringChangeModeGetsTheChangeOrTheTeacherIsTold) {
  const RecordKind& kind = SheetKind();
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same record in the new file" : "another record in the new file");
    Store(kind);
    PtySession session(Options(kind.program));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(StartChange(session, kind)) << ScreenText(session);
    std::ofstream(folder_ / "ASSIGN.NEW", std::ios::binary)
        << kind.bytes({kName, same ? "4B" : "RESTORED"}) << kind.bytes({"OTHER PUPIL", "5C"});
    fs::rename(folder_ / "ASSIGN.NEW", folder_ / kind.record_file);
    ASSERT_TRUE(StoreChange(session, kind, {"TYPED"})) << ScreenText(session);
    if (same) {
      EXPECT_TRUE(session.WaitUntil([&] {
        return ShowsValues(session, kind, {kName, "TYPED"});
      })) << ScreenText(session);
    } else {
      ASSERT_TRUE(session.WaitUntil([&] { return Asked(session); })) << ScreenText(session);
      session.SendKeys("m");
      EXPECT_TRUE(session.WaitUntil([&] {
        return ShowsValues(session, kind, {kName, "TYPED"});
      })) << ScreenText(session);
    }
    EXPECT_EQ(Record(kind, 1), kind.bytes({kName, "TYPED"})) << "the folder's file lacks it";
    session.SendKeys("q");
    EXPECT_EQ(session.WaitForExit(), 0);
  }
}

}  // namespace
}  // namespace klas::e2e
