// The real klasdata's reports on paper: handed to lp as one job, through a
// stand-in lp and through the real print scheduler.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/assign/sheet.h"
#include "tests/e2e/package_folder.h"
#include "tests/e2e/printers.h"

namespace klas::e2e {
namespace {

using testing::Sheet;

struct ToolRun {
  int status = -1;  // the exit status, or -1 when it did not end in time
  std::string out, err;
};

class Report : public PackageFolder {
 protected:
  void SetUp() override {
    PackageFolder::SetUp();
    std::ofstream records(folder_ / "ASSIGN.REC", std::ios::binary);
    for (const Sheet& sheet : std::vector<Sheet>{
             {"ANNA SMITH", "CLASS 5", {{"FRACTIONS", "7"}, {"DECIMALS", "8"}}},
             {"BERT JONES", "CLASS 5", {{"FRACTIONS", "9"}, {"DECIMALS", "6"}}},
             {"CARL", "CLASS 6", {{"READING", "B"}}},
         }) {
      records << sheet.Bytes();
    }
  }

  // Runs klasdata in the folder with `environment` added to its own.
  ToolRun Run(const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& environment) {
    const fs::path out = folder_ / "klasdata.out";
    const fs::path err = folder_ / "klasdata.err";
    const std::string program = (kPackage / "klasdata").string();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
          ::chdir(folder_.c_str()) != 0) {
        ::_exit(127);
      }
      for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ToolRun run;
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Contents("klasdata.out");
    run.err = Contents("klasdata.err");
    return run;
  }
};

TEST_F(Report, GoesToLpAsOneJobThePdfItself) {
  const StandInLp lp(folder_ / "bin", 0);
  const ToolRun run =
      Run({"report", "ASSIGN.REC", "--class", "CLASS 5", "--print", "-o", "copy.pdf"},
          {{"PATH", lp.Path()}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "The report of ASSIGN.REC is in copy.pdf.\n"
            "The report of ASSIGN.REC went to the printer.\n");
  ASSERT_EQ(lp.Calls(), 1);
  const std::string pdf = Contents("copy.pdf");
  EXPECT_TRUE(pdf.starts_with("%PDF-"));
  EXPECT_EQ(lp.Job(1), pdf);
  EXPECT_EQ(lp.Args(1), "-s -t KLAS report\n");
}

TEST_F(Report, ThatLpRefusesIsToldWithLpsWords) {
  const StandInLp lp(folder_ / "bin", 1);
  const ToolRun run = Run({"report", "ASSIGN.REC", "--print"}, {{"PATH", lp.Path()}});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "klasdata: The report was not printed: lp: Error - scheduler not responding.\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(folder_ / "report.pdf"));
  // Without lp at all.
  const ToolRun missing =
      Run({"report", "ASSIGN.REC", "--print"}, {{"PATH", (folder_ / "nowhere").string()}});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "klasdata: The report was not printed: the print program lp is not installed\n");
}

TEST_F(Report, PrintedThroughARealPrintQueue) {
  const auto scheduler = PrintScheduler();
  KLAS_REQUIRE_PRINT_SCHEDULER(scheduler);
  const std::string queue = scheduler->at("KLAS_CUPS_REPORTS_QUEUE");
  const fs::path output = scheduler->at("KLAS_CUPS_REPORTS_OUTPUT");
  std::ofstream(output, std::ios::trunc).close();
  const std::string server = scheduler->at("CUPS_SERVER");
  const auto jobs_done = [&] {
    const std::string command =
        "CUPS_SERVER='" + server + "' lpstat -W completed -o " + queue + " 2>/dev/null";
    int lines = 0;
    FILE* pipe = ::popen(command.c_str(), "r");
    for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) {
      lines += c == '\n';
    }
    if (pipe != nullptr) {
      ::pclose(pipe);
    }
    return lines;
  };
  const int before = jobs_done();
  const ToolRun run =
      Run({"report", "ASSIGN.REC", "--class", "CLASS 5", "--print", "-o", "copy.pdf"},
          {{"CUPS_SERVER", server}, {"LPDEST", queue}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(FileBecomes(output, Contents("copy.pdf")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (jobs_done() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(jobs_done(), before + 1);
}

}  // namespace
}  // namespace klas::e2e
