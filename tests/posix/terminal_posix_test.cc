// The real terminal on a pseudo-terminal: raw mode in and out, what is
// written for a screen, keys read with the Esc timeout, the size check, and
// the terminal given back on every way out.
#include "posix/terminal_posix.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

namespace klas {
namespace {

using namespace std::chrono_literals;

constexpr char kLeave[] = "\x1b[0m\x1b[?25h";
constexpr char kMark[] = "<<mark>>";

// A pseudo-terminal: the program's side (`slave`) and the side a terminal
// emulator would hold (`master`). It starts in the ordinary cooked mode.
class Pty {
 public:
  Pty(int columns = 80, int rows = 25) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    tcgetattr(slave, &cooked);
  }
  ~Pty() {
    if (master >= 0) {
      close(master);
    }
    close(slave);
  }

  void Resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(master, TIOCSWINSZ, &size);
  }

  // Everything the program side wrote so far: a mark is written after it and
  // read back, so no byte still on its way is missed.
  std::string Output() {
    EXPECT_EQ(write(slave, kMark, sizeof kMark - 1), static_cast<ssize_t>(sizeof kMark - 1));
    return ReadUntil(kMark);
  }

  // Reads until `end` has come (and returns what came before it) or the
  // program side has gone.
  std::string ReadUntil(const std::string& end) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.find(end) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) {
        continue;
      }
      char bytes[4096];
      const ssize_t n = read(master, bytes, sizeof bytes);
      if (n <= 0) {
        break;
      }
      got.append(bytes, static_cast<std::size_t>(n));
    }
    const std::size_t at = got.find(end);
    return at == std::string::npos ? got : got.substr(0, at);
  }

  void Type(const std::string& keys) {
    EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  int master = -1;
  int slave = -1;
  termios cooked{};
};

std::unique_ptr<PosixTerminal> OpenOn(Pty& pty, ColourMode mode = ColourMode::kSixteen) {
  Result<std::unique_ptr<PosixTerminal>> terminal =
      PosixTerminal::Open(TerminalFds{pty.slave, pty.slave}, mode, CodePage::Pc437(), nullptr);
  EXPECT_TRUE(terminal.ok()) << terminal.status().message();
  return terminal.ok() ? std::move(terminal.value()) : nullptr;
}

