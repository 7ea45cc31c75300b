// Printing through lp, with stand-in lp scripts first on PATH: the bytes and
// arguments lp gets, lp's failures as the reasons the screen shows, an lp that
// is missing, never ends, leaves a child behind or takes only part of the
// page, lp ended with the program, and silence on this program's own output.
#include "posix/printer_lp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

namespace klas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Whether process `pid` has ended: gone, or a zombie that nobody has waited
// for yet.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && line.substr(after_name + 2, 1) == "Z";
}

// Waits up to `limit` for process `pid` to end.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  while (!Ended(pid)) {
    if (SteadyClock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a folder with its stand-in lp, placed first on PATH (or, for
// a missing lp, a PATH of empty folders only).
class LpPrinterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "klas-lp-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::create_directory(folder_ / "bin");
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", ((folder_ / "bin").string() + ":" + old_path_).c_str(), 1);
    // A closed pipe must not be able to kill the test process unnoticed.
    old_pipe_action_ = std::signal(SIGPIPE, SIG_DFL);
  }
  void TearDown() override {
    for (const char* left : {"left", "pid"}) {
      if (pid_t pid = Pid(left, 0ms); pid > 0 && !Ended(pid))
        ::kill(pid, SIGKILL);  // what a failing test left running
    }
    ::setenv("PATH", old_path_.c_str(), 1);
    std::signal(SIGPIPE, old_pipe_action_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    // Every lp started was waited for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }

  // Writes the stand-in lp with `body` as its shell commands; $OUT is the
  // test's folder.
  void StandIn(const std::string& body) {
    const fs::path lp = folder_ / "bin" / "lp";
    std::ofstream(lp) << "#!/bin/sh\nOUT='" << folder_.string() << "'\n" << body << "\n";
    fs::permissions(lp, fs::perms::owner_all);
  }

  // A stand-in that keeps its arguments, one a line, and its input.
  void RecordingStandIn() {
    StandIn(
        "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done >\"$OUT/arguments\"\n"
        "cat >\"$OUT/input\"");
  }

  // The process id a stand-in wrote into the file `name` of the test's
  // folder, waiting up to `limit` for it; 0 when there is none.
  pid_t Pid(const std::string& name, std::chrono::milliseconds limit = 2s) const {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
      std::ifstream file(folder_ / name);
      pid_t pid = 0;
      if (file >> pid)
        return pid;
      if (SteadyClock::now() >= deadline)
        return 0;
      std::this_thread::sleep_for(10ms);
    }
  }

  fs::path folder_;
  std::string old_path_;
  void (*old_pipe_action_)(int) = SIG_DFL;
};

TEST_F(LpPrinterTest, SendsThePageAsUtf8GlyphsWithANewlineAfterEachLine) {
  RecordingStandIn();
  const std::vector<std::string> page = {
      "Name: Ren\x82 Dupont   ",  // é, trailing blanks kept
      "",
      "\x01\x1f\x7f|\xb0\xdb|\xff",  // ☺ ▼ ⌂ | ░ █ | no-break space
      "Grade: A+",
  };
  LpPrinter printer;
  Status printed = printer.PrintPage(page, "");
  ASSERT_TRUE(printed.ok()) << printed.message();
  EXPECT_EQ(Contents(folder_ / "input"),
            "Name: Ren\xC3\xA9 Dupont   \n"
            "\n"
            "\xE2\x98\xBA\xE2\x96\xBC\xE2\x8C\x82|\xE2\x96\x91\xE2\x96\x88|\xC2\xA0\n"
            "Grade: A+\n");
}

// A document (a PDF report) goes to lp as it is, every byte, as one job;
// one too large for the pipe is fed while lp reads it.
TEST_F(LpPrinterTest, SendsADocumentByteForByteAsOneJob) {
  RecordingStandIn();
  std::string document = "%PDF-1.5\n";
  for (int k = 0; k < 300000; ++k) {
    document += static_cast<char>(k * 7 % 256);
  }
  LpPrinter printer("lp", "klasdata report");
  Status printed = printer.PrintDocument(document, "ASSIGN.REC");
  ASSERT_TRUE(printed.ok()) << printed.message();
  EXPECT_TRUE(Contents(folder_ / "input") == document);
  EXPECT_EQ(Contents(folder_ / "arguments"), "-s\n-t\nklasdata report: ASSIGN.REC\n");

  StandIn("head -c 10 >/dev/null\nexit 0");
  printed = printer.PrintDocument(document, "");
  ASSERT_FALSE(printed.ok());
  EXPECT_EQ(printed.message(), "lp took only part of the document");
}

// lp's arguments: -s, then -t and the job's name as one argument of its own,
// never through a shell: the program's name and the title, blanks at the
// title's ends left off, code page 437 in UTF-8, whatever would act on a
// terminal that lists the queue as "?", cut at the print system's limit.
TEST_F(LpPrinterTest, ArgumentsAreSilentModeAndTheJobsNameWhenThereIsOne) {
  enum class Job { kPage, kDocument };
  struct Case {
    const char* what;
    std::string source;
    Job job;
    std::string title;  // code page 437 for a page, UTF-8 for a document
    std::string arguments;
  };
  std::string long_name;
  for (int k = 0; k < 200; ++k) {
    long_name += "\xC3\xA9";  // é
  }
  std::string cut = "KLAS: ";
  for (int k = 0; k < 124; ++k) {
    cut += "\xC3\xA9";  // 6 + 124 * 2 = 254 bytes: another é would pass 255
  }
  const Case cases[] = {
      {"no name at all", "", Job::kPage, "", "-s\n"},
      {"the program alone", "KLASWORK", Job::kPage, "", "-s\n-t\nKLASWORK\n"},
      {"a name as stored, blanks at the end", "KLASWORK", Job::kPage, "ANNA SMITH          ",
       "-s\n-t\nKLASWORK: ANNA SMITH\n"},
      {"a name of blanks", "KLASEXAM", Job::kPage, std::string(20, ' '), "-s\n-t\nKLASEXAM\n"},
      {"the title alone", "", Job::kPage, " ANNA ", "-s\n-t\nANNA\n"},
      {"code page 437, its controls' glyphs", "KLASWORK", Job::kPage, "REN\x90 \x1B[2J\x07",
       "-s\n-t\nKLASWORK: REN\xC3\x89 \xE2\x86\x90[2J\xE2\x80\xA2\n"},
      {"an option and a shell's signs, kept as they are", "KLASWORK", Job::kPage,
       "-d ELSEWHERE; $(ID) `ID` 'A' \"B\" *",
       "-s\n-t\nKLASWORK: -d ELSEWHERE; $(ID) `ID` 'A' \"B\" *\n"},
      {"a document", "klasdata report", Job::kDocument, "ASSIGN.REC, CLASS 5",
       "-s\n-t\nklasdata report: ASSIGN.REC, CLASS 5\n"},
      {"controls, C1, an override, bytes not UTF-8", "klasdata report", Job::kDocument,
       "A\x1B]0;X\x07"
       "B\nC\tD\x7F\xC2\x9B\xE2\x80\xAE"
       "E\xFF\xC3"
       "F",
       "-s\n-t\nklasdata report: A?]0;X?B?C?D???E??F\n"},
      {"cut between two characters", "KLAS", Job::kDocument, long_name, "-s\n-t\n" + cut + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingStandIn();
    LpPrinter printer("lp", c.source);
    Status printed = c.job == Job::kPage ? printer.PrintPage({"x"}, c.title)
                                         : printer.PrintDocument("x", c.title);
    ASSERT_TRUE(printed.ok()) << printed.message();
    EXPECT_EQ(Contents(folder_ / "arguments"), c.arguments);
  }
}

// The reason is the first line lp wrote to its error output, as the screen
// shows it, or what lp's end says where it wrote nothing.
TEST_F(LpPrinterTest, AFailingLpGivesItsReason) {
  struct Case {
    const char* what;
    std::string script;
    std::string reason;
  };
  const Case cases[] = {
      {"no default destination",
       "cat >/dev/null\necho 'lp: Error - No default destination.' >&2\nexit 1",
       "lp: Error - No default destination."},
      {"first line of several, after blank lines",
       "cat >/dev/null\nprintf '\\n  lp: Destination \"x\" is not accepting jobs.\\nmore\\n' >&2\n"
       "exit 1",
       "lp: Destination \"x\" is not accepting jobs."},
      {"in another language: UTF-8 in code page 437, \"?\" for what it lacks",
       "cat >/dev/null\nprintf 'lp: Ung\\303\\274ltiges Ziel \\342\\200\\223 \\tkein Drucker.\\n' "
       ">&2\n"
       "exit 1",
       "lp: Ung\x81ltiges Ziel ?  kein Drucker."},
      {"controls and a right-to-left override in a queue's name, written out",
       "cat >/dev/null\nprintf 'lp: Error - \\033]0;TITLE\\007\\033[2J\\342\\200\\256x\\n' >&2\n"
       "exit 1",
       "lp: Error - \\x1B]0;TITLE\\x07\\x1B[2J\\u202Ex"},
      {"silent failure", "cat >/dev/null\nexit 3", "lp failed with exit status 3"},
      {"killed", "kill -KILL $$", "lp was ended by a signal (Killed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn(c.script);
    LpPrinter printer;
    Status printed = printer.PrintPage({"a line"}, "");
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.message(), c.reason);
  }
}

TEST_F(LpPrinterTest, AnLpThatCannotBeRunIsTold) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"missing from PATH", [] {}, "the print program lp is not installed"},
      {"not executable",
       [&] {
         StandIn("exit 0");
         fs::permissions(folder_ / "bin" / "lp", fs::perms::owner_read | fs::perms::owner_write);
       },
       std::string("the print program lp could not be started: ") + std::strerror(EACCES)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder_ / "bin" / "lp");
    c.make();
    ::setenv("PATH", (folder_ / "bin").string().c_str(), 1);  // no other lp
    LpPrinter printer;
    Status printed = printer.PrintPage({"a line"}, "");
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.message(), c.reason);
  }
}

