// Printing through lp, with stand-in lp scripts first on PATH: the bytes and
// arguments lp gets, lp's failures as error messages, an lp that ends without
// reading its input, and silence on this program's own output.
#include "services/posix/printer_lp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace klas {
namespace {

namespace fs = std::filesystem;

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
  Status printed = printer.PrintPage(page);
  ASSERT_TRUE(printed.ok()) << printed.message();
  EXPECT_EQ(Contents(folder_ / "input"),
            "Name: Ren\xC3\xA9 Dupont   \n"
            "\n"
            "\xE2\x98\xBA\xE2\x96\xBC\xE2\x8C\x82|\xE2\x96\x91\xE2\x96\x88|\xC2\xA0\n"
            "Grade: A+\n");
}

TEST_F(LpPrinterTest, ArgumentsAreSilentModeAndTheTitleWhenGiven) {
  struct Case {
    std::string title;
    std::string arguments;
  };
  for (const Case& c : {Case{"", "-s\n"}, Case{"KLASWORK", "-s\n-t\nKLASWORK\n"},
                        Case{"two words", "-s\n-t\ntwo words\n"}}) {
    RecordingStandIn();
    LpPrinter printer("lp", c.title);
    Status printed = printer.PrintPage({"x"});
    ASSERT_TRUE(printed.ok()) << printed.message();
    EXPECT_EQ(Contents(folder_ / "arguments"), c.arguments) << "title \"" << c.title << "\"";
  }
}

TEST_F(LpPrinterTest, AFailingLpGivesAnErrorWithItsMessage) {
  struct Case {
    const char* what;
    std::string script;
    std::string message;  // what the error message holds
  };
  const Case cases[] = {
      {"no default destination",
       "cat >/dev/null\necho 'lp: Error - No default destination.' >&2\nexit 1",
       "lp: Error - No default destination."},
      {"first line of several, after blank lines",
       "cat >/dev/null\nprintf '\\n  lp: Destination \"x\" is not accepting jobs.\\nmore\\n' >&2\n"
       "exit 1",
       "lp: Destination \"x\" is not accepting jobs."},
      {"silent failure", "cat >/dev/null\nexit 3", "exit status 3"},
      {"killed", "kill -KILL $$", "Killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn(c.script);
    LpPrinter printer;
    Status printed = printer.PrintPage({"a line"});
    ASSERT_FALSE(printed.ok());
    EXPECT_NE(printed.message().find(c.message), std::string::npos) << printed.message();
    EXPECT_EQ(printed.message().find('\n'), std::string::npos) << printed.message();
  }
}

TEST_F(LpPrinterTest, ALpMissingFromPathIsAnError) {
  ::setenv("PATH", (folder_ / "bin").string().c_str(), 1);  // holds no lp
  LpPrinter printer;
  Status printed = printer.PrintPage({"a line"});
  ASSERT_FALSE(printed.ok());
  EXPECT_NE(printed.message().find(std::strerror(ENOENT)), std::string::npos) << printed.message();
}

// A page far larger than the pipe can hold, to an lp that ends at once: the
// write meets a closed reader, which must come back as an error and not as a
// signal that ends this process.
TEST_F(LpPrinterTest, AnLpThatEndsWithoutReadingDoesNotKillTheProgram) {
  const std::vector<std::string> page(50000, std::string(80, 'x'));
  for (const char* script : {"exit 0", "exit 1"}) {
    SCOPED_TRACE(script);
    StandIn(script);
    LpPrinter printer;
    Status printed = printer.PrintPage(page);
    EXPECT_FALSE(printed.ok());
  }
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
  Status printed = printer.PrintPage({"a line"});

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
