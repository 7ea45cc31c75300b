// Storing on a full disk: a small tmpfs holding the screen images, some
// records and a filler that takes every byte left. The store fails with the
// row-1 message and leaves the record file as it was; once there is room
// again, one key stores the record exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "tests/e2e/durability.h"

namespace klas::e2e {
namespace {

struct DiskCase {
  std::string label;
  const RecordKind* kind;
  // How many records the file holds; chosen so that a new one runs past
  // the file's last page into one the disk does not have.
  int records;
  bool change;  // a change of a shown record rather than a new one
};

void PrintTo(const DiskCase& test, std::ostream* out) {
  *out << test.label;
}

// Values for record `n` of a kind, every field typed.
std::vector<std::string> ValuesOf(const RecordKind& kind, const std::string& name, int n) {
  std::vector<std::string> values{name};
  for (std::size_t i = 1; i < kind.fields.size(); ++i) {
    std::string value = std::to_string(i) + "R" + std::to_string(n);
    value.resize(std::min(value.size(), kind.fields[i].width));
    values.push_back(value);
  }
  return values;
}

class FullDisk : public PackageFolder, public ::testing::WithParamInterface<DiskCase> {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    if (::geteuid() != 0) {
      GTEST_SKIP() << "a disk that can be filled is a small tmpfs, and mounting one needs root";
    }
    disk_ = folder_ / "disk";
    std::filesystem::create_directory(disk_);
    mounts_ = std::make_unique<Mounts>();
    const Status mounted = mounts_->Tmpfs(disk_, "size=64k,mode=0755");
    ASSERT_TRUE(mounted.ok()) << mounted.message();
  }
  void TearDown() override {
    mounts_.reset();  // before the folder, which holds the mount point, goes
    PackageFolder::TearDown();
  }

  // Writes a filler file until the disk takes no byte more.
  void Fill() {
    const int filler = ::open((disk_ / "FILLER").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'F');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (::write(filler, block.data(), size) > 0) {
      }
    }
    const int error = errno;
    ::close(filler);
    ASSERT_EQ(error, ENOSPC);
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(disk_.c_str(), &disk), 0);
    ASSERT_EQ(disk.f_bavail, 0u);
  }

  std::filesystem::path disk_;
  std::unique_ptr<Mounts> mounts_;
};

TEST_P(FullDisk, FailedStoreLeavesTheFileAsItWasAndOneKeyStoresOnceThereIsRoom) {
  const RecordKind& kind = *GetParam().kind;
  PutImages(disk_, kind.Images());
  std::string before;
  for (int n = 1; n <= GetParam().records; ++n) {
    before += kind.bytes(ValuesOf(kind, "STUDENT " + std::to_string(n), n));
  }
  {
    std::ofstream file(disk_ / kind.record_file, std::ios::binary);
    file << before;
    ASSERT_TRUE(file.good());
  }
  const std::filesystem::path records = disk_ / kind.record_file;

  PtySession session(OptionsFor(kind, disk_));
  ASSERT_TRUE(session.started());
  std::vector<std::string> values;
  std::string after;  // the file once the record is stored
  if (GetParam().change) {
    const std::vector<std::string> old_values = ValuesOf(kind, "STUDENT 2", 2);
    values = ValuesOf(kind, "STUDENT 2", 99);
    after = before;
    after.replace(kind.length, kind.length, kind.bytes(values));
    ASSERT_TRUE(OpenPrompt(session, kind));
    ASSERT_EQ(LookUp(session, kind, "STUDENT 2", {old_values}).outcome, Answer::kShown);
    session.SendKeys("c");
    ASSERT_TRUE(AtFormStart(session, kind));
    TypeForm(session, values, true);
  } else {
    values = ValuesOf(kind, "NEW STUDENT", 0);
    after = before + kind.bytes(values);
    ASSERT_TRUE(OpenNewForm(session, kind));
    TypeForm(session, values, false);
  }
  ASSERT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);
  const auto stored = [&] {
    return GetParam().change ? session.WaitUntil([&] { return ShowsValues(session, kind, values); })
                             : AtEmptyForm(session, kind);
  };
  Fill();
  // Every file of the disk as the store finds it: a failed store must leave
  // each of them so, with nothing added (no undo file, no piece of a record).
  const std::map<std::string, std::string> full = Snapshot(disk_);

  // A store fails where its batch is added to the history, before any
  // record is written.
  const std::string& failing = kind.history_file;
  session.SendKeys("s");
  ASSERT_TRUE(session.WaitUntil([&] {
    return ShowsFileFailureNow(session, failing) ||
           (GetParam().change && ShowsValues(session, kind, values));
  })) << ScreenText(session);
  if (!GetParam().change || !ShowsValues(session, kind, values)) {
    EXPECT_TRUE(MessageRowColoured(session));
    EXPECT_EQ(Difference(ReadBytes(records), before, kind), "") << "after the failed store";
    EXPECT_EQ(ChangedFiles(full, Snapshot(disk_)), "") << "on the disk after the failed store";

    session.SendKeys("\x1b");  // Esc gives up: back to the save menu
    EXPECT_TRUE(ShowsImage(session, kind.save_menu_image)) << ScreenText(session);

    session.SendKeys("s");
    EXPECT_TRUE(ShowsFileFailure(session, failing)) << ScreenText(session);
    EXPECT_EQ(Difference(ReadBytes(records), before, kind), "") << "after the second failed store";
    EXPECT_EQ(ChangedFiles(full, Snapshot(disk_)), "") << "on the disk after the failed store";

    std::filesystem::remove(disk_ / "FILLER");
    session.SendKeys(" ");  // any key but Esc tries again
  }
  EXPECT_TRUE(stored()) << ScreenText(session);
  EXPECT_EQ(Difference(ReadBytes(records), after, kind), "") << "once there was room";
  EXPECT_FALSE(std::filesystem::exists(disk_ / kind.undo_file));
  EXPECT_TRUE(std::filesystem::exists(disk_ / kind.history_file));

  session.SendKeys(GetParam().change ? "q" : "q\r");
  EXPECT_EQ(session.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, FullDisk,
                         ::testing::Values(DiskCase{"NewSheet", &SheetKind(), 3, false},
                                           DiskCase{"ChangedSheet", &SheetKind(), 3, true},
                                           DiskCase{"NewTestRecord", &TestKind(), 14, false},
                                           DiskCase{"ChangedTestRecord", &TestKind(), 14, true}),
                         [](const auto& test) { return test.param.label; });

}  // namespace
}  // namespace klas::e2e
