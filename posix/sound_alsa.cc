#include "posix/sound_alsa.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

namespace klas {

namespace {

using std::chrono::milliseconds;

// ALSA reports its troubles on standard error, which is the teacher's
// screen: a failure here is told by its result alone.
extern "C" void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// How far a tone is from full scale: loud enough to hear, far from harsh.
constexpr double kVolume = 0.25;
// The soft start and end of every tone.
constexpr milliseconds kEdge{4};
// The highest harmonic of the square wave: it keeps the tone free of the
// whistles a sharp-edged square makes at this sample rate.
constexpr double kHighestHarmonicHertz = 11000.0;
// How long the device may take no samples at all before it counts as gone.
constexpr int kLongestStallMs = 2000;
// How much the device holds ahead of what it plays.
constexpr unsigned kBufferMicroseconds = 200'000;
constexpr unsigned kPeriodMicroseconds = 50'000;

// The samples of a tone: the odd harmonics of a square wave of `hertz` up to
// kHighestHarmonicHertz, raised and lowered over kEdge at each end.
std::vector<std::int16_t> ToneSamples(int hertz, milliseconds duration, unsigned rate) {
  const auto frames = static_cast<std::size_t>(
      std::llround(static_cast<double>(rate) * static_cast<double>(duration.count()) / 1000.0));
  std::vector<std::int16_t> samples(frames);
  if (hertz <= 0) {
    return samples;  // silence for its length
  }
  const double edge = std::min(static_cast<double>(rate) * kEdge.count() / 1000.0,
                               static_cast<double>(frames) / 2.0);
  const double step = 2.0 * std::numbers::pi * hertz / rate;
  for (std::size_t i = 0; i < frames; ++i) {
    double wave = 0;
    for (int harmonic = 1; harmonic * hertz <= kHighestHarmonicHertz || harmonic == 1;
         harmonic += 2) {
      wave += std::sin(step * harmonic * static_cast<double>(i)) / harmonic;
    }
    wave *= 4.0 / std::numbers::pi;
    const double from_end = std::min(static_cast<double>(i), static_cast<double>(frames - 1 - i));
    const double envelope =
        from_end >= edge ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * from_end / edge);
    samples[i] = static_cast<std::int16_t>(std::lround(32767.0 * kVolume * envelope * wave));
  }
  return samples;
}

Status AlsaError(const std::string& what, int error) {
  return Status::Error(what + ": " + snd_strerror(error) + ".");
}

// Sets `pcm` up for 16-bit mono tones at about `rate`; returns the rate it
// plays at.
Result<unsigned> SetUp(snd_pcm_t* pcm, unsigned rate) {
  snd_pcm_hw_params_t* hardware = nullptr;
  snd_pcm_hw_params_alloca(&hardware);
  if (int error = snd_pcm_hw_params_any(pcm, hardware); error < 0) {
    return AlsaError("The sound device has no settings", error);
  }
  if (int error = snd_pcm_hw_params_set_rate_resample(pcm, hardware, 1); error < 0) {
    return AlsaError("The sound device cannot convert the sample rate", error);
  }
  if (int error = snd_pcm_hw_params_set_access(pcm, hardware, SND_PCM_ACCESS_RW_INTERLEAVED);
      error < 0) {
    return AlsaError("The sound device cannot take samples in turn", error);
  }
  if (int error = snd_pcm_hw_params_set_format(pcm, hardware, SND_PCM_FORMAT_S16); error < 0) {
    return AlsaError("The sound device cannot take 16-bit samples", error);
  }
  if (int error = snd_pcm_hw_params_set_channels(pcm, hardware, 1); error < 0) {
    return AlsaError("The sound device cannot play one channel", error);
  }
  if (int error = snd_pcm_hw_params_set_rate_near(pcm, hardware, &rate, nullptr); error < 0) {
    return AlsaError("The sound device cannot take the sample rate", error);
  }
  // A device that cannot hold this much keeps the buffer it has: the writer
  // waits for room either way.
  unsigned buffer = kBufferMicroseconds;
  unsigned period = kPeriodMicroseconds;
  if (snd_pcm_hw_params_set_buffer_time_near(pcm, hardware, &buffer, nullptr) < 0 ||
      snd_pcm_hw_params_set_period_time_near(pcm, hardware, &period, nullptr) < 0) {
    if (int error = snd_pcm_hw_params_any(pcm, hardware); error < 0) {
      return AlsaError("The sound device has no settings", error);
    }
  }
  if (int error = snd_pcm_hw_params(pcm, hardware); error < 0) {
    return AlsaError("The sound device refuses the settings", error);
  }
  snd_pcm_sw_params_t* software = nullptr;
  snd_pcm_sw_params_alloca(&software);
  // A tone starts to sound as soon as its first samples are in.
  if (int error = snd_pcm_sw_params_current(pcm, software); error < 0) {
    return AlsaError("The sound device has no settings", error);
  }
  if (int error = snd_pcm_sw_params_set_start_threshold(pcm, software, 1); error < 0) {
    return AlsaError("The sound device cannot start at once", error);
  }
  if (int error = snd_pcm_sw_params(pcm, software); error < 0) {
    return AlsaError("The sound device refuses the settings", error);
  }
  return rate;
}

// Closes a device on every way out; a failure to close leaves nothing to do.
struct CloseDevice {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Device = std::unique_ptr<snd_pcm_t, CloseDevice>;

}  // namespace

// What the program and the player thread share. The thread owns the device
// while it runs and closes it when it ends; everything else here is guarded
// by `mutex`.
struct AlsaSpeaker::Player {
  struct Tone {
    int hertz;
    milliseconds duration;
  };

