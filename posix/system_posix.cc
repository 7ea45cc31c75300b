#include "posix/system_posix.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>

#include "platform/code_page_setting.h"
#include "posix/files_posix.h"
#include "posix/printer_lp.h"
#include "posix/terminal_posix.h"
#include "text/escape.h"

namespace klas {

namespace {

// For the tests of the real programs only: KLAS_TEST_PAUSE_PERCENT=N (1 to
// 99) makes every pause last N percent of its length, so that a run through
// many screens does not wait out each message. Unset, or anything else, the
// pauses last as long as they should.
int PausePercent() {
  const char* setting = std::getenv("KLAS_TEST_PAUSE_PERCENT");
  if (setting == nullptr) {
    return 100;
  }
  char* end = nullptr;
  const long percent = std::strtol(setting, &end, 10);
  return end != setting && *end == '\0' && percent >= 1 && percent < 100 ? static_cast<int>(percent)
                                                                         : 100;
}

class RealClock final : public Clock {
 public:
  void Sleep(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration * percent_ / 100);
  }

 private:
  const int percent_ = PausePercent();
};

}  // namespace

namespace {

// `command` as a shell takes it: in single quotes when it holds anything
// but letters, digits and / . _ + -.
std::string ShellWord(const std::string& command) {
  const bool plain = !command.empty() && command.find_first_not_of(
                                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "0123456789/._+-") == std::string::npos;
  if (plain) {
    return command;
  }
  std::string quoted = "'";
  for (char c : command) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

std::string MissingImageMessage(const std::string& program_name, const std::string& image,
                                const std::filesystem::path& folder, bool something_else,
                                const std::optional<std::filesystem::path>& package,
                                const std::string& launcher) {
  // The folders' names, and the name the program was started by, come from
  // outside: written out, never sent raw.
  const std::string program = Escaped(program_name);
  const std::string here = Escaped(folder.string());
  std::string message = program + " cannot start here: its screen " + image +
                        (something_else ? " in the folder " + here + " is not a file."
                                        : " is not in the folder " + here + ".");
  if (!launcher.empty()) {
    message += " Type " + ShellWord(Escaped(launcher)) + " to start KLAS in the teacher's folder.";
  } else if (package) {
    message += " The programs and their screens are in " + Escaped(package->string()) + "; start " +
               program + " there.";
  } else {
    message += " Start " + program + " in the folder that holds the programs and their screens.";
  }
  return message;
}

namespace {

// True for a regular file or a link to one. A folder of that name, a missing file or a failed
// lookup all give false, without an exception.
bool HoldsImage(const std::filesystem::path& folder, const std::string& image) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / image, error);
}

// How the teacher starts the launcher `folder`/klas: "klas" when that is
// the klas a shell finds first on the PATH, otherwise its whole path.
std::string LauncherCommand(const std::filesystem::path& folder) {
  const std::filesystem::path launcher = folder / "klas";
  const char* path = std::getenv("PATH");
  std::string_view entries = path != nullptr ? path : "";
  while (path != nullptr) {
    const std::size_t colon = entries.find(':');
    const std::string_view entry = entries.substr(0, colon);
    const std::filesystem::path found =
        std::filesystem::path(entry.empty() ? "." : std::string(entry)) / "klas";
    std::error_code error;
    if (access(found.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(found, error)) {
      return std::filesystem::equivalent(found, launcher, error) ? "klas" : launcher.string();
    }
    if (colon == std::string_view::npos) {
      break;
    }
    entries.remove_prefix(colon + 1);
  }
  return launcher.string();
}

// The folder of the running program's own file, when it can be told.
std::optional<std::filesystem::path> OwnFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  return self.parent_path();
}

}  // namespace

int RunOnRealSystem(const std::string& first_image, const std::function<void(System&)>& program) {
  std::error_code unknown;
  const std::filesystem::path here = std::filesystem::current_path(unknown);
  if (!first_image.empty() && !HoldsImage(here, first_image)) {
    std::optional<std::filesystem::path> package = OwnFolder();
    // An installed package keeps its screens in share/klas beside bin/, and
    // its launcher puts them in the teacher's folder.
    const std::string launcher =
        package && HoldsImage(*package / ".." / "share" / "klas", first_image)
            ? LauncherCommand(*package)
            : std::string();
    if (package && (*package == here || !HoldsImage(*package, first_image))) {
      package.reset();
    }
    std::error_code unreadable;
    const bool something_else = std::filesystem::exists(here / first_image, unreadable);
    std::fprintf(stderr, "%s\n",
                 MissingImageMessage(program_invocation_short_name, first_image,
                                     unknown ? std::filesystem::path(".") : here, something_else,
                                     package, launcher)
                     .c_str());
    return 1;
  }
  PosixFiles files;
  // The code page the folder's records are kept in, chosen once for the run:
  // the terminal, the printer and the console are made for it.
  const char* for_this_run = std::getenv(kCodePageVariable);
  const Result<const CodePage*> code_page =
      FolderCodePage(files, for_this_run != nullptr ? std::optional<std::string_view>(for_this_run)
                                                    : std::nullopt);
  if (!code_page.ok()) {
    std::fprintf(stderr, "%s cannot start: %s\n", Escaped(program_invocation_short_name).c_str(),
                 code_page.status().message().c_str());
    return 1;
  }
  const TerminalFds fds{STDIN_FILENO, STDOUT_FILENO};
  Result<std::unique_ptr<PosixTerminal>> terminal =
      PosixTerminal::Open(fds, ColourModeOfTerminal(fds.output), *code_page.value());
  if (!terminal.ok()) {
    std::fprintf(stderr, "%s\n", terminal.status().message().c_str());
    return 1;
  }
  RealClock clock;
  // An installed package's screens, beside bin/ in share/klas: in a folder
  // others may write into they are shown rather than the folder's.
  if (const std::optional<std::filesystem::path> own = OwnFolder();
      own && !first_image.empty() && HoldsImage(*own / ".." / "share" / "klas", first_image)) {
    files.UsePackageScreens((*own / ".." / "share" / "klas").lexically_normal().string());
  }
  // Its jobs are named by the program: "KLASWORK: ANNA SMITH".
  LpPrinter printer("lp", program_invocation_short_name,
                    LpPrinter::TimeLimitFrom(std::getenv("KLAS_LP_SECONDS")), *code_page.value());
  System system{*terminal.value(), clock, files, printer, code_page.value()};
  try {
    program(system);
  } catch (const std::exception& error) {
    terminal.value().reset();  // the terminal back first, so that the message shows
    std::fprintf(stderr, "KLAS stopped: %s\n", error.what());
    return 1;
  }
  terminal.value().reset();
  return 0;
}

}  // namespace klas