TextBuffer Sample() {
  TextBuffer screen;
  screen.Fill(' ', Attribute(15, 1));
  const std::string title = "SCHOOL";
  for (std::size_t i = 0; i < title.size(); ++i) {
    screen.Put(3, 10 + static_cast<int>(i), static_cast<std::uint8_t>(title[i]), Attribute(14, 1));
  }
  screen.Put(1, 1, 0xC9, Attribute(11, 1));  // a frame corner
  return screen;
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

TEST(PosixTerminal, RefusesWhatIsNotATerminal) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  Result<std::unique_ptr<PosixTerminal>> terminal = PosixTerminal::Open(
      TerminalFds{pipe_fds[0], pipe_fds[1]}, ColourMode::kSixteen, CodePage::Pc437());
  ASSERT_FALSE(terminal.ok());
  EXPECT_NE(terminal.status().message().find("terminal"), std::string::npos);

  Pty pty;
  Result<std::unique_ptr<PosixTerminal>> output_not_terminal = PosixTerminal::Open(
      TerminalFds{pty.slave, pipe_fds[1]}, ColourMode::kSixteen, CodePage::Pc437());
  EXPECT_FALSE(output_not_terminal.ok());
  termios mode{};
  tcgetattr(pty.slave, &mode);
  EXPECT_TRUE(SameMode(mode, pty.cooked)) << "a refused terminal is left as it was";
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(PosixTerminal, OnlyOneAtATime) {
  Pty pty;
  auto terminal = OpenOn(pty);
  ASSERT_TRUE(terminal);
  EXPECT_FALSE(PosixTerminal::Open(TerminalFds{pty.slave, pty.slave}, ColourMode::kSixteen,
                                   CodePage::Pc437())
                   .ok());
}

TEST(PosixTerminal, RawWhileOpenAndGivenBackUnclearedWhenDestroyed) {
  Pty pty;
  {
    auto terminal = OpenOn(pty);
    ASSERT_TRUE(terminal);
    termios raw{};
    tcgetattr(pty.slave, &raw);
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(raw.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(raw.c_oflag & OPOST);
    terminal->Show(Sample(), Cursor{2, 2, false});
    pty.Output();
  }
  termios after{};
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(SameMode(after, pty.cooked));
  EXPECT_EQ(pty.Output(), kLeave) << "colours reset and cursor shown; nothing cleared or moved";
}

TEST(PosixTerminal, SameScreenAgainWritesNothing) {
  Pty pty;
  auto terminal = OpenOn(pty);
  ASSERT_TRUE(terminal);
  TextBuffer screen = Sample();
  terminal->Show(screen, Cursor{});
  const std::string first = pty.Output();
  EXPECT_NE(first.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(first.find("\u2554"), std::string::npos) << "C9h as its double frame corner";
  EXPECT_NE(first.find("SCHOOL"), std::string::npos);

  terminal->Show(screen, Cursor{});
  EXPECT_EQ(pty.Output(), "");
  EXPECT_EQ(terminal->ReadKey(0ms), "");
  EXPECT_EQ(pty.Output(), "") << "a poll with no key sends nothing either";

  // The blanks after the title kept its yellow, which looks the same on them:
  // only the foreground is sent again.
  screen.Put(3, 10, 'X', Attribute(15, 1));
  terminal->Show(screen, Cursor{});
  EXPECT_EQ(pty.Output(), "\x1b[3;10H\x1b[97mX\x1b[H");
}

TEST(PosixTerminal, KeysComeDecodedAndInOrder) {
  Pty pty;
  auto terminal = OpenOn(pty);
  ASSERT_TRUE(terminal);
  pty.Type("1\x1b[A\r\x7f\x1b[1;3S\xc3\xa9");
  EXPECT_EQ(terminal->ReadKey(2s), "1");
  EXPECT_EQ(terminal->ReadKey(2s), std::string("\0H", 2));
  EXPECT_EQ(terminal->ReadKey(2s), "\r") << "Enter stays CR: no translation in raw mode";
  EXPECT_EQ(terminal->ReadKey(2s), "\b");
  EXPECT_EQ(terminal->ReadKey(2s), std::string("\0k", 2));
  EXPECT_EQ(terminal->ReadKey(2s), "\x82");
  EXPECT_EQ(terminal->ReadKey(0ms), "");
  EXPECT_EQ(pty.Output(), "") << "typed keys are not echoed";
}

TEST(PosixTerminal, EscAloneComesAfterTheTimeout) {
  Pty pty;
  auto terminal = OpenOn(pty);
  ASSERT_TRUE(terminal);
  pty.Type("\x1b");
  EXPECT_EQ(terminal->ReadKey(2s), "\x1b");
  pty.Type("\x1b");
  std::string key;
  for (int polls = 0; key.empty() && polls < 200; ++polls) {
    key = terminal->ReadKey(1ms);  // polls shorter than the timeout still get it
  }
  EXPECT_EQ(key, "\x1b");
}

TEST(PosixTerminal, CharacterOutsideTheCodePageRingsTheBell) {
  Pty pty;
  auto terminal = OpenOn(pty);
  ASSERT_TRUE(terminal);
  pty.Type(
      "\xe2\x82\xac"
      "a");  // the euro sign, then a
  EXPECT_EQ(terminal->ReadKey(2s), "a");
  EXPECT_EQ(pty.Output(), "\a");
}

TEST(PosixTerminal, BellIsOneBelAndSoundIsSilent) {
  Pty pty;
  auto terminal = OpenOn(pty);
  ASSERT_TRUE(terminal);
  terminal->Bell();
  EXPECT_EQ(pty.Output(), "\a");
  terminal->Sound(500, 110ms);
  EXPECT_EQ(pty.Output(), "");
}

TEST(PosixTerminal, TooSmallShowsAMessageUntilLargeEnough) {
  Pty pty(60, 20);
  auto terminal = OpenOn(pty);
  ASSERT_TRUE(terminal);
  const TextBuffer screen = Sample();
  terminal->Show(screen, Cursor{});
  const std::string message = pty.Output();
  EXPECT_NE(message.find("KLAS needs a terminal of at least 80 columns and 25 rows;\r\n"
                         "this one has 60 x 20. Please make it larger."),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("SCHOOL"), std::string::npos);
  terminal->Show(screen, Cursor{});
  EXPECT_EQ(pty.Output(), "");

  // Keys typed while the notice hides the screen act on nothing.
  pty.Type("P\rANNA\x1b[C");
  EXPECT_EQ(terminal->ReadKey(100ms), "");

  pty.Resize(79, 40);
  raise(SIGWINCH);  // this process is not on the pty, so the kernel does not send it
  terminal->Show(screen, Cursor{});
  EXPECT_NE(pty.Output().find("this one has 79 x 40"), std::string::npos);

  pty.Resize(100, 30);
  raise(SIGWINCH);
  EXPECT_EQ(terminal->ReadKey(0ms), "");  // a waiting program redraws too
  const std::string redrawn = pty.Output();
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redrawn.find("SCHOOL"), std::string::npos);
  terminal->Show(screen, Cursor{});
  EXPECT_EQ(pty.Output(), "");
  pty.Type("x");
  EXPECT_EQ(terminal->ReadKey(1000ms), "x");  // only what was typed once the screen showed
}

TEST(BreakIntoLines, BreaksBetweenWordsAndCutsOnlyWhatIsLongerThanALine) {
  const struct {
    std::string text;
    int width;
    std::string lines;
  } cases[] = {
      {"make it larger", 80, "make it larger"}, {"make it larger", 14, "make it larger"},
      {"make it larger", 13, "make it|larger"}, {"make it larger", 7, "make it|larger"},
      {"make it larger", 6, "make|it|larger"},  {"make it larger", 4, "make|it|larg|er"},
      {"80 x 25.", 1, "8|0|x|2|5|."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BreakIntoLines(c.text, c.width, "|"), c.lines) << c.width << ": " << c.text;
  }
}

// Run in a child process: takes the terminal on `pty`, shows the sample
// screen, says "<<ready>>" and reads keys until `last` is typed (any key when
// it is empty), then exits with 3 without destroying the terminal, so that
// the exit handler must give it back.
[[noreturn]] void HoldTheTerminal(Pty& pty, const std::string& last) {
  close(pty.master);
  auto opened = PosixTerminal::Open(TerminalFds{pty.slave, pty.slave}, ColourMode::kSixteen,
                                    CodePage::Pc437());
  if (!opened.ok()) {
    std::_Exit(100);
  }
  opened.value()->Show(Sample(), Cursor{5, 6, true});
  const char ready[] = "<<ready>>";
  if (write(pty.slave, ready, sizeof ready - 1) < 0) {
    std::_Exit(101);
  }
  for (;;) {
    const std::string key = opened.value()->ReadKey(1000ms);
    if (!key.empty() && (last.empty() || key == last)) {
      std::exit(3);
    }
  }
}

// Ways out of a program that has the terminal, each run in a child process.
struct WayOut {
  std::string name;
  std::function<void(pid_t, Pty&)> leave;
  std::function<void(int status)> check;
};

TEST(PosixTerminal, GivenBackOnEveryWayOut) {
  const auto killed_by = [](int signal) {
    return [signal](int status) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    };
  };
  const auto send = [](int signal) { return [signal](pid_t child, Pty&) { kill(child, signal); }; };
  const WayOut ways[] = {
      {"SIGTERM", send(SIGTERM), killed_by(SIGTERM)},
      {"SIGHUP", send(SIGHUP), killed_by(SIGHUP)},
      {"SIGINT", send(SIGINT), killed_by(SIGINT)},
      {"exit", [](pid_t, Pty& pty) { pty.Type("x"); },
       [](int status) { EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3); }},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.name);
    Pty pty;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HoldTheTerminal(pty, "");
    }
    pty.ReadUntil("<<ready>>");
    way.leave(child, pty);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    way.check(status);
    termios after{};
    tcgetattr(pty.slave, &after);
    EXPECT_TRUE(SameMode(after, pty.cooked));
    EXPECT_EQ(pty.Output(), kLeave);
  }
}

