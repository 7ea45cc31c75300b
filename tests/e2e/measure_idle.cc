// Measures what a program costs while it waits at its main menu: it runs on a
// pseudo-terminal of 80 x 25 in a fresh folder holding the package's screen
// images; once its menu is on the screen, the processor time it uses and the
// bytes it writes to the terminal are counted for a few seconds.
//
//   klas_measure_idle PACKAGE_FOLDER [SECONDS [PROGRAM MENU_IMAGE]]
//
// Exits 0 when the program used less than 2% of one core and wrote nothing.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "screens/image.h"
#include "tests/e2e/pty_session.h"

namespace {

namespace fs = std::filesystem;
using klas::e2e::PtySession;

constexpr double kMostCpuPercent = 2.0;

// Processor time used by process `pid` so far, in nanoseconds; -1 when it
// cannot be read.
long long CpuNanoseconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long long on_cpu = -1;
  if (schedstat >> on_cpu) {
    return on_cpu;
  }
  // Without scheduler statistics: user and system time in clock ticks.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  if (after_name == std::string::npos) {
    return -1;
  }
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = after_name + 2; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(line[i]);
    }
  }
  if (fields.size() < 13) {
    return -1;
  }
  const long long ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
  return ticks * 1'000'000'000 / sysconf(_SC_CLK_TCK);
}

bool ShowsImage(const PtySession& session, const klas::TextBuffer& image) {
  for (int row = 1; row <= klas::kRows; ++row) {
    for (int column = 1; column <= klas::kColumns; ++column) {
      const std::uint8_t character = image.Char(row, column);
      if (!session.LooksLike(row, column, character, image.Attr(row, column))) {
        return false;
      }
    }
  }
  return true;
}

int Measure(const fs::path& package, double seconds, const std::string& program,
            const std::string& menu_image) {
  std::string name = (fs::temp_directory_path() / "klas-idle-XXXXXX").string();
  if (mkdtemp(name.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path folder = name;
  for (const fs::directory_entry& entry : fs::directory_iterator(package)) {
    const bool executable =
        (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (entry.is_regular_file() && !executable) {
      fs::copy_file(entry.path(), folder / entry.path().filename());
    }
  }
  std::ifstream file(package / menu_image, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                        std::istreambuf_iterator<char>()};
  klas::TextBuffer image;
  if (!klas::DecodeImage(bytes, image).ok()) {
    std::fprintf(stderr, "cannot read the image %s\n", menu_image.c_str());
    return 2;
  }

  int result = 2;
  {
    klas::e2e::SessionOptions options;
    options.program = package / program;
    options.folder = folder;
    PtySession session(options);
    if (!session.started() || !session.WaitUntil([&] { return ShowsImage(session, image); })) {
      std::fprintf(stderr, "%s did not show %s\n", program.c_str(), menu_image.c_str());
    } else {
      const std::size_t bytes_before = session.BytesReceived();
      const long long cpu_before = CpuNanoseconds(session.pid());
      const auto start = std::chrono::steady_clock::now();
      session.WaitUntil([] { return false; },
                        std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const long long cpu = CpuNanoseconds(session.pid()) - cpu_before;
      const std::size_t written = session.BytesReceived() - bytes_before;
      const double percent = 100.0 * static_cast<double>(cpu) / 1e9 / elapsed;
      std::printf(
          "%s waiting at its main menu for %.1f s: %.2f%% of one core (%.1f ms of processor "
          "time), %zu bytes written to the terminal after the first screen.\n",
          program.c_str(), elapsed, percent, static_cast<double>(cpu) / 1e6, written);
      const bool fine = cpu_before >= 0 && percent < kMostCpuPercent && written == 0;
      std::printf("%s (expected below %.0f%% and 0 bytes)\n", fine ? "OK" : "TOO COSTLY",
                  kMostCpuPercent);
      result = fine ? 0 : 1;
    }
  }
  fs::remove_all(folder);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc == 4 || argc > 5) {
    std::fprintf(stderr, "usage: %s PACKAGE_FOLDER [SECONDS [PROGRAM MENU_IMAGE]]\n", argv[0]);
    return 2;
  }
  const double seconds = argc >= 3 ? std::atof(argv[2]) : 5.0;
  const std::string program = argc == 5 ? argv[3] : "KLASWORK";
  const std::string menu_image = argc == 5 ? argv[4] : "SCHOOL.MEN";
  return Measure(argv[1], seconds, program, menu_image);
}
