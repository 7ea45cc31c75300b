// A folder of the package shared by two teachers of one group, as the
// README sets one up: the teacher's, of the staff group, set-group-ID and
// 2770. The tests that run the real programs and tools there as the two real
// users start from it; without root they skip, since only root makes the
// users.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/durability.h"
#include "tests/support/real_users.h"

namespace klas::e2e {

class SharedPackageFolder : public PackageFolder {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "real users are made only when the tests run as root";
    }
    const Status made = testing::MakeRealUsers();
    ASSERT_TRUE(made.ok()) << made.message();
    PackageFolder::SetUp();
    teacher_ = testing::RealUserNamed(testing::kTeacher);
    colleague_ = testing::RealUserNamed(testing::kColleague);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    shared_ = folder_ / "shared";
    PutImages(shared_);
    ASSERT_EQ(::chown(shared_.c_str(), teacher_.uid, testing::StaffGroup()), 0);
    ASSERT_EQ(::chmod(shared_.c_str(), 02770), 0);
  }

  // `kind`'s program in the shared folder, run as `user`, without sound.
  SessionOptions As(const RecordKind& kind, const testing::RealUser& user) const {
    SessionOptions options = OptionsFor(kind, shared_);
    options.environment = {{"KLAS_SOUND", "off"}};
    options.user = SessionOptions::User{user.uid, user.gid, user.groups};
    return options;
  }

  testing::RealUser teacher_, colleague_;
  std::filesystem::path shared_;
};

}  // namespace klas::e2e
