// The real terminal with a speaker: the beep and the tones go to the speaker
// and the bell stays quiet; once the speaker fails, the beep is the bell
// again, without a word on the screen, and tones are silent.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "posix/terminal_posix.h"

namespace klas {
namespace {

using namespace std::chrono_literals;

struct Played {
  int hertz;
  std::chrono::milliseconds duration;
  bool operator==(const Played&) const = default;
};

// Keeps what it was asked to play; fails every play from the `fail_from`th on.
class ListeningSpeaker final : public Speaker {
 public:
  ListeningSpeaker(std::vector<Played>& played, int fail_from)
      : played_(played), fail_from_(fail_from) {}
  Status Play(int hertz, std::chrono::milliseconds duration) override {
    played_.push_back({hertz, duration});
    if (static_cast<int>(played_.size()) >= fail_from_) {
      return Status::Error("The sound device stopped playing.");
    }
    return Status::Ok();
  }

 private:
  std::vector<Played>& played_;
  int fail_from_;
};

constexpr int kNeverFails = 1000;

// A pseudo-terminal with a terminal on its program's side.
class SoundingTerminal : public ::testing::Test {
 protected:
  void Open(int fail_from) {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    Result<std::unique_ptr<PosixTerminal>> terminal =
        PosixTerminal::Open(TerminalFds{slave_, slave_}, ColourMode::kSixteen, CodePage::Pc437(),
                            std::make_unique<ListeningSpeaker>(played_, fail_from));
    ASSERT_TRUE(terminal.ok()) << terminal.status().message();
    terminal_ = std::move(terminal.value());
  }
  void TearDown() override {
    terminal_.reset();
    if (master_ >= 0) {
      close(master_);
      close(slave_);
    }
  }

  // What the terminal wrote so far.
  std::string Output() {
    std::string got;
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, 50) > 0) {
      char bytes[256];
      const ssize_t n = read(master_, bytes, sizeof bytes);
      if (n <= 0) {
        break;
      }
      got.append(bytes, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::vector<Played> played_;
  std::unique_ptr<PosixTerminal> terminal_;
};

TEST_F(SoundingTerminal, BeepAndTonesGoToTheSpeakerAndTheBellStaysQuiet) {
  Open(kNeverFails);
  ASSERT_TRUE(terminal_);
  terminal_->Bell();
  terminal_->Sound(500, 110ms);
  // A character outside the code page is refused with the beep too.
  const char euro[] = "\xe2\x82\xac";
  ASSERT_EQ(write(master_, euro, 3), 3);
  EXPECT_EQ(terminal_->ReadKey(200ms), "");
  EXPECT_EQ(played_, (std::vector<Played>{{800, 250ms}, {500, 110ms}, {800, 250ms}}));
  EXPECT_EQ(Output(), "");
}

TEST_F(SoundingTerminal, SpeakerThatFailsIsLetGoAndTheBellRingsFromThenOn) {
  Open(2);
  ASSERT_TRUE(terminal_);
  terminal_->Bell();
  EXPECT_EQ(Output(), "") << "the first beep was played";
  terminal_->Bell();
  EXPECT_EQ(Output(), "\a") << "the beep the speaker failed is rung instead";
  terminal_->Sound(2500, 110ms);
  terminal_->Bell();
  EXPECT_EQ(Output(), "\a") << "a tone is silent, never the bell; the next beep is the bell";
  EXPECT_EQ(played_.size(), 2u) << "the failed speaker is not asked again";
}

}  // namespace
}  // namespace klas
