#include "tests/e2e/pty_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "text/cp437.h"
#include "text/utf8.h"

extern char** environ;

namespace klas::e2e {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The VGA's colours as red, green and blue, by PC colour number: how a
// true-colour cell is told apart.
constexpr std::array<std::uint32_t, 16> kVgaRgb = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The PC colour of an ANSI colour index (the mapping swaps bits 0 and 2 and
// so is its own inverse).
int PcColour(int ansi) {
  return (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2);
}

// The PC colour of an emulator colour; `fallback` for the terminal's own.
int PcColourOf(const VTermColor& colour, int fallback) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return fallback;
  }
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    return colour.indexed.idx < 16 ? PcColour(colour.indexed.idx) : fallback;
  }
  const std::uint32_t rgb = (std::uint32_t{colour.rgb.red} << 16) |
                            (std::uint32_t{colour.rgb.green} << 8) | colour.rgb.blue;
  for (int pc = 0; pc < 16; ++pc) {
    if (kVgaRgb[pc] == rgb) {
      return pc;
    }
  }
  return fallback;
}

int RemainingMs(steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The environment of the program: ours, with TERM and COLORTERM as a plain
// xterm has them, and the session's own variables over that.
std::vector<std::string> ProgramEnvironment(const SessionOptions& options) {
  std::vector<std::pair<std::string, std::string>> settings;
  const auto set = [&settings](const std::string& name, const std::string& value) {
    std::erase_if(settings, [&name](const auto& setting) { return setting.first == name; });
    settings.emplace_back(name, value);
  };
  set("TERM", "xterm-256color");
  set("COLORTERM", "");
  for (const auto& [name, value] : options.environment) {
    set(name, value);
  }
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    bool replaced = false;
    for (const auto& setting : settings) {
      replaced = replaced || entry.starts_with(setting.first + "=");
    }
    if (!replaced) {
      environment.push_back(entry);
    }
  }
  for (const auto& [name, value] : settings) {
    if (!value.empty()) {
      environment.push_back(name + "=" + value);
    }
  }
  return environment;
}

}  // namespace

// The emulator's callbacks into the session.
struct EmulatorHooks {
  static int Bell(void* user) {
    ++static_cast<PtySession*>(user)->bells_;
    return 1;
  }
  static int Property(VTermProp property, VTermValue* value, void* user) {
    if (property == VTERM_PROP_CURSORVISIBLE) {
      static_cast<PtySession*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  }
  // The emulator's answers to queries, and the keys typed, go to the
  // program; bytes the terminal would not take are told.
  static void Reply(const char* bytes, std::size_t length, void* user) {
    const int master = static_cast<PtySession*>(user)->master_;
    while (length > 0) {
      const ssize_t written = write(master, bytes, length);
      if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (written <= 0) {
        std::fprintf(stderr, "bytes for the program not sent: %s\n", std::strerror(errno));
        return;
      }
      bytes += written;
      length -= static_cast<std::size_t>(written);
    }
  }
};

namespace {

const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = EmulatorHooks::Property,
    .bell = EmulatorHooks::Bell,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

}  // namespace

PtySession::PtySession(const SessionOptions& options)
    : columns_(options.columns), rows_(options.rows), as_a_job_(options.as_a_job) {
  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, EmulatorHooks::Reply, this);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
  vterm_screen_reset(screen_, 1);

