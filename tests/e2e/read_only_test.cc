// A record program where it may only read: a folder where nothing can be
// written (a read-only medium), or a read-only record file in a folder that
// can be written. Finding, showing, browsing and printing work; storing a new
// record and a change give the row-1 message, Esc goes back to the save menu
// and nothing changes on disk. Once the teacher makes it writable, the next
// key stores the change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "tests/e2e/durability.h"
#include "tests/e2e/printers.h"

namespace klas::e2e {
namespace {

namespace fs = std::filesystem;

const char kRight[] = "\x1b[C";
const char kLeft[] = "\x1b[D";
const char kEsc[] = "\x1b";

struct ReadOnlyCase {
  std::string label;
  const RecordKind* kind;
  bool whole_folder;  // else only the record file is read-only
};

void PrintTo(const ReadOnlyCase& test, std::ostream* out) {
  *out << test.label;
}

// Permissions taken away for a test and given back when it ends, on every
// path, so that the folder can be removed.
class Permissions {
 public:
  Permissions() = default;
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;
  ~Permissions() {
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      std::error_code ignored;
      fs::permissions(saved->first, saved->second, ignored);
    }
  }
  void Set(const fs::path& path, fs::perms perms) {
    saved_.emplace_back(path, fs::status(path).permissions());
    fs::permissions(path, perms);
  }

 private:
  std::vector<std::pair<fs::path, fs::perms>> saved_;
};

class ReadOnly : public PackageFolder, public ::testing::WithParamInterface<ReadOnlyCase> {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    const RecordKind& kind = *GetParam().kind;
    work_ = folder_ / "work";
    fs::create_directory(work_);
    const bool root = ::geteuid() == 0;
    // The superuser writes whatever the permissions say, so for it the
    // folder or the file is a read-only mount.
    if (root && GetParam().whole_folder) {
      const Status mounted = mounts_->Tmpfs(work_, "size=1m,mode=0755");
      ASSERT_TRUE(mounted.ok()) << mounted.message();
    }
    PutImages(work_, kind.Images());
    students_ = {Values(kind, "OTHER", "1"), Values(kind, "ANNA", "FIRST"),
                 Values(kind, "SOMEONE", "2"), Values(kind, "ANNA", "SECOND")};
    for (const auto& values : students_) {
      records_ += kind.bytes(values);
    }
    std::ofstream(work_ / kind.record_file, std::ios::binary) << records_;
    const fs::path file = work_ / kind.record_file;
    if (root) {
      const Status read_only = GetParam().whole_folder ? mounts_->RemountReadOnly(work_)
                                                       : mounts_->BindReadOnly(file, file);
      ASSERT_TRUE(read_only.ok()) << read_only.message();
    } else {
      permissions_->Set(file,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      if (GetParam().whole_folder) {
        permissions_->Set(work_, fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
      }
    }
  }
  void TearDown() override {
    mounts_.reset();
    permissions_.reset();
    PackageFolder::TearDown();
  }

  // What the teacher does to let the programs store again: the medium or
  // the file may be written from now on.
  void MakeWritable() {
    if (::geteuid() != 0) {
      permissions_ = std::make_unique<Permissions>();  // the old permissions back
      return;
    }
    const Status writable =
        GetParam().whole_folder
            ? mounts_->RemountWritable(work_, false)
            : mounts_->RemountWritable(work_ / GetParam().kind->record_file, true);
    ASSERT_TRUE(writable.ok()) << writable.message();
  }

  // A record whose second field says which one it is.
  static std::vector<std::string> Values(const RecordKind& kind, const std::string& name,
                                         const std::string& which) {
    std::vector<std::string> values{name};
    for (std::size_t i = 1; i < kind.fields.size(); ++i) {
      std::string value = i == 1 ? which : std::to_string(i) + which.substr(0, 2);
      value.resize(std::min(value.size(), kind.fields[i].width));
      values.push_back(value);
    }
    return values;
  }

  fs::path work_;
  std::vector<std::vector<std::string>> students_;
  std::string records_;
  std::unique_ptr<Mounts> mounts_ = std::make_unique<Mounts>();
  std::unique_ptr<Permissions> permissions_ = std::make_unique<Permissions>();
};

// At the save menu: "S" gets the row-1 message, any other key tries again
// and gets it again, and Esc gives up back to the save menu.
void ExpectRefusedThenGiveUp(PtySession& session, const RecordKind& kind) {
  const int bells = session.Bells();
  session.SendKeys("s");
  EXPECT_TRUE(session.WaitUntil([&] {
    return session.Bells() == bells + 2 && ShowsFileFailureNow(session, kind.record_file);
  })) << ScreenText(session);
  EXPECT_TRUE(MessageRowColoured(session));
  session.SendKeys(" ");
  EXPECT_TRUE(session.WaitUntil([&] {
    return session.Bells() == bells + 4 && ShowsFileFailureNow(session, kind.record_file);
  })) << "no second refusal after a key other than Esc:\n"
      << ScreenText(session);
  session.SendKeys(kEsc);
  EXPECT_TRUE(PackageFolder::ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
  EXPECT_EQ(session.Bells(), bells + 4);
}

TEST_P(ReadOnly, LooksUpBrowsesAndPrintsAndRefusesToStore) {
  const RecordKind& kind = *GetParam().kind;
  const std::map<std::string, std::string> before = Snapshot(work_);
  const std::vector<std::string>& first = students_[1];
  const std::vector<std::string>& second = students_[3];
  StandInLp lp(folder_ / "bin", 0);
  SessionOptions options = OptionsFor(kind, work_);
  options.environment.push_back({"PATH", lp.Path()});
  PtySession session(options);
  ASSERT_TRUE(session.started());

  ASSERT_TRUE(OpenPrompt(session, kind));
  const Answer found = LookUp(session, kind, "ANNA", students_);
  ASSERT_EQ(found.outcome, Answer::kShown) << found.screen;
  EXPECT_EQ(found.which, 1u);
  session.SendKeys(kRight);
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsValues(session, kind, second); }))
      << ScreenText(session);
  const int bells = session.Bells();
  session.SendKeys(kRight);  // no further record of ANNA
  EXPECT_TRUE(session.WaitUntil([&] { return session.Bells() == bells + 2; }));
  session.SendKeys(kLeft);
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsValues(session, kind, first); }))
      << ScreenText(session);
  session.SendKeys("p");
  const std::string page = PrintedPage(kind, kind.bytes(first));
  EXPECT_TRUE(session.WaitUntil([&] { return lp.Job(1) == page; })) << lp.Job(1).value_or("");
  EXPECT_EQ(session.RowText(1), std::string(80, ' '));

  // A new record: the message, and Esc gives up back to the save menu.
  session.SendKeys("m");
  ASSERT_TRUE(OpenNewForm(session, kind));
  TypeForm(session, Values(kind, "NEW STUDENT", "NEW"), false);
  ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
  ExpectRefusedThenGiveUp(session, kind);

  // A change of the shown record: the same.
  session.SendKeys("m");
  ASSERT_TRUE(OpenPrompt(session, kind));
  ASSERT_EQ(LookUp(session, kind, "ANNA", students_).outcome, Answer::kShown);
  session.SendKeys("c");
  ASSERT_TRUE(AtFormStart(session, kind));
  TypeForm(session, Values(kind, "ANNA", "CHANGED"), true);
  ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
  ExpectRefusedThenGiveUp(session, kind);

  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(lp.Calls(), 1);
  EXPECT_EQ(Difference(ReadBytes(work_ / kind.record_file), records_, kind), "");
  // Nothing else changed either; where the folder can be written, the lookup
  // leaves its note of the name in the scratch file.
  std::map<std::string, std::string> after = Snapshot(work_);
  if (!GetParam().whole_folder) {
    after.erase(kind.scratch_file);
  }
  EXPECT_EQ(ChangedFiles(before, after), "");
}