// lp that never ends is ended at the time limit, with everything it started,
// and the page fails: at once where it ends on SIGTERM, a second later
// (SIGKILL) where it does not.
TEST_F(LpPrinterTest, AnLpThatNeverEndsIsEndedAtTheTimeLimit) {
  struct Case {
    const char* what;
    std::string script;
    std::chrono::milliseconds at_most;
  };
  const Case cases[] = {
      {"sleeps", "echo $$ >\"$OUT/pid\"\nsleep 1000 & echo $! >\"$OUT/left\"\nexec sleep 1000",
       1900ms},
      {"ignores SIGTERM",
       "trap '' TERM\necho $$ >\"$OUT/pid\"\nsleep 1000 & echo $! >\"$OUT/left\"\n"
       "while :; do sleep 0.05; done",
       2900ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder_ / "pid");
    fs::remove(folder_ / "left");
    StandIn(c.script);
    LpPrinter printer("lp", {}, 1s);
    const auto start = SteadyClock::now();
    Status printed = printer.PrintPage({"a line"}, "");
    const auto took = SteadyClock::now() - start;
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.message(), "lp did not answer within 1 second");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, c.at_most);
    EXPECT_TRUE(Ended(Pid("pid"))) << "lp";
    EXPECT_TRUE(EndsWithin(Pid("left"), 1s)) << "what lp started";
  }
}