  // Everything the child needs is made before the fork.
  const std::string program = std::filesystem::absolute(options.program).string();
  const std::string folder = options.folder.string();
  std::vector<std::string> environment = ProgramEnvironment(options);
  std::vector<char*> envp;
  for (std::string& entry : environment) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::string argv0 = options.program.filename().string();
  char* argv[] = {argv0.data(), nullptr};

  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns_);
  size.ws_row = static_cast<unsigned short>(rows_);
  // Sessions may start from several threads at once. Until this session's
  // master is marked close-on-exec and the parent's copy of its terminal side
  // is closed, a program started by another thread would inherit them, and
  // this terminal would stay open after its own program ended.
  static std::mutex starting;
  const std::lock_guard<std::mutex> one_at_a_time(starting);
  const pid_t child = forkpty(&master_, nullptr, nullptr, &size);
  if (child == 0) {
    if (options.user && (setgroups(options.user->groups.size(), options.user->groups.data()) != 0 ||
                         setgid(options.user->gid) != 0 || setuid(options.user->uid) != 0)) {
      _exit(124);
    }
    if (chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    if (options.as_a_job) {
      const pid_t job = fork();
      if (job == 0) {
        // Into the foreground as a shell puts a job there; a group in the
        // background may do so only while it ignores SIGTTOU.
        signal(SIGTTOU, SIG_IGN);
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
      }
      if (job < 0) {
        _exit(125);
      }
      // The stand-in shell waits through stops and ends as its job ended.
      int status = 0;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  if (child < 0) {
    master_ = -1;
    return;
  }
  child_ = child;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtySession::~PtySession() {
  if (child_ > 0 && !exit_status_) {
    kill(child_, SIGKILL);
    int status = 0;
    waitpid(child_, &status, 0);
  }
  if (pidfd_ >= 0) {
    close(pidfd_);
  }
  if (master_ >= 0) {
    close(master_);
  }
  vterm_free(vterm_);
}

void PtySession::SendKeys(std::string_view bytes) {
  EmulatorHooks::Reply(bytes.data(), bytes.size(), this);
}

bool PtySession::Pump(milliseconds wait) {
  if (output_closed_) {
    return false;
  }
  pollfd ready{master_, POLLIN, 0};
  const int polled = poll(&ready, 1, static_cast<int>(wait.count()));
  if (polled < 0 && errno == EINTR) {
    return true;
  }
  if (polled <= 0) {
    return polled == 0;
  }
  std::array<char, 8192> bytes;
  const ssize_t got = read(master_, bytes.data(), bytes.size());
  if (got > 0) {
    bytes_received_ += static_cast<std::size_t>(got);
    vterm_input_write(vterm_, bytes.data(), static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
    return true;
  }
  output_closed_ = true;  // EIO: every descriptor of the program's side is closed
  return false;
}

bool PtySession::WaitUntil(const std::function<bool()>& condition, milliseconds timeout) {
  const steady_clock::time_point deadline = steady_clock::now() + timeout;
  for (;;) {
    if (condition()) {
      return true;
    }
    if (steady_clock::now() >= deadline) {
      return false;
    }
    // Short slices, so that a condition on something other than the screen
    // (a file the program writes) is seen soon after it comes true.
    const milliseconds slice = std::min(milliseconds(RemainingMs(deadline)), milliseconds(20));
    if (!Pump(slice)) {
      // Nothing more will come: the condition can no longer change.
      return condition();
    }
  }
}

bool PtySession::WaitForText(int row, std::string_view text, milliseconds timeout) {
  return WaitUntil([&] { return RowText(row).find(text) != std::string::npos; }, timeout);
}

bool PtySession::Reap(milliseconds wait) {
  if (exit_status_) {
    return true;
  }
  int status = 0;
  pid_t done = waitpid(child_, &status, WNOHANG);
  if (done == 0 && wait.count() > 0) {
    if (pidfd_ >= 0) {
      pollfd ended{pidfd_, POLLIN, 0};
      poll(&ended, 1, static_cast<int>(wait.count()));
    } else {
      // Without process descriptors there is nothing to wait on: look again soon.
      poll(nullptr, 0, static_cast<int>(std::min<long long>(wait.count(), 10)));
    }
    done = waitpid(child_, &status, WNOHANG);
  }
  if (done != child_) {
    return false;
  }
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

std::optional<int> PtySession::WaitForExit(milliseconds timeout) {
  const steady_clock::time_point deadline = steady_clock::now() + timeout;
  // First all the output, then the child itself.
  while (!output_closed_ && steady_clock::now() < deadline) {
    Pump(milliseconds(RemainingMs(deadline)));
  }
  while (!Reap(milliseconds(RemainingMs(deadline)))) {
    if (steady_clock::now() >= deadline) {
      return std::nullopt;
    }
  }
  return exit_status_;
}

void PtySession::Signal(int signal) {
  if (child_ <= 0 || exit_status_) {
    return;
  }
  const pid_t job = as_a_job_ ? tcgetpgrp(master_) : -1;
  if (job > 0 && job != child_) {
    kill(-job, signal);
  } else {
    kill(child_, signal);
  }
}

bool PtySession::Stopped() const {
  const pid_t job = as_a_job_ ? tcgetpgrp(master_) : child_;
  std::ifstream stat("/proc/" + std::to_string(job > 0 ? job : child_) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  // "pid (name) state ...": the name may hold blanks and parentheses.
  const std::size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

void PtySession::Resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);  // the kernel tells the program by SIGWINCH
}

std::uint8_t PtySession::CellChar(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  if (cell.chars[0] == 0) {
    return 0x20;  // never written
  }
  const std::optional<std::uint8_t> byte = ByteOf(static_cast<char32_t>(cell.chars[0]));
  return byte ? *byte : '?';
}

std::string PtySession::JoinedRows(int first, int last) const {
  std::string text;
  for (int row = first; row <= last; ++row) {
    std::string line = RowText(row);
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
  }
  return text;
}

bool PtySession::LooksLike(int row, int column, std::uint8_t character,
                           std::uint8_t attribute) const {
  const bool blank = character == 0x20 || character == 0x00 || character == 0xFF;
  if (CellChar(row, column) != (character == 0x00 ? 0x20 : character)) {
    return false;
  }
  const std::uint8_t seen = blank ? 0x70 : 0xFF;
  return ((CellAttr(row, column) ^ attribute) & seen) == 0;
}

std::uint8_t PtySession::CellAttr(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  int foreground = PcColourOf(cell.fg, 7);
  // An eight-colour terminal is sent bright colours as bold.
  if (cell.attrs.bold && foreground < 8) {
    foreground += 8;
  }
  const int background = PcColourOf(cell.bg, 0) & 7;
  return static_cast<std::uint8_t>((cell.attrs.blink ? 0x80 : 0) | (background << 4) | foreground);
}

std::string PtySession::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    text.push_back(static_cast<char>(CellChar(row, column)));
  }
  return text;
}

std::string PtySession::RowUtf8(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    AppendUtf8(text, cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]));
  }
  return text;
}

Cursor PtySession::CursorPos() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return Cursor{position.row + 1, position.col + 1, cursor_visible_};
}

bool PtySession::PenIsDefault() const {
  VTermState* state = vterm_obtain_state(vterm_);
  VTermValue foreground{}, background{}, bold{}, blink{};
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &foreground);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &background);
  vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
  vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &blink);
  return VTERM_COLOR_IS_DEFAULT_FG(&foreground.color) &&
         VTERM_COLOR_IS_DEFAULT_BG(&background.color) && !bold.boolean && !blink.boolean;
}

}  // namespace klas::e2e