// A change refused while the file could only be read is stored by the next
// key once it may be written, in its own place and once.
TEST_P(ReadOnly, RefusedChangeIsStoredByTheNextKeyOnceTheFileMayBeWritten) {
  const RecordKind& kind = *GetParam().kind;
  const std::map<std::string, std::string> before = Snapshot(work_);
  const std::vector<std::string> changed = Values(kind, "ANNA", "CHANGED");
  PtySession session(OptionsFor(kind, work_));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(OpenPrompt(session, kind));
  ASSERT_EQ(LookUp(session, kind, "ANNA", students_).outcome, Answer::kShown);
  session.SendKeys("c");
  ASSERT_TRUE(AtFormStart(session, kind));
  TypeForm(session, changed, true);
  ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
  session.SendKeys("s");
  ASSERT_TRUE(ShowsFileFailure(session, kind.record_file)) << ScreenText(session);
  EXPECT_EQ(Difference(ReadBytes(work_ / kind.record_file), records_, kind), "");

  MakeWritable();
  session.SendKeys(" ");
  EXPECT_TRUE(session.WaitUntil([&] { return ShowsValues(session, kind, changed); }))
      << ScreenText(session);
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);

  std::string expected = records_;
  expected.replace(kind.length, kind.length, kind.bytes(changed));
  EXPECT_EQ(Difference(ReadBytes(work_ / kind.record_file), expected, kind), "");
  std::map<std::string, std::string> after = Snapshot(work_);
  if (!GetParam().whole_folder) {
    after.erase(kind.scratch_file);
  }
  // The change, and the history that keeps it.
  EXPECT_EQ(ChangedFiles(before, after),
            "added " + kind.history_file + ", changed " + kind.record_file);
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, ReadOnly,
    ::testing::Values(ReadOnlyCase{"SheetsOnAReadOnlyMedium", &SheetKind(), true},
                      ReadOnlyCase{"SheetsInAReadOnlyFile", &SheetKind(), false},
                      ReadOnlyCase{"TestRecordsOnAReadOnlyMedium", &TestKind(), true},
                      ReadOnlyCase{"TestRecordsInAReadOnlyFile", &TestKind(), false}),
    [](const auto& test) { return test.param.label; });

}  // namespace
}  // namespace klas::e2e
