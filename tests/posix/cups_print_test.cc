// Printing through the real lp and a real print scheduler, into queues whose
// device is a file (started by tests/cups/start-cups.sh, which writes the env
// file that KLAS_CUPS_ENV names). Without KLAS_CUPS_ENV the tests are skipped,
// unless KLAS_REQUIRE_CUPS=1 says the scheduler must be there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "posix/printer_lp.h"

namespace klas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The KEY=VALUE lines of an env file.
std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos)
      values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// The output, standard and error, of a shell command.
std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return "cannot run " + command;
  char chunk[512];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    output.append(chunk, got);
  ::pclose(pipe);
  return output;
}

// Sets an environment variable (or removes it) for one test and puts the old
// value back afterwards.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str()))
      old_ = old;
    Set(value);
  }
  ~EnvOverride() { Set(old_); }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

class CupsPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* env_file = std::getenv("KLAS_CUPS_ENV");
    const char* required = std::getenv("KLAS_REQUIRE_CUPS");
    if (env_file == nullptr || *env_file == '\0') {
      if (required != nullptr && std::string(required) == "1") {
        FAIL() << "KLAS_REQUIRE_CUPS=1, but KLAS_CUPS_ENV names no print scheduler "
                  "(tests/cups/start-cups.sh starts one and prints its env file)";
      }
      GTEST_SKIP() << "KLAS_CUPS_ENV is not set: no print scheduler to print through "
                      "(tests/cups/start-cups.sh starts one and prints its env file)";
    }
    auto values = ReadEnvFile(env_file);
    for (const char* key : {"CUPS_SERVER", "KLAS_CUPS_QUEUE", "KLAS_CUPS_OUTPUT",
                            "KLAS_CUPS_REJECT_QUEUE", "KLAS_CUPS_REJECT_OUTPUT"}) {
      ASSERT_FALSE(values[key].empty()) << env_file << " gives no " << key;
    }
    queue_ = values["KLAS_CUPS_QUEUE"];
    output_ = values["KLAS_CUPS_OUTPUT"];
    reject_queue_ = values["KLAS_CUPS_REJECT_QUEUE"];
    reject_output_ = values["KLAS_CUPS_REJECT_OUTPUT"];
    held_queue_ = values["KLAS_CUPS_HELD_QUEUE"];
    // lp's choice of queue, as the programs meet it: the default destination.
    env_.emplace_back(std::make_unique<EnvOverride>("CUPS_SERVER", values["CUPS_SERVER"]));
    env_.emplace_back(std::make_unique<EnvOverride>("LPDEST", std::nullopt));
    env_.emplace_back(std::make_unique<EnvOverride>("PRINTER", std::nullopt));
    std::string state = Shell("lpstat -r");
    ASSERT_NE(state.find("scheduler is running"), std::string::npos) << state;
  }

  // Waits until `queue` holds no unfinished job; fails after 30 seconds.
  void WaitUntilDone(const std::string& queue) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string jobs;
    while (std::chrono::steady_clock::now() < deadline) {
      jobs = Shell("lpstat -o " + queue);
      if (jobs.empty())
        return;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "jobs still waiting in " << queue << ":\n" << jobs;
  }

  std::vector<std::unique_ptr<EnvOverride>> env_;
  std::string queue_, output_, reject_queue_, reject_output_, held_queue_;
};

