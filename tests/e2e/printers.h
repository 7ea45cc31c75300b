// Printers for the end-to-end runs: a stand-in lp placed first on PATH that
// keeps every job it is given, and the real print scheduler that the test
// command starts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "tests/e2e/pty_session.h"

namespace klas::e2e {

// A folder with an `lp` that stores each job's input as job.1, job.2, ... and
// its arguments as args.1, ..., one a line; it fails its first `failures` jobs the way
// lp does when the scheduler is away.
class StandInLp {
 public:
  StandInLp(const std::filesystem::path& folder, int failures) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    std::ofstream script(folder_ / "lp");
    script << "#!/bin/sh\n"
           << "dir='" << folder_.string() << "'\n"
           << "n=$(( $(cat \"$dir/count\" 2>/dev/null || echo 0) + 1 ))\n"
           << "echo $n > \"$dir/count\"\n"
           << "if [ $n -le " << failures << " ]; then\n"
           << "  cat >/dev/null; echo 'lp: Error - scheduler not responding.' >&2; exit 1\n"
           << "fi\n"
           << "printf '%s\\n' \"$@\" > \"$dir/args.$n\"\n"
           << "cat > \"$dir/job.$n\"\n";
    script.close();
    std::filesystem::permissions(folder_ / "lp", std::filesystem::perms::owner_all);
  }

  // The PATH that finds this lp first.
  std::string Path() const { return folder_.string() + ":" + std::getenv("PATH"); }
  // How often lp was started.
  int Calls() const { return std::stoi(Read("count").value_or("0")); }
  // The input of the `n`th call (from 1), if that call printed.
  std::optional<std::string> Job(int n) const { return Read("job." + std::to_string(n)); }
  std::optional<std::string> Args(int n) const { return Read("args." + std::to_string(n)); }

 private:
  std::optional<std::string> Read(const std::string& name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    if (!file) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::filesystem::path folder_;
};

// The private print scheduler of the test command, as its environment file
// describes it; none when the tests run without one.
inline std::optional<std::map<std::string, std::string>> PrintScheduler() {
  const char* path = std::getenv("KLAS_CUPS_ENV");
  if (path == nullptr) {
    return std::nullopt;
  }
  std::ifstream file(path);
  std::map<std::string, std::string> settings;
  for (std::string line; std::getline(file, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos) {
      settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return settings;
}

// Skips the test when no scheduler runs, except where one is required.
#define KLAS_REQUIRE_PRINT_SCHEDULER(settings)                                      \
  do {                                                                              \
    if (!(settings)) {                                                              \
      const char* required = std::getenv("KLAS_REQUIRE_CUPS");                      \
      if (required != nullptr && std::string(required) == "1") {                    \
        FAIL() << "KLAS_REQUIRE_CUPS=1 but KLAS_CUPS_ENV names no print scheduler"; \
      }                                                                             \
      GTEST_SKIP() << "no print scheduler: run ./test.sh as root to start one";     \
    }                                                                               \
  } while (false)

// Waits until `path` holds `expected`, reading it again and again.
inline bool FileBecomes(const std::filesystem::path& path, const std::string& expected,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(path, std::ios::binary);
    seen.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (seen == expected) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << path << " holds " << seen.size() << " bytes:\n" << seen;
  return false;
}

}  // namespace klas::e2e