TEST(PosixTerminal, StopGivesTheTerminalBackAndContinueTakesItAndDrawsAgain) {
  Pty pty;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A group of its own, as a shell gives each job: the kernel does not stop
    // a group that no parent in its session could continue.
    setpgid(0, 0);
    HoldTheTerminal(pty, "x");
  }
  pty.ReadUntil("<<ready>>");
  termios raw{};
  tcgetattr(pty.slave, &raw);
  ASSERT_FALSE(SameMode(raw, pty.cooked));

  kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "status " << status;
  termios stopped{};
  tcgetattr(pty.slave, &stopped);
  EXPECT_TRUE(SameMode(stopped, pty.cooked)) << "the shell gets its terminal back";
  EXPECT_EQ(pty.Output(), kLeave);

  kill(child, SIGCONT);
  const std::string redrawn = pty.ReadUntil("SCHOOL");
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos) << "the whole screen again";
  termios continued{};
  tcgetattr(pty.slave, &continued);
  EXPECT_TRUE(SameMode(continued, raw));

  pty.Type("x");
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "status " << status;
}

TEST(PosixTerminal, ProgramEndsWhenTheTerminalGoesAway) {
  Pty pty;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HoldTheTerminal(pty, "");  // nothing is typed: only the hang-up ends it
  }
  pty.ReadUntil("<<ready>>");
  close(pty.master);
  pty.master = -1;
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGHUP) << "status " << status;
}

}  // namespace
}  // namespace klas
