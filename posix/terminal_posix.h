// The terminal the program runs on: raw keyboard input, the text buffer
// drawn in UTF-8 with colours, the bell or the sound device.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/status.h"
#include "platform/system.h"
#include "terminal/colour_mode.h"
#include "terminal/keys.h"
#include "terminal/terminal_writer.h"

namespace klas {

// Where the terminal is: the descriptors of its keyboard and its screen.
struct TerminalFds {
  int input = 0;
  int output = 1;
};

// Takes the terminal over from Open until it is destroyed: raw mode, no echo,
// signals typed at the keyboard arrive as keys. It is given back in its
// normal mode (modes restored, colours reset, the cursor shown where the
// program left it, nothing cleared) when this object is destroyed, at exit,
// and on SIGTERM, SIGHUP and SIGINT. Only one can be open at a time.
//
// A terminal smaller than 80 x 25 shows a notice asking for a larger one
// instead of the screen, which comes back in full once it is large enough;
// keys typed while the notice is shown are dropped. A stop (SIGTSTP) gives the
// terminal back as on exit; once continued, the program takes it again and
// draws the whole screen. When the terminal goes away the program ends as on
// SIGHUP.
// `text` broken between words into lines of at most `width` characters, each
// but the last ended by `line_end`; a word longer than a line is broken too.
std::string BreakIntoLines(const std::string& text, int width, const std::string& line_end);

class PosixTerminal final : public Terminal {
 public:
  // Fails when `fds` are not a terminal or one is open already. Keys typed
  // and the console's text shown are in `records`, the code page of the
  // folder's records; the screen images' bytes show in 437. The beeps and
  // tones sound through the session's speaker (OpenSessionSpeaker).
  [[nodiscard]] static Result<std::unique_ptr<PosixTerminal>> Open(TerminalFds fds, ColourMode mode,
                                                                   const CodePage& records);
  // The same with the speaker `speaker`, or none: then the beep is the bell.
  [[nodiscard]] static Result<std::unique_ptr<PosixTerminal>> Open(
      TerminalFds fds, ColourMode mode, const CodePage& records, std::unique_ptr<Speaker> speaker);
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  void Show(const TextBuffer& screen, const Cursor& cursor) override;
  std::string ReadKey(std::chrono::milliseconds wait) override;
  // The beep through the speaker; the bell where there is none, or the
  // speaker has failed.
  void Bell() override;
  // Through the speaker; silent without one, and never the bell instead.
  void Sound(int hertz, std::chrono::milliseconds duration) override;

 private:
  PosixTerminal(TerminalFds fds, ColourMode mode, const CodePage& records,
                std::unique_ptr<Speaker> speaker)
      : fds_(fds), writer_(mode, records), decoder_(records), speaker_(std::move(speaker)) {}

  // Plays a tone through the speaker; false when there is none. A speaker
  // that fails is let go, without a word: from then on the beep is the bell.
  bool Play(int hertz, std::chrono::milliseconds duration);

  void Resume();
  void Redraw();
  // Waits from `now` until `until` (for ever: time_point::max()) for the
  // keyboard, a resize or another signal, and feeds the decoder what came.
  void AwaitInput(std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::time_point until);
  void CheckSize();
  void Write(const std::string& bytes);
  [[noreturn]] void HungUp();

  TerminalFds fds_;
  TerminalWriter writer_;
  KeyDecoder decoder_;
  std::unique_ptr<Speaker> speaker_;
  std::chrono::steady_clock::time_point last_input_{};
  TextBuffer screen_;
  Cursor cursor_;
  bool have_screen_ = false;
  // The terminal's size as last read, and whether it can hold the screen.
  int columns_ = 0;
  int rows_ = 0;
  bool size_known_ = false;
  bool too_small_ = false;
  bool message_shown_ = false;
};

}  // namespace klas
