/*
 * Starts a program on the real machine and turns how it ended into an exit status. The current
 * folder is checked for the first screen image before the terminal is touched, so a refusal is
 * plain text on standard error. After that the terminal is opened, joined with the clock, files
 * and printer into one System, and lent to the program for a single call. The terminal is given
 * back before any message about an exception is printed.
 */
#include "posix/system_posix.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <thread>

#include "posix/files_posix.h"
#include "posix/printer_lp.h"
#include "posix/terminal_posix.h"
#include "text/escape.h"

namespace klas {

namespace {

class RealClock final : public Clock {
 public:
  // Blocks the calling thread for at least `duration`; zero or less returns at once.
  void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

std::string MissingImageMessage(const std::string& program_name, const std::string& image,
                                const std::filesystem::path& folder, bool something_else,
                                const std::optional<std::filesystem::path>& package,
                                bool installed) {
  // The folders' names, and the name the program was started by, come from
  // outside: written out, never sent raw.
  const std::string program = Escaped(program_name);
  const std::string here = Escaped(folder.string());
  std::string message = program + " cannot start here: its screen " + image +
                        (something_else ? " in the folder " + here + " is not a file."
                                        : " is not in the folder " + here + ".");
  if (installed) {
    message += " Type klas to start KLAS in the teacher's folder.";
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

// Returns 0 when `program` returns, and 1 when the image is missing, the terminal does not open or
// a std::exception escapes.
int RunOnRealSystem(const std::string& first_image, const std::function<void(System&)>& program) {
  // If the current folder cannot be told, `here` stays empty and the image is looked up by its
  // bare relative name; the message then shows the folder as ".".
  std::error_code unknown;
  const std::filesystem::path here = std::filesystem::current_path(unknown);
  if (!first_image.empty() && !HoldsImage(here, first_image)) {
    std::optional<std::filesystem::path> package = OwnFolder();
    // An installed package keeps its screens in share/klas beside bin/, and
    // its launcher puts them in the teacher's folder.
    const bool installed = package && HoldsImage(*package / ".." / "share" / "klas", first_image);
    // Keeps `package` only as a useful hint: another folder that does hold the image. This comes
    // after `installed`, which needs the program's folder even when the image is not in it.
    if (package && (*package == here || !HoldsImage(*package, first_image))) {
      package.reset();
    }
    std::error_code unreadable;
    // The image is already known not to be a regular file, so anything found here is of another
    // kind, such as a directory.
    const bool something_else = std::filesystem::exists(here / first_image, unreadable);
    std::fprintf(stderr, "%s\n",
                 MissingImageMessage(program_invocation_short_name, first_image,
                                     unknown ? std::filesystem::path(".") : here, something_else,
                                     package, installed)
                     .c_str());
    return 1;
  }
  const TerminalFds fds{STDIN_FILENO, STDOUT_FILENO};
  Result<std::unique_ptr<PosixTerminal>> terminal =
      PosixTerminal::Open(fds, ColourModeOfTerminal(fds.output));
  if (!terminal.ok()) {
    std::fprintf(stderr, "%s\n", terminal.status().message().c_str());
    return 1;
  }
  RealClock clock;
  PosixFiles files;
  LpPrinter printer;
  System system{*terminal.value(), clock, files, printer};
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
