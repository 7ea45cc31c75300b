// A running program killed as it enters a chosen system call, through
// strace's fault injection: a kill at an exact step of the real program,
// where a kill timed from outside lands wherever the program happens to be.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace klas::e2e {

class KillAtCall {
 public:
  // Kills process `pid` with SIGKILL as it enters its `count`th call of
  // `call` (a system call's name, such as "fdatasync") from now on.
  KillAtCall(pid_t pid, const std::string& call, int count) {
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, told[1], 2);
    std::vector<std::string> words = {
        "strace",
        "-p",
        std::to_string(pid),
        "-o",
        "/dev/null",
        "-e",
        "trace=" + call,
        "-e",
        "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(count)};
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (::posix_spawnp(&tracer_, "strace", &actions, nullptr, argv.data(), environ) != 0) {
      tracer_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(told[1]);
    // strace says so on its standard error once the program is held.
    const std::string attached = "Process " + std::to_string(pid) + " attached";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (tracer_ > 0 && said_.find(attached) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{told[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) {
        continue;
      }
      char bytes[256];
      const ssize_t got = ::read(told[0], bytes, sizeof bytes);
      if (got <= 0) {
        break;  // strace ended: it could not trace the program
      }
      said_.append(bytes, static_cast<std::size_t>(got));
    }
    ::close(told[0]);
    attached_ = said_.find(attached) != std::string::npos;
  }
  // strace ends with the program it kills; one that still traces a program
  // that never made the call lets go of it.
  ~KillAtCall() {
    if (tracer_ > 0) {
      ::kill(tracer_, SIGTERM);
      int status = 0;
      ::waitpid(tracer_, &status, 0);
    }
  }
  KillAtCall(const KillAtCall&) = delete;
  KillAtCall& operator=(const KillAtCall&) = delete;

  // Whether strace holds the program; else what it said.
  bool attached() const { return attached_; }
  const std::string& said() const { return said_; }

 private:
  pid_t tracer_ = -1;
  bool attached_ = false;
  std::string said_;
};

}  // namespace klas::e2e
