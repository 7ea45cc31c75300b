// A command-line program run to its end as a shell runs it: its output and
// errors kept, its exit status, and what memory it took at most.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/package_folder.h"

namespace klas::e2e {

struct ToolRun {
  int status = -1;  // the exit status, or -1 when it did not end in time or was killed
  std::string out, err;
  // The most resident memory the program had, as its last look at
  // /proc/PID/status before it ended showed it; 0 when it ended too soon to
  // be seen. (The wait's own figure would count the memory of this process,
  // which the child had until it started the program.)
  long peak_kib = 0;
};

// The peak resident memory, in KiB, of process `pid` once it runs `name`;
// 0 before that, or once it has ended.
inline long PeakOf(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool running_it = false;
  long peak = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Name:")) {
      const std::string shown = line.substr(line.find_first_not_of(" \t", 5));
      running_it = shown == name.substr(0, 15);
    } else if (line.starts_with("VmHWM:")) {
      peak = std::stol(line.substr(6));
    }
  }
  return running_it ? peak : 0;
}

struct ToolOptions {
  std::filesystem::path folder;   // where it runs
  std::filesystem::path scratch;  // where its output and errors are kept
  std::string input = "/dev/null";
  std::uint64_t address_space = 0;                 // its limit (ulimit -v), 0 for none
  std::map<std::string, std::string> environment;  // set beside the inherited one
  std::chrono::milliseconds limit = std::chrono::seconds(10);
  std::optional<mode_t> umask;  // the one it starts with, or the test's own
  // In a process group of its own, which a run out of time ends whole: for
  // a program that starts others and waits for them.
  bool own_group = false;
  // Its supplementary groups, where not empty (root only); else the test's.
  std::vector<gid_t> groups;
};

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Kills `child` and waits for it; with `whole_group`, its process group
// too, whose others get a few seconds to end and let go of what they held.
inline void KillRun(pid_t child, bool whole_group) {
  ::kill(whole_group ? -child : child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto given = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (whole_group && ::kill(-child, 0) == 0 && std::chrono::steady_clock::now() < given) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
        ::dup2(err_fd, 2) < 0 || ::chdir(options.folder.c_str()) != 0 ||
        (options.own_group && ::setpgid(0, 0) != 0)) {
      ::_exit(127);
    }
    if (options.umask) {
      ::umask(*options.umask);
    }
    if (!options.groups.empty() && ::setgroups(options.groups.size(), options.groups.data()) != 0) {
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
  if (options.own_group) {
    ::setpgid(child, child);  // as the child does, whichever runs first
  }
  ToolRun run;
  const std::string name = std::filesystem::path(program).filename().string();
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      KillRun(child, options.own_group);
      return run;
    }
    run.peak_kib = std::max(run.peak_kib, PeakOf(child, name));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

// Runs the package's klasdata with `args` in `folder`, its output kept in
// files of `scratch`; waits at most kWaitLimit.
inline ToolRun RunKlasdata(const fs::path& folder, const fs::path& scratch,
                           const std::vector<std::string>& args) {
  ToolOptions options;
  options.folder = folder;
  options.scratch = scratch;
  options.limit = kWaitLimit;
  return RunTool((kPackage / "klasdata").string(), args, options);
}

}  // namespace klas::e2e