// The tests' setting of the limit: a whole number of seconds from 1 to 600;
// anything else leaves the program's own 30 seconds.
TEST(LpTimeLimitSetting, AWholeNumberOfSecondsOrThirty) {
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {nullptr, 30s}, {"", 30s},
      {"2", 2s},      {"1", 1s},
      {"600", 600s},  {"601", 30s},
      {"0", 30s},     {"02", 30s},
      {"-5", 30s},    {"2.5", 30s},
      {"2s", 30s},    {" 2", 30s},
      {"abc", 30s},   {"99999999999999999999", 30s},
  };
  for (const auto& [setting, limit] : cases) {
    EXPECT_EQ(LpPrinter::TimeLimitFrom(setting), limit) << (setting ? setting : "unset");
  }
  EXPECT_EQ(LpPrinter::kTimeLimit, 30s);
}

// lp has ended, but something it started still holds its error output: the
// page's outcome is lp's own, at once.
TEST_F(LpPrinterTest, WhatLpLeavesRunningIsNotWaitedFor) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::string> reason;  // none: printed
  };
  const Case cases[] = {
      {"printed", "cat >/dev/null\nsleep 20 & echo $! >\"$OUT/left\"\nexit 0", std::nullopt},
      {"failed",
       "cat >/dev/null\necho 'lp: Error - x' >&2\nsleep 20 & echo $! >\"$OUT/left\"\nexit 1",
       "lp: Error - x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(folder_ / "left");
    StandIn(c.script);
    LpPrinter printer;
    const auto start = SteadyClock::now();
    Status printed = printer.PrintPage({"a line"}, "");
    EXPECT_LT(SteadyClock::now() - start, 2s);
    if (c.reason) {
      ASSERT_FALSE(printed.ok());
      EXPECT_EQ(printed.message(), *c.reason);
    } else {
      EXPECT_TRUE(printed.ok()) << printed.message();
    }
    ::kill(Pid("left"), SIGKILL);
  }
}

