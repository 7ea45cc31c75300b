// A real program on a new pseudo-terminal, its output fed into a real
// terminal emulator (libvterm): what a teacher would see, cell for cell, and
// keys typed as a terminal sends them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.h"

struct VTerm;
struct VTermScreen;

namespace klas::e2e {

struct EmulatorHooks;

using namespace std::chrono_literals;

// How long a wait lasts before it counts as failed: long enough for a slow
// machine under a sanitizer, and a wait returns as soon as its condition holds.
inline constexpr std::chrono::milliseconds kWaitLimit = 10s;

struct SessionOptions {
  std::filesystem::path program;
  std::filesystem::path folder;  // the working folder
  int columns = 80;
  int rows = 25;
  // Set for the program on top of TERM=xterm-256color with COLORTERM unset;
  // an empty value removes the variable.
  std::vector<std::pair<std::string, std::string>> environment;
  // Run as a shell runs a job: in a process group of its own, in the
  // terminal's foreground, below a stand-in shell that leads the session.
  // Only then can the program be stopped (the kernel does not stop a group
  // that nothing in its session could continue). Signal then goes to the
  // job.
  bool as_a_job = false;
  // Run as this user, with these groups, instead of as the test itself (which
  // must then be root).
  struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
  };
  std::optional<User> user;
};

class PtySession {
 public:
  // Starts the program; check started() before using the session.
  explicit PtySession(const SessionOptions& options);
  ~PtySession();  // kills the program if it still runs
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return child_ > 0; }

  // Sends `bytes` as if typed at the terminal.
  void SendKeys(std::string_view bytes);

  // Reads the program's output until `condition` holds or `timeout` passes;
  // true when it held.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout = kWaitLimit);
  // Waits until `text` (code-page-437 bytes) stands on `row`.
  bool WaitForText(int row, std::string_view text, std::chrono::milliseconds timeout = kWaitLimit);

  // Waits for the program to end and returns its exit status (128 + the
  // signal's number when a signal ended it), or none after `timeout`. All its
  // output is on the screen by then.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = kWaitLimit);

  // Sends `signal` to the program.
  void Signal(int signal);
  // Whether the program is stopped (by SIGTSTP or SIGSTOP) now. A program
  // that gives the terminal back before it stops itself is not yet stopped
  // when the terminal looks given back: a SIGCONT sent then is lost.
  bool Stopped() const;

  // Gives the terminal a new size, as a window resize does.
  void Resize(int columns, int rows);

  // The screen as the emulator shows it; rows and columns from 1. A blank
  // cell reads as 20h, colours as the PC attribute byte.
  std::uint8_t CellChar(int row, int column) const;
  std::uint8_t CellAttr(int row, int column) const;
  // The characters of `row` as code-page-437 bytes.
  std::string RowText(int row) const;
  // The same as the characters it shows, in UTF-8: for text of another code
  // page than the screens' 437.
  std::string RowUtf8(int row) const;
  // Rows `first` to `last` run together, each without its trailing blanks:
  // a message the terminal broke over several rows.
  std::string JoinedRows(int first, int last) const;
  // Whether the cell looks as `character` in `attribute` would: a blank
  // (20h, 00h, FFh) shows only its background, so its foreground and
  // blinking are not looked at.
  bool LooksLike(int row, int column, std::uint8_t character, std::uint8_t attribute) const;
  Cursor CursorPos() const;
  // True when the terminal draws in its own colours again, without bold or
  // blink: how a program that gave the terminal back leaves it.
  bool PenIsDefault() const;

  int Bells() const { return bells_; }
  // Bytes the program has written to the terminal so far.
  std::size_t BytesReceived() const { return bytes_received_; }
  pid_t pid() const { return child_; }

 private:
  // Reads what the program wrote, waiting at most `wait`; false once the
  // program's side of the terminal is closed.
  bool Pump(std::chrono::milliseconds wait);
  bool Reap(std::chrono::milliseconds wait);

  friend struct EmulatorHooks;  // the emulator's callbacks

  int master_ = -1;
  pid_t child_ = -1;
  int pidfd_ = -1;
  bool output_closed_ = false;
  std::optional<int> exit_status_;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int columns_;
  int rows_;
  bool as_a_job_;
  int bells_ = 0;
  bool cursor_visible_ = true;
  std::size_t bytes_received_ = 0;
};

}  // namespace klas::e2e
