// KLASWORK printing on a real terminal through stand-in lp programs that
// fail, are missing, hang or take their time: the message and its reason,
// Esc back to the sheet, the time limit, keys and a resize kept while lp
// runs, and lp ended with the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "assign/program.h"
#include "store/record.h"
#include "tests/assign/sheet.h"
#include "tests/e2e/package_folder.h"
#include "text/cp437.h"

namespace klas::e2e {
namespace {

using testing::Pad;
using testing::Sheet;
using SteadyClock = std::chrono::steady_clock;

constexpr char kMessage[] =
    "      Printer is NOT ON, or OUT OF PAPER. Check & press any key to continue!    ";
constexpr char kRight[] = "\x1b[C";
constexpr char kEsc[] = "\x1b";

// What every cell of the terminal shows: its character and colours, of a
// blank only the background, since a blank shows no foreground.
std::string Cells(const PtySession& session) {
  std::string cells;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const std::uint8_t character = session.CellChar(row, column);
      const bool blank = character == 0x20 || character == 0x00 || character == 0xFF;
      cells += static_cast<char>(blank ? 0x20 : character);
      cells += static_cast<char>(session.CellAttr(row, column) & (blank ? 0x70 : 0xFF));
    }
  }
  return cells;
}

// Where two sets of cells differ, for a failure's message.
std::string Difference(const std::string& expected, const std::string& shown) {
  std::string told;
  for (std::size_t i = 0; i + 1 < expected.size() && i + 1 < shown.size() && told.size() < 500;
       i += 2) {
    if (expected.compare(i, 2, shown, i, 2) != 0) {
      char line[80];
      std::snprintf(line, sizeof line, "row %zu column %zu: %02X/%02X, expected %02X/%02X\n",
                    i / 2 / kColumns + 1, i / 2 % kColumns + 1, shown[i] & 0xFF,
                    shown[i + 1] & 0xFF, expected[i] & 0xFF, expected[i + 1] & 0xFF);
      told += line;
    }
  }
  return told;
}

// The cells once the terminal has shown no change for a moment: the whole
// of the program's last frame.
std::string Settled(PtySession& session) {
  for (;;) {
    const std::string cells = Cells(session);
    if (!session.WaitUntil([&] { return Cells(session) != cells; },
                           std::chrono::milliseconds(300))) {
      return cells;
    }
  }
}

// The processor time process `pid` has used so far.
std::chrono::milliseconds ProcessorTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n >= 14) {
      ticks += std::stoll(field);  // user, then system time
    }
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// Whether process `pid` has ended: gone, or a zombie nobody waited for yet.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

