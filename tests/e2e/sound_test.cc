// The programs' sounds through the sound device, without a speaker: the
// session's default device is ALSA's file plugin (set up in the HOME the
// program is given), and the samples it leaves are listened to. Where the
// device is not to be used, or fails, the beeps are the terminal's bell.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/package_folder.h"
#include "tests/support/heard_tones.h"

namespace klas::e2e {
namespace {

using testing::HeardTone;
using testing::ReadSamples;
using testing::TonesIn;

constexpr unsigned kRate = 44100;

struct Expected {
  double hertz;
  double milliseconds;
};

// The introduction: a beep after each of the first four screens, then the
// closing tone of 2500 Hz for 2 ticks.
const std::vector<Expected> kIntroduction = {
    {800, 250}, {800, 250}, {800, 250}, {800, 250}, {2500, 110}};

class Sound : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    home_ = folder_ / "home";
    fs::create_directory(home_);
  }

  // The session's default device writes what it plays to `target`: a file,
  // or "|command".
  void DefaultDeviceWritesTo(const std::string& target) const {
    std::ofstream(home_ / ".asoundrc") << "pcm.!default {\n"
                                          "  type plug\n"
                                          "  slave {\n"
                                          "    pcm { type file; slave.pcm \"null\"; file \""
                                       << target
                                       << "\"; format \"raw\" }\n"
                                          "    format S16_LE\n"
                                          "    rate "
                                       << kRate
                                       << "\n"
                                          "    channels 1\n"
                                          "  }\n"
                                          "}\n";
  }
  std::string Recording() const { return (home_ / "played.raw").string(); }

  SessionOptions With(const std::string& program,
                      std::vector<std::pair<std::string, std::string>> environment) const {
    SessionOptions options = Options(program);
    options.environment = {{"HOME", home_.string()}, {"SSH_CONNECTION", ""}, {"SSH_TTY", ""}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return options;
  }

  static void ExpectHeard(const std::vector<HeardTone>& heard,
                          const std::vector<Expected>& expected) {
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("sound " + std::to_string(i + 1));
      EXPECT_NEAR(heard[i].hertz, expected[i].hertz, expected[i].hertz * 0.005);
      EXPECT_NEAR(heard[i].milliseconds, expected[i].milliseconds, 5.0);
    }
  }

  // Runs the introduction to its end and the master menu.
  static void PlayIntroduction(PtySession& session) {
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(ShowsImage(session, "ADVER.005"));
    session.SendKeys(" ");
    EXPECT_EQ(session.WaitForExit(), 0);
    EXPECT_EQ(Mismatches(session, Image("MASTER.MEN")), "");
  }

  fs::path home_;
};

TEST_F(Sound, IntroductionPlaysItsBeepsAndToneThroughTheDeviceAndRingsNoBell) {
  DefaultDeviceWritesTo(Recording());
  for (const char* setting : {"on", "auto"}) {
    SCOPED_TRACE(std::string("KLAS_SOUND=") + setting);
    PtySession session(With("KLASMENU", {{"KLAS_SOUND", setting}}));
    PlayIntroduction(session);
    EXPECT_EQ(session.Bells(), 0);
    ExpectHeard(TonesIn(ReadSamples(Recording()), kRate), kIntroduction);
    fs::remove(Recording());
  }
}

TEST_F(Sound, OffOrOverSshTheBeepsAreTheBellAndTheDeviceIsLeftAlone) {
  DefaultDeviceWritesTo(Recording());
  const std::vector<std::pair<std::string, std::string>> sessions[] = {
      {{"KLAS_SOUND", "off"}},
      {{"KLAS_SOUND", "auto"}, {"SSH_CONNECTION", "192.0.2.1 50000 192.0.2.2 22"}},
      {{"KLAS_SOUND", ""}, {"SSH_TTY", "/dev/pts/9"}},
  };
  for (const auto& environment : sessions) {
    SCOPED_TRACE(environment.back().first + "=" + environment.back().second);
    PtySession session(With("KLASMENU", environment));
    PlayIntroduction(session);
    EXPECT_EQ(session.Bells(), 4);
    EXPECT_FALSE(fs::exists(Recording()));
  }
}

TEST_F(Sound, OnWithoutADeviceTheBeepsAreTheBell) {
  // No sound card and no configuration that names one.
  std::ofstream(home_ / ".asoundrc") << "pcm.!default { type hw; card 47 }\n";
  PtySession session(With("KLASMENU", {{"KLAS_SOUND", "on"}}));
  PlayIntroduction(session);
  EXPECT_EQ(session.Bells(), 4);
}

TEST_F(Sound, DeviceThatGoesAwayDuringTheIntroductionGivesWayToTheBellWithoutAWord) {
  // The device's reader takes the start of the first beep and leaves.
  DefaultDeviceWritesTo("|head -c 5000 >" + Recording());
  PtySession session(With("KLASMENU", {{"KLAS_SOUND", "on"}}));
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(ShowsImage(session, "ADVER.005"));
  EXPECT_GE(session.Bells(), 1);
  EXPECT_LE(session.Bells(), 3) << "the first beep was played";
  session.SendKeys(" ");
  EXPECT_EQ(session.WaitForExit(), 0);
  EXPECT_EQ(Mismatches(session, Image("MASTER.MEN")), "");
  const std::vector<HeardTone> heard = TonesIn(ReadSamples(Recording()), kRate);
  ASSERT_FALSE(heard.empty());
  EXPECT_NEAR(heard[0].hertz, 800, 4);
}

TEST_F(Sound, NamePromptClicksAfterEveryLineTheEmptyOneIncluded) {
  DefaultDeviceWritesTo(Recording());
  for (const char* program : {"KLASWORK", "KLASEXAM"}) {
    SCOPED_TRACE(program);
    PtySession session(With(program, {{"KLAS_SOUND", "on"}}));
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(
        ShowsImage(session, std::string(program) == "KLASWORK" ? "SCHOOL.MEN" : "TESTS.MEN"));
    session.SendKeys("2");
    ASSERT_TRUE(ShowsImage(session, "ASSMODIF.INS"));
    session.SendKeys(" ");
    ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{12, 29, true}; }));
    session.SendKeys("\r");  // an empty name: the click, then one beep
    session.SendKeys("q\r");
    EXPECT_EQ(session.WaitForExit(), 0);
    EXPECT_EQ(session.Bells(), 0);
    ExpectHeard(TonesIn(ReadSamples(Recording()), kRate), {{500, 110}, {800, 250}, {500, 110}});
    fs::remove(Recording());
  }
}

}  // namespace
}  // namespace klas::e2e
