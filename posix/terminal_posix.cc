#include "posix/terminal_posix.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "posix/sound_alsa.h"
#include "posix/system_calls.h"

namespace klas {

namespace {

using std::chrono::steady_clock;

// What the handlers need to give the terminal back. Only async-signal-safe
// calls touch it from a signal handler.
struct Takeover {
  int input = -1;
  int output = -1;
  termios normal{};
};
Takeover g_takeover;
volatile std::sig_atomic_t g_active = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_continued = 0;

constexpr std::array<int, 3> kLeavingSignals = {SIGTERM, SIGHUP, SIGINT};
std::array<struct sigaction, kLeavingSignals.size()> g_previous_leaving{};
struct sigaction g_previous_resize {};
struct sigaction g_previous_stop {};
struct sigaction g_previous_continue {};
struct sigaction g_stop {};

// Colours reset and the cursor shown; where it stands and what the screen
// shows stay as the program left them.
constexpr char kLeave[] = "\x1b[0m\x1b[?25h";

// Writes all of `bytes`, waiting while the terminal is busy; false when it
// takes no more. Async-signal-safe.
bool WriteToTerminal(int fd, const char* bytes, std::size_t size) {
  return WriteAll(fd, bytes, size, WhenFull::kWait) == 0;
}

// Gives the terminal back its normal mode, once. Async-signal-safe.
void GiveBack() {
  if (!g_active) {
    return;
  }
  g_active = 0;
  const int saved_errno = errno;
  WriteToTerminal(g_takeover.output, kLeave, sizeof kLeave - 1);
  tcsetattr(g_takeover.input, TCSANOW, &g_takeover.normal);
  errno = saved_errno;
}

extern "C" void OnLeavingSignal(int signal) {
  GiveBack();
  // The handler was installed for one delivery: once it returns, the signal
  // raised again ends the program as it would have without us.
  raise(signal);
}

extern "C" void OnResize(int) {
  g_resized = 1;
}

// A stop (kill -TSTP; the keyboard sends none) gives the terminal back as on
// exit, then stops as it would have without us. Once continued, the program
// takes the terminal again and draws the whole screen.
extern "C" void OnStop(int) {
  const int saved_errno = errno;
  GiveBack();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(SIGTSTP);  // returns once continued
  sigaction(SIGTSTP, &g_stop, nullptr);
  g_continued = 1;
  errno = saved_errno;
}

// Also after a stop that could not be caught (SIGSTOP).
extern "C" void OnContinue(int) {
  g_continued = 1;
}

extern "C" void GiveBackAtExit() {
  GiveBack();
}

void InstallHandlers() {
  static bool exit_handler = false;
  if (!exit_handler) {
    exit_handler = std::atexit(GiveBackAtExit) == 0;
  }
  struct sigaction leaving {};
  leaving.sa_handler = OnLeavingSignal;
  sigemptyset(&leaving.sa_mask);
  leaving.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < kLeavingSignals.size(); ++i) {
    sigaction(kLeavingSignals[i], nullptr, &g_previous_leaving[i]);
    if (g_previous_leaving[i].sa_handler != SIG_IGN) {  // nohup's SIGHUP stays ignored
      sigaction(kLeavingSignals[i], &leaving, nullptr);
    }
  }
  struct sigaction resize {};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = 0;  // no SA_RESTART: a resize wakes a waiting poll
  sigaction(SIGWINCH, &resize, &g_previous_resize);
  g_stop.sa_handler = OnStop;
  sigemptyset(&g_stop.sa_mask);
  g_stop.sa_flags = 0;
  sigaction(SIGTSTP, &g_stop, &g_previous_stop);
  struct sigaction continued {};
  continued.sa_handler = OnContinue;
  sigemptyset(&continued.sa_mask);
  continued.sa_flags = 0;  // wakes a waiting poll
  sigaction(SIGCONT, &continued, &g_previous_continue);
}

void RemoveHandlers() {
  for (std::size_t i = 0; i < kLeavingSignals.size(); ++i) {
    sigaction(kLeavingSignals[i], &g_previous_leaving[i], nullptr);
  }
  sigaction(SIGWINCH, &g_previous_resize, nullptr);
  sigaction(SIGTSTP, &g_previous_stop, nullptr);
  sigaction(SIGCONT, &g_previous_continue, nullptr);
}

// Raw mode: every key byte as it comes, nothing echoed, no signals or flow
// control from the keyboard, no output processing.
termios RawMode(termios mode) {
  mode.c_iflag &= ~(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
  mode.c_oflag &= ~OPOST;
  mode.c_cflag &= ~(CSIZE | PARENB);
  mode.c_cflag |= CS8;
  mode.c_lflag &= ~(ECHO | ICANON | IEXTEN | ISIG);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// Shown instead of the screen while the terminal is too small for it, broken
// between words to lines of at most `columns`.
std::string TooSmallMessage(int columns, int rows) {
  const std::string text = "KLAS needs a terminal of at least " + std::to_string(kColumns) +
                           " columns and " + std::to_string(kRows) + " rows; this one has " +
                           std::to_string(columns) + " x " + std::to_string(rows) +
                           ". Please make it larger.";
  return "\x1b[?25l\x1b[0m\x1b[H\x1b[2J" + BreakIntoLines(text, columns, "\r\n");
}

std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno) + ".";
}

}  // namespace