class Printing : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    fs::create_directory(folder_ / "bin");
    std::string bytes = kFirst.Bytes() + kSecond.Bytes();
    std::ofstream(folder_ / "ASSIGN.REC", std::ios::binary) << bytes;
  }
  void TearDown() override {
    if (pid_t lp = LpPid(std::chrono::milliseconds(0)); lp > 0 && !Ended(lp)) {
      ::kill(lp, SIGKILL);  // what a failing test left running
    }
    PackageFolder::TearDown();
  }

  // Puts an lp made of `body` (shell commands; $OUT is its folder) first on
  // the program's PATH.
  SessionOptions WithLp(const std::string& body) {
    const fs::path lp = folder_ / "bin" / "lp";
    std::ofstream(lp) << "#!/bin/sh\nOUT='" << (folder_ / "bin").string() << "'\n" << body << "\n";
    fs::permissions(lp, fs::perms::owner_all);
    SessionOptions options = Options("KLASWORK");
    options.environment.push_back({"PATH", (folder_ / "bin").string() + ":" + std::getenv("PATH")});
    return options;
  }

  // The process id the stand-in lp wrote into its folder's file "pid".
  pid_t LpPid(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
      std::ifstream file(folder_ / "bin" / "pid");
      pid_t pid = 0;
      if (file >> pid) {
        return pid;
      }
      if (SteadyClock::now() >= deadline) {
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Looks up ANNA, whose first sheet is then shown.
  static void ShowFirstSheet(PtySession& session) {
    ASSERT_TRUE(ShowsImage(session, "SCHOOL.MEN"));
    session.SendKeys("2");
    ASSERT_TRUE(ShowsImage(session, "ASSMODIF.INS"));
    session.SendKeys(" ");
    ASSERT_TRUE(session.WaitUntil([&] { return session.CursorPos() == Cursor{12, 29, true}; }));
    session.SendKeys("anna\r");
    ASSERT_TRUE(Shows(session, kFirst));
  }
  static bool Shows(PtySession& session, const Sheet& sheet) {
    return session.WaitForText(2, Pad(sheet.klass, 31));
  }

  static inline const Sheet kFirst{"ANNA", "FIRST", {{"FRACTIONS", "A+"}}};
  static inline const Sheet kSecond{"ANNA", "SECOND", {{"READING", "B"}}};
};

// The page never printed: row 1 has the message, row 25 the reason and the
// way out; Esc gives up and leaves the sheet on the screen cell for cell as
// it was, its keys working.
TEST_F(Printing, AFailingPrinterSaysWhyAndEscGoesBackToTheSheet) {
  struct Case {
    const char* what;
    std::string lp;  // the stand-in's commands; empty: no lp anywhere on PATH
    std::string reason;
  };
  const Case cases[] = {
      {"no default destination",
       "cat >/dev/null\necho 'lp: Error - No default destination.' >&2\nexit 1",
       "lp: Error - No default destination."},
      {"lp not installed", "", "the print program lp is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options = WithLp(c.lp);
    if (c.lp.empty()) {
      fs::remove(folder_ / "bin" / "lp");
      options.environment.back().second = (folder_ / "bin").string();
    }
    PtySession session(options);
    ASSERT_TRUE(session.started());
    ShowFirstSheet(session);
    const std::string before = Settled(session);
    session.SendKeys("p");
    ASSERT_TRUE(ShowsText(session, 1, kMessage));
    EXPECT_EQ(session.CellAttr(1, 1), Attribute(31, 4));
    const std::string reason_row = session.RowText(25);
    EXPECT_TRUE(reason_row.starts_with(" " + c.reason + "  ")) << reason_row;
    EXPECT_TRUE(reason_row.ends_with("  Esc: stop printing ")) << reason_row;
    EXPECT_TRUE(session.WaitUntil([&] { return session.Bells() == 2; }));
    session.SendKeys(kEsc);
    EXPECT_TRUE(session.WaitUntil([&] { return Cells(session) == before; }))
        << Difference(before, Cells(session));
    session.SendKeys(kRight);  // the sheet's keys go on
    EXPECT_TRUE(Shows(session, kSecond));
    session.SendKeys("q");
    EXPECT_EQ(session.WaitForExit(), 0);
    EXPECT_EQ(session.Bells(), 2);
  }
}

// lp that never ends: at the time limit (shortened to 2 seconds here; the
// program's own is 30), during which the program sleeps, lp is ended and the
// message comes with its reason; the program answers a key at once.
TEST_F(Printing, AHangingLpIsEndedAtTheTimeLimitAndTheProgramAnswersAgain) {
  SessionOptions options = WithLp("echo $$ >\"$OUT/pid\"\nexec sleep 1000");
  options.environment.push_back({"KLAS_LP_SECONDS", "2"});
  PtySession session(options);
  ASSERT_TRUE(session.started());
  ShowFirstSheet(session);
  session.SendKeys("p");
  const auto asked = SteadyClock::now();
  const pid_t lp = LpPid();
  ASSERT_GT(lp, 0);
  const auto processor_before = ProcessorTime(session.pid());
  ASSERT_TRUE(ShowsText(session, 1, kMessage, std::chrono::seconds(10)));
  const auto waited = SteadyClock::now() - asked;
  const auto processor_used = ProcessorTime(session.pid()) - processor_before;
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(5));
  std::printf(
      "[ measured ] waited %lld ms for lp, using %lld ms of processor time\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()),
      static_cast<long long>(processor_used.count()));
  EXPECT_LT(processor_used, std::chrono::milliseconds(100)) << "the wait must sleep";
  EXPECT_TRUE(session.RowText(25).starts_with(" lp did not answer within 2 seconds  "))
      << session.RowText(25);
  EXPECT_TRUE(Ended(lp));
  session.SendKeys(kEsc);
  EXPECT_TRUE(ShowsText(session, 1, std::string(80, ' ')));
  EXPECT_TRUE(session.WaitUntil([&] {
    return session.RowText(25).find("P print") != std::string::npos;
  })) << session.RowText(25);
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

// A key typed and a window resized while lp works are not lost: once the
// page is out, the program answers the key (the next sheet), and on the next
// page shows the resize (a terminal too small).
TEST_F(Printing, KeysAndAResizeWhileLpWorksAreAnsweredAfterThePage) {
  PtySession session(
      WithLp("n=$(ls \"$OUT\" | grep -c '^job')\necho $$ >\"$OUT/pid.$n\"\nsleep 1\n"
             "cat >\"$OUT/job.$n\""));
  ASSERT_TRUE(session.started());
  ShowFirstSheet(session);
  const auto lp_started = [&](int n) {
    return session.WaitUntil(
        [&] { return fs::exists(folder_ / "bin" / ("pid." + std::to_string(n))); });
  };
  const auto job = [&](int n) {
    std::ifstream file(folder_ / "bin" / ("job." + std::to_string(n)), std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  };

  session.SendKeys("p");
  ASSERT_TRUE(lp_started(0));
  session.SendKeys(kRight);
  EXPECT_TRUE(Shows(session, kSecond));
  EXPECT_NE(job(0).find("CLASS: FIRST"), std::string::npos) << job(0);

  session.SendKeys("p");
  ASSERT_TRUE(lp_started(1));
  session.Resize(70, 25);
  ASSERT_TRUE(ShowsText(session, 1, "KLAS needs a terminal of at least 80 columns"))
      << session.RowText(1);
  EXPECT_NE(job(1).find("CLASS: SECOND"), std::string::npos) << job(1);
  session.Resize(80, 25);
  EXPECT_TRUE(Shows(session, kSecond));
  session.SendKeys("q");
  EXPECT_EQ(session.WaitForExit(), 0);
}

// The program ended while lp runs ends lp too: by the signals it gives the
// terminal back on, which still end it at once, and by SIGKILL.
TEST_F(Printing, EndingTheProgramWhileLpRunsEndsLp) {
  for (int signal : {SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    fs::remove(folder_ / "bin" / "pid");
    PtySession session(WithLp("echo $$ >\"$OUT/pid\"\nexec sleep 1000"));
    ASSERT_TRUE(session.started());
    ShowFirstSheet(session);
    session.SendKeys("p");
    const pid_t lp = LpPid();
    ASSERT_GT(lp, 0);
    session.Signal(signal);
    EXPECT_EQ(session.WaitForExit(std::chrono::seconds(3)), 128 + signal);
    if (signal != SIGKILL) {
      EXPECT_TRUE(session.PenIsDefault()) << "the terminal is given back";
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(2);
    while (!Ended(lp) && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Ended(lp));
  }
}

}  // namespace
}  // namespace klas::e2e