  Device device;
  unsigned rate = kRate;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<Tone> tones;
  bool closing = false;
  bool failed = false;
  bool finished = false;

  void Run();
  // Writes `samples` whole, waiting for room; false when the device fails.
  bool Write(const std::vector<std::int16_t>& samples);
  // Waits until the device has played what it holds, or has stalled.
  void PlayOut();
};

Result<std::unique_ptr<AlsaSpeaker>> AlsaSpeaker::Open(const std::string& device) {
  snd_lib_error_set_handler(QuietAlsa);
  snd_pcm_t* pcm = nullptr;
  // Not blocking: a device another program holds fails at once instead of
  // holding up the start, and the writer can tell a stalled device.
  if (int error = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
      error < 0) {
    return AlsaError("The sound device " + device + " does not open", error);
  }
  auto player = std::make_shared<Player>();
  player->device.reset(pcm);
  player->rate = TRY(SetUp(pcm, kRate));
  // The thread takes no signals: they stay with the program's own thread,
  // whose waits they must wake. A write to a device that has gone (a pipe)
  // then fails instead of ending the program.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  if (int error = pthread_sigmask(SIG_SETMASK, &all, &before); error != 0) {
    return Status::Error(std::string("Cannot start the sound: ") + std::strerror(error) + ".");
  }
  std::thread thread;
  std::string failure;
  try {
    thread = std::thread([player] { player->Run(); });
  } catch (const std::system_error& error) {
    failure = error.what();
  }
  // Cannot fail: the mask is the one that was in force.
  static_cast<void>(pthread_sigmask(SIG_SETMASK, &before, nullptr));
  if (!failure.empty()) {
    return Status::Error("Cannot start the sound: " + failure + ".");
  }
  return std::unique_ptr<AlsaSpeaker>(new AlsaSpeaker(std::move(player), std::move(thread)));
}

AlsaSpeaker::AlsaSpeaker(std::shared_ptr<Player> player, std::thread thread)
    : player_(std::move(player)), thread_(std::move(thread)) {}

