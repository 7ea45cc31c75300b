// The sound device, through ALSA: the beeps and tones of the programs as
// sound, and the choice of whether a session uses it ($KLAS_SOUND).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/status.h"
#include "platform/system.h"

namespace klas {

// Plays tones on an ALSA playback device, in 16-bit mono. A thread of its own
// feeds the device, so that playing never holds the program up: the caller
// keeps each tone's time with its own clock, and a tone queued while another
// sounds follows on where that one ends. Each tone is the PC speaker's square
// wave, softened at its edges so that it starts and ends without a click and
// two tones in a row are heard apart. A device that fails, or takes nothing
// for two seconds, counts as gone: Play fails from then on.
class AlsaSpeaker final : public Speaker {
 public:
  static constexpr unsigned kRate = 44100;

  // Opens the playback device `device` ("default" is the user's own). Fails
  // when it does not open or cannot take tones. Says nothing on any stream.
  [[nodiscard]] static Result<std::unique_ptr<AlsaSpeaker>> Open(const std::string& device);
  // Lets the tones queued and what the device holds finish playing, then lets
  // the device go; waits two seconds at most for a device that has stalled.
  ~AlsaSpeaker() override;
  AlsaSpeaker(const AlsaSpeaker&) = delete;
  AlsaSpeaker& operator=(const AlsaSpeaker&) = delete;

  [[nodiscard]] Status Play(int hertz, std::chrono::milliseconds duration) override;

 private:
  struct Player;
  AlsaSpeaker(std::shared_ptr<Player> player, std::thread thread);

  std::shared_ptr<Player> player_;
  std::thread thread_;
};

// Whether a session plays its sounds through the sound device, from the
// setting `klas_sound` ($KLAS_SOUND: "on" or "off" in either case, and
// "auto" when empty or anything else) and whether the session came in over SSH, where the device
// would be the server's and not the teacher's.
bool WantsSoundDevice(std::string_view klas_sound, bool over_ssh);

// The speaker of this session: the default sound device when $KLAS_SOUND
// and the session want it and it opens; otherwise none, and the beep is the
// terminal's bell.
std::unique_ptr<Speaker> OpenSessionSpeaker();

}  // namespace klas