// Each page is one job, and the job's bytes are the page's glyphs in UTF-8
// with a newline after every line, nothing added, nothing changed.
TEST_F(CupsPrintTest, EachPageReachesTheDefaultQueueByteForByte) {
  struct Page {
    std::vector<std::string> lines;
    std::string job;
  };
  const Page pages[] = {
      {{"ASSIGNMENT SHEET", "Name: Ren\x82 Dupont   ", "", "\x01\x1f\x7f|\xb0\xdb|\xff"},
       "ASSIGNMENT SHEET\n"
       "Name: Ren\xC3\xA9 Dupont   \n"
       "\n"
       "\xE2\x98\xBA\xE2\x96\xBC\xE2\x8C\x82|\xE2\x96\x91\xE2\x96\x88|\xC2\xA0\n"},
      {{"Second page, one line"}, "Second page, one line\n"},
  };
  LpPrinter printer("lp", "KLAS test page");
  for (const Page& page : pages) {
    SCOPED_TRACE(page.lines.front());
    std::ofstream(output_, std::ios::trunc).close();
    Status printed = printer.PrintPage(page.lines, "");
    ASSERT_TRUE(printed.ok()) << printed.message();
    WaitUntilDone(queue_);
    EXPECT_EQ(Contents(output_), page.job);
  }
}

// A queue that refuses jobs: lp fails, the page goes nowhere, and the message
// says why. Once the queue accepts jobs again the same page prints.
TEST_F(CupsPrintTest, AQueueThatRejectsJobsGivesAnError) {
  EnvOverride destination("LPDEST", reject_queue_);
  std::string said = Shell("cupsreject " + reject_queue_);
  ASSERT_TRUE(said.empty()) << said;
  struct AcceptAgain {
    std::string queue;
    ~AcceptAgain() { Shell("cupsaccept " + queue); }
  } accept_again{reject_queue_};
  std::ofstream(reject_output_, std::ios::trunc).close();

  LpPrinter printer;
  Status printed = printer.PrintPage({"refused"}, "");
  ASSERT_FALSE(printed.ok());
  EXPECT_NE(printed.message().find("not accepting jobs"), std::string::npos) << printed.message();
  EXPECT_EQ(Shell("lpstat -o " + reject_queue_), "");

  said = Shell("cupsaccept " + reject_queue_);
  ASSERT_TRUE(said.empty()) << said;
  printed = printer.PrintPage({"refused"}, "");
  ASSERT_TRUE(printed.ok()) << printed.message();
  WaitUntilDone(reject_queue_);
  EXPECT_EQ(Contents(reject_output_), "refused\n");
}

// The queue lists each job by its name, where a job without one shows as
// "(stdin)": the program's name and the student's, and of a name from outside
// with controls in it, the rest with "?" in their places (the scheduler would
// list such a name as "Untitled").
TEST_F(CupsPrintTest, TheQueueListsEachJobByItsName) {
  ASSERT_FALSE(held_queue_.empty()) << "the print scheduler has no stopped queue";
  EnvOverride destination("LPDEST", held_queue_);
  struct CancelAll {
    std::string queue;
    ~CancelAll() { Shell("cancel -a " + queue); }
  } cancel_all{held_queue_};
  LpPrinter programs("lp", "KLASWORK");
  Status printed = programs.PrintPage({"a sheet"}, "ANNA SMITH          ");
  ASSERT_TRUE(printed.ok()) << printed.message();
  LpPrinter tool("lp", "klasdata report");
  printed = tool.PrintDocument("%PDF-1.5\n", "A\x1B[2JB");
  ASSERT_TRUE(printed.ok()) << printed.message();
  const std::string listed = Shell("lpq -P " + held_queue_);
  EXPECT_NE(listed.find("KLASWORK: ANNA SMITH "), std::string::npos) << listed;
  EXPECT_NE(listed.find("klasdata report: A?[2JB"), std::string::npos) << listed;
  EXPECT_EQ(listed.find('\x1B'), std::string::npos) << listed;
}

TEST_F(CupsPrintTest, ASchedulerThatCannotBeReachedGivesAnError) {
  EnvOverride server("CUPS_SERVER", (fs::temp_directory_path() / "klas-no-such.sock").string());
  LpPrinter printer;
  Status printed = printer.PrintPage({"nowhere"}, "");
  ASSERT_FALSE(printed.ok());
  EXPECT_NE(printed.message().find("lp: "), std::string::npos) << printed.message();
}

}  // namespace
}  // namespace klas
