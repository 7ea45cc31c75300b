// Tones through ALSA, without a speaker: the device is ALSA's file plugin
// over its null device, and the samples it writes are listened to. Also a
// device that goes away while it plays, one that stalls, and the choice of
// the session's speaker.
#include "posix/sound_alsa.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/heard_tones.h"

namespace klas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeardTone;
using testing::ReadSamples;
using testing::TonesIn;

class SoundFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "klas-sound-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // ALSA's file plugin writing raw samples to `name` (a file of the folder,
  // or "|command" to pipe them into a command).
  static std::string FileDevice(const std::string& target) { return "file:'" + target + "',raw"; }
  std::string Recording() const { return (folder_ / "played.raw").string(); }

  fs::path folder_;
};

struct Played {
  int hertz;
  std::chrono::milliseconds length;
};

TEST_F(SoundFolder, TonesQueuedBackToBackAreHeardApartAtTheirPitchAndLength) {
  // The introduction's four beeps and its closing tone, the click, and a
  // long low tone.
  const std::vector<Played> played = {{800, 250ms},  {800, 250ms}, {800, 250ms}, {800, 250ms},
                                      {2500, 110ms}, {500, 110ms}, {220, 1000ms}};
  {
    Result<std::unique_ptr<AlsaSpeaker>> speaker = AlsaSpeaker::Open(FileDevice(Recording()));
    ASSERT_TRUE(speaker.ok()) << speaker.status().message();
    for (const Played& tone : played) {
      ASSERT_TRUE(speaker.value()->Play(tone.hertz, tone.length).ok());
    }
  }
  const std::vector<HeardTone> heard = TonesIn(ReadSamples(Recording()), AlsaSpeaker::kRate);
  ASSERT_EQ(heard.size(), played.size());
  for (std::size_t i = 0; i < played.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(i + 1));
    EXPECT_NEAR(heard[i].hertz, played[i].hertz, played[i].hertz * 0.005);
    // The soft edges take about a millisecond off each end.
    EXPECT_NEAR(heard[i].milliseconds, static_cast<double>(played[i].length.count()), 5.0);
  }
  // Nothing but the tones: their samples and no more, within a period's padding.
  double total_ms = 0;
  for (const Played& tone : played) {
    total_ms += static_cast<double>(tone.length.count());
  }
  EXPECT_NEAR(static_cast<double>(ReadSamples(Recording()).size()) * 1000 / AlsaSpeaker::kRate,
              total_ms, 60);
}

TEST_F(SoundFolder, PlayingNeverWaitsForTheDevice) {
  // `sleep` reads nothing: once the pipe is full the device takes no more.
  Result<std::unique_ptr<AlsaSpeaker>> speaker =
      AlsaSpeaker::Open(FileDevice("|exec sleep 3 >/dev/null 2>&1"));
  ASSERT_TRUE(speaker.ok()) << speaker.status().message();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(speaker.value()->Play(800, 1s).ok());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  // Letting go of a stalled device waits two seconds at most.
  speaker.value().reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(SoundFolder, DeviceThatGoesAwayFailsEveryPlayFromThenOn) {
  // The reader takes a little over one beep's samples and leaves.
  Result<std::unique_ptr<AlsaSpeaker>> speaker =
      AlsaSpeaker::Open(FileDevice("|head -c 30000 >" + Recording()));
  ASSERT_TRUE(speaker.ok()) << speaker.status().message();
  int played = 0;
  while (played < 40 && speaker.value()->Play(800, 250ms).ok()) {
    ++played;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(played, 1);
  EXPECT_LT(played, 40) << "the device never failed";
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(speaker.value()->Play(800, 250ms).ok());
  }
  const std::vector<HeardTone> heard = TonesIn(ReadSamples(Recording()), AlsaSpeaker::kRate);
  ASSERT_FALSE(heard.empty());
  EXPECT_NEAR(heard[0].hertz, 800, 4);
}

TEST_F(SoundFolder, DeviceThatDoesNotOpenFailsWithoutAWord) {
  ::testing::internal::CaptureStderr();
  Result<std::unique_ptr<AlsaSpeaker>> missing = AlsaSpeaker::Open("klas_no_such_device");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().message().find("klas_no_such_device"), std::string::npos);
}

TEST(WantsSoundDevice, OnAlwaysOffNeverAutoOnlyWhenLocal) {
  struct Case {
    const char* setting;
    bool over_ssh;
    bool wanted;
  };
  const Case cases[] = {
      {"on", false, true},   {"on", true, true},    {"off", false, false}, {"off", true, false},
      {"auto", false, true}, {"auto", true, false}, {"", false, true},     {"", true, false},
      {"ON", true, true},    {"Off", false, false}, {"loud", false, true}, {"loud", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WantsSoundDevice(c.setting, c.over_ssh), c.wanted)
        << "KLAS_SOUND=" << c.setting << (c.over_ssh ? " over SSH" : " locally");
  }
}

}  // namespace
}  // namespace klas