std::string BreakIntoLines(const std::string& text, int width, const std::string& line_end) {
  const std::size_t room = width > 0 ? static_cast<std::size_t>(width) : text.size();
  std::string out;
  std::size_t line = 0;  // characters on the current line
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t blank = text.find(' ', at);
    std::string_view word(text.data() + at,
                          (blank == std::string::npos ? text.size() : blank) - at);
    at += word.size() + 1;
    if (line > 0 && line + 1 + word.size() <= room) {
      out += ' ';
      ++line;
    } else if (line > 0) {
      out += line_end;
      line = 0;
    }
    // A word longer than a line is broken where the line ends.
    while (word.size() > room - line) {
      out.append(word.substr(0, room - line));
      word.remove_prefix(room - line);
      out += line_end;
      line = 0;
    }
    out.append(word);
    line += word.size();
  }
  return out;
}

Result<std::unique_ptr<PosixTerminal>> PosixTerminal::Open(TerminalFds fds, ColourMode mode,
                                                           const CodePage& records) {
  return Open(fds, mode, records, OpenSessionSpeaker());
}

Result<std::unique_ptr<PosixTerminal>> PosixTerminal::Open(TerminalFds fds, ColourMode mode,
                                                           const CodePage& records,
                                                           std::unique_ptr<Speaker> speaker) {
  if (!isatty(fds.input)) {
    return Status::Error("KLAS must be started on a terminal, and its input is not one.");
  }
  if (!isatty(fds.output)) {
    return Status::Error("KLAS must be started on a terminal, and its output is not one.");
  }
  if (g_active) {
    return Status::Error("The terminal is in use already.");
  }
  termios normal{};
  if (tcgetattr(fds.input, &normal) != 0) {
    return Status::Error(SystemError("Cannot read the terminal's settings"));
  }
  g_takeover = Takeover{fds.input, fds.output, normal};
  const termios raw = RawMode(normal);
  if (RetryOnInterrupt([&] { return tcsetattr(fds.input, TCSADRAIN, &raw); }) != 0) {
    return Status::Error(SystemError("Cannot set up the terminal"));
  }
  g_active = 1;
  InstallHandlers();
  return std::unique_ptr<PosixTerminal>(new PosixTerminal(fds, mode, records, std::move(speaker)));
}

PosixTerminal::~PosixTerminal() {
  GiveBack();
  RemoveHandlers();
}

void PosixTerminal::Write(const std::string& bytes) {
  if (!WriteToTerminal(fds_.output, bytes.data(), bytes.size())) {
    HungUp();
  }
}

void PosixTerminal::HungUp() {
  GiveBack();
  std::_Exit(128 + SIGHUP);
}

// Reads the terminal's size when it may have changed; any change means the
// terminal's contents can no longer be trusted.
void PosixTerminal::CheckSize() {
  if (size_known_ && !g_resized) {
    return;
  }
  g_resized = 0;
  winsize size{};
  const bool known = ioctl(fds_.output, TIOCGWINSZ, &size) == 0;
  const int columns = known ? size.ws_col : 0;
  const int rows = known ? size.ws_row : 0;
  if (size_known_ && columns == columns_ && rows == rows_) {
    return;
  }
  size_known_ = true;
  columns_ = columns;
  rows_ = rows;
  // A terminal that does not tell its size (0) is taken to be large enough.
  too_small_ = (columns > 0 && columns < kColumns) || (rows > 0 && rows < kRows);
  message_shown_ = false;
  writer_.Invalidate();
}