// lp that ends with status 0 before it has read the whole page did not print
// it: on a page that the pipe holds whole, and on one far larger than the
// pipe, where the rest of the page cannot even be sent. The latter must not
// end this process with SIGPIPE either.
TEST_F(LpPrinterTest, AnLpThatTakesOnlyPartOfThePageHasNotPrintedIt) {
  struct Case {
    const char* what;
    std::string script;
    std::size_t lines;
    std::string reason;
  };
  const Case cases[] = {
      {"the first line", "read -r line\nexit 0", 3, "lp took only part of the page"},
      {"ten bytes", "head -c 10 >/dev/null\nexit 0", 3, "lp took only part of the page"},
      {"nothing of a large page", "exit 0", 50000, "lp took only part of the page"},
      {"nothing of a large page, and fails", "exit 1", 50000, "lp failed with exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn(c.script);
    LpPrinter printer;
    Status printed = printer.PrintPage(std::vector<std::string>(c.lines, std::string(80, 'x')), "");
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.message(), c.reason);
  }
}

// The program ended while lp runs: by a signal it gives the terminal back on,
// lp is ended first and then the signal ends the program; by SIGKILL, lp is
// ended with it. The printing runs in a child process, which the test ends.
TEST_F(LpPrinterTest, LpEndsWhenTheProgramIsEndedWhilePrinting) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    fs::remove(folder_ / "pid");
    StandIn("echo $$ >\"$OUT/pid\"\nexec sleep 1000");
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      LpPrinter printer;
      (void)printer.PrintPage({"a line"}, "");
      ::_exit(0);  // only when the signal did not end it
    }
    const pid_t lp = Pid("pid");
    ASSERT_GT(lp, 0);
    const auto start = SteadyClock::now();
    ::kill(program, signal);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(program, &wait_status, 0), program);
    EXPECT_LT(SteadyClock::now() - start, 2s);
    ASSERT_TRUE(WIFSIGNALED(wait_status)) << wait_status;
    EXPECT_EQ(WTERMSIG(wait_status), signal);
    EXPECT_TRUE(EndsWithin(lp, 1s));
  }
}

// Where SIGCHLD is ignored the system waits for lp itself: its exit can no
// longer be read, and the page fails at once instead of waiting in vain.
TEST_F(LpPrinterTest, WhereLpsExitCannotBeReadThePageFailsAtOnce) {
  StandIn("cat >/dev/null\nexit 0");
  const auto old_action = std::signal(SIGCHLD, SIG_IGN);
  LpPrinter printer("lp", {}, 5s);
  const auto start = SteadyClock::now();
  Status printed = printer.PrintPage({"a line"}, "");
  const auto took = SteadyClock::now() - start;
  std::signal(SIGCHLD, old_action);
  ASSERT_FALSE(printed.ok());
  EXPECT_EQ(printed.message(), "the print program lp could not be watched");
  EXPECT_LT(took, 2s);
}

// lp's chatter on its output and error output reaches neither of this
// program's: the terminal belongs to the screen.
TEST_F(LpPrinterTest, NothingOfLpReachesTheProgramsOutput) {
  StandIn(
      "cat >/dev/null\necho 'request id is klas-1 (1 file(s))'\necho 'lp: a warning' >&2\n"
      "echo 'on the terminal' >/dev/stdout\nexit 0");
  const fs::path out_file = folder_ / "stdout", err_file = folder_ / "stderr";
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = ::dup(STDOUT_FILENO), saved_err = ::dup(STDERR_FILENO);
  int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);

  LpPrinter printer;
  Status printed = printer.PrintPage({"a line"}, "");

  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  for (int fd : {saved_out, saved_err, out, err})
    ::close(fd);
  EXPECT_TRUE(printed.ok()) << printed.message();
  EXPECT_EQ(Contents(out_file), "");
  EXPECT_EQ(Contents(err_file), "");
}

}  // namespace
}  // namespace klas