AlsaSpeaker::~AlsaSpeaker() {
  std::unique_lock lock(player_->mutex);
  player_->closing = true;
  player_->wake.notify_one();
  const bool finished = player_->ended.wait_for(lock, milliseconds(kLongestStallMs),
                                                [this] { return player_->finished; });
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    // A device stuck inside a write: the thread keeps what it shares and
    // ends with the device, or with the program.
    thread_.detach();
  }
}

Status AlsaSpeaker::Play(int hertz, milliseconds duration) {
  {
    std::lock_guard lock(player_->mutex);
    if (player_->failed) {
      return Status::Error("The sound device stopped playing.");
    }
    player_->tones.push_back({hertz, duration});
  }
  player_->wake.notify_one();
  return Status::Ok();
}

void AlsaSpeaker::Player::Run() {
  bool playing = true;
  while (playing) {
    Tone tone{};
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return !tones.empty() || closing; });
      if (tones.empty()) {
        break;
      }
      tone = tones.front();
      tones.pop_front();
    }
    if (!Write(ToneSamples(tone.hertz, tone.duration, rate))) {
      std::lock_guard lock(mutex);
      failed = true;
      tones.clear();
      playing = false;
    }
  }
  if (playing) {
    PlayOut();
  }
  device.reset();
  std::lock_guard lock(mutex);
  finished = true;
  ended.notify_one();
}

bool AlsaSpeaker::Player::Write(const std::vector<std::int16_t>& samples) {
  snd_pcm_t* pcm = device.get();
  std::size_t done = 0;
  while (done < samples.size()) {
    const snd_pcm_sframes_t written =
        snd_pcm_writei(pcm, samples.data() + done, samples.size() - done);
    if (written >= 0) {
      assert(static_cast<std::size_t>(written) <= samples.size() - done);
      done += static_cast<std::size_t>(written);
    } else if (written == -EAGAIN) {
      // The buffer is full: wait until the device has played some of it.
      const int ready = snd_pcm_wait(pcm, kLongestStallMs);
      if (ready == 0) {
        return false;  // it takes nothing: gone, or hung
      }
      if (ready < 0 && snd_pcm_recover(pcm, ready, 1) < 0) {
        return false;
      }
    } else if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
      // An underrun (the device played all it had, as after every tone) or
      // a suspend is recovered from; anything else means the device is gone.
      return false;
    }
  }
  return true;
}

void AlsaSpeaker::Player::PlayOut() {
  snd_pcm_t* pcm = device.get();
  const auto give_up = std::chrono::steady_clock::now() + milliseconds(kLongestStallMs);
  while (std::chrono::steady_clock::now() < give_up) {
    snd_pcm_sframes_t held = 0;
    if (snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm, &held) < 0 || held <= 0) {
      return;
    }
    std::this_thread::sleep_for(
        std::min(milliseconds(20), milliseconds(1 + held * 1000 / static_cast<long>(rate))));
  }
}

bool WantsSoundDevice(std::string_view klas_sound, bool over_ssh) {
  const auto is = [klas_sound](std::string_view word) {
    return std::equal(
        klas_sound.begin(), klas_sound.end(), word.begin(), word.end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  if (is("on")) {
    return true;
  }
  if (is("off")) {
    return false;
  }
  return !over_ssh;
}

std::unique_ptr<Speaker> OpenSessionSpeaker() {
  const char* setting = std::getenv("KLAS_SOUND");
  const bool over_ssh =
      std::getenv("SSH_CONNECTION") != nullptr || std::getenv("SSH_TTY") != nullptr;
  if (!WantsSoundDevice(setting != nullptr ? setting : "", over_ssh)) {
    return nullptr;
  }
  Result<std::unique_ptr<AlsaSpeaker>> speaker = AlsaSpeaker::Open("default");
  if (!speaker.ok()) {
    return nullptr;  // no device here: the beep is the bell, as without sound
  }
  return std::move(speaker.value());
}

}  // namespace klas