// Takes the terminal again after the program was stopped and continued: the
// shell may have drawn over the screen and set its own modes meanwhile.
void PosixTerminal::Resume() {
  if (!g_continued) {
    return;
  }
  g_continued = 0;
  if (!g_active) {  // given back at the stop: its modes now are the normal ones
    termios normal{};
    if (tcgetattr(fds_.input, &normal) == 0) {
      g_takeover.normal = normal;
    }
  }
  const termios raw = RawMode(g_takeover.normal);
  if (RetryOnInterrupt([&] { return tcsetattr(fds_.input, TCSADRAIN, &raw); }) != 0) {
    HungUp();
  }
  g_active = 1;
  size_known_ = false;
  message_shown_ = false;
  writer_.Invalidate();
}

// Brings the terminal up to date with the screen last shown.
void PosixTerminal::Redraw() {
  Resume();
  CheckSize();
  std::string out;
  if (too_small_) {
    if (!message_shown_) {
      out = TooSmallMessage(columns_, rows_);
      message_shown_ = true;
    }
  } else if (have_screen_) {
    writer_.Frame(screen_, cursor_, out);
  }
  if (!out.empty()) {
    Write(out);
  }
}

void PosixTerminal::Show(const TextBuffer& screen, const Cursor& cursor) {
  screen_ = screen;
  cursor_ = cursor;
  have_screen_ = true;
  Redraw();
}

std::string PosixTerminal::ReadKey(std::chrono::milliseconds wait) {
  const bool forever = wait == kForever;
  const steady_clock::time_point deadline =
      forever ? steady_clock::time_point::max() : steady_clock::now() + wait;
  for (;;) {
    if (g_resized || g_continued) {
      Redraw();
    }
    while (std::optional<DecodedKey> key = decoder_.Next()) {
      if (too_small_) {
        continue;  // the screen is hidden: nothing typed now may act on it
      }
      if (key->kind == DecodedKey::Kind::kKey) {
        return key->text;
      }
      Bell();  // a character that cannot be stored is refused
    }
    const steady_clock::time_point now = steady_clock::now();
    steady_clock::time_point until = deadline;
    if (decoder_.Unfinished()) {
      const steady_clock::time_point escape_end = last_input_ + kEscapeTimeout;
      if (now >= escape_end) {
        decoder_.TimedOut();
        continue;
      }
      until = std::min(until, escape_end);
    }
    if (now >= deadline) {
      return {};
    }
    AwaitInput(now, until);
  }
}

void PosixTerminal::AwaitInput(steady_clock::time_point now, steady_clock::time_point until) {
  // Sleeps until a key, a resize or a signal when no time limit stands. A
  // signal ends the wait, unlike those of system_calls.h: the caller then
  // redraws what a resize or a continue asks for.
  const int timeout =
      until == steady_clock::time_point::max()
          ? -1
          : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
  pollfd ready{fds_.input, POLLIN, 0};
  const int polled = poll(&ready, 1, timeout);
  if (polled < 0 && errno != EINTR) {
    HungUp();
  }
  if (polled <= 0) {
    return;
  }
  if (!(ready.revents & POLLIN)) {
    HungUp();  // POLLHUP or POLLERR with nothing left to read
  }
  std::array<char, 256> bytes;
  const ssize_t got = ReadSome(fds_.input, bytes.data(), bytes.size());
  if (got > 0) {
    decoder_.Feed(std::string_view(bytes.data(), static_cast<std::size_t>(got)));
    last_input_ = steady_clock::now();
  } else if (got == 0 || errno != EAGAIN) {
    HungUp();
  }
}

bool PosixTerminal::Play(int hertz, std::chrono::milliseconds duration) {
  if (!speaker_) {
    return false;
  }
  if (!speaker_->Play(hertz, duration).ok()) {
    speaker_.reset();
    return false;
  }
  return true;
}

void PosixTerminal::Bell() {
  if (!Play(kBeepHertz, kBeepLength)) {
    Write("\a");
  }
}

void PosixTerminal::Sound(int hertz, std::chrono::milliseconds duration) {
  static_cast<void>(Play(hertz, duration));  // a tone without a speaker is silent
}

}  // namespace klas
