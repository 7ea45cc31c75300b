// A command-line program run to its end as a shell runs it: its output and
// errors kept, its exit status, and what memory it took at most.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace klas::e2e {

struct ToolRun {
  int status = -1;  // the exit status, or -1 when it did not end in time or was killed
  std::string out, err;
  long peak_kib = 0;  // the most resident memory it had
};

struct ToolOptions {
  std::filesystem::path folder;   // where it runs
  std::filesystem::path scratch;  // where its output and errors are kept
  std::string input = "/dev/null";
  std::uint64_t address_space = 0;                 // its limit (ulimit -v), 0 for none
  std::map<std::string, std::string> environment;  // set beside the inherited one
  std::chrono::milliseconds limit = std::chrono::seconds(10);
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                       const ToolOptions& options) {
  const std::filesystem::path out = options.scratch / "tool.out";
  const std::filesystem::path err = options.scratch / "tool.err";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int in_fd = ::open(options.input.c_str(), O_RDONLY);
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
        ::dup2(err_fd, 2) < 0 || ::chdir(options.folder.c_str()) != 0) {
      ::_exit(127);
    }
    for (const auto& [name, value] : options.environment) {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    if (options.address_space != 0) {
      const rlimit limit{options.address_space, options.address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) {
        ::_exit(127);
      }
    }
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::wait4(child, &status, 0, &usage);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(out);
  run.err = Slurp(err);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

}  // namespace klas::e2e
