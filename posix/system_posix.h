// The real machine: the terminal the program was started on, the clock, the
// current folder and the printer.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/system.h"

namespace klas {

// Runs `program` on the real system and returns the program's exit status.
// The terminal is taken over for the run and given back in its normal mode on
// every way out, a signal (SIGTERM, SIGHUP, SIGINT) included; the last screen
// stays on it.
//
// `first_image` is the screen image the program shows first (none for a
// program without screens). When the current folder lacks it, the program was started outside the
// teacher's folder: it then leaves the terminal alone, says so on standard error and returns 1.
int RunOnRealSystem(const std::string& first_image, const std::function<void(System&)>& program);

// What a program started in `folder` without its first screen image says
// (`something_else` when another kind of file stands in its place): the
// file, the folder, and where the package is when the program's own
// folder (`package`) holds the image; for an installed package, the
// command that starts its `launcher`, which sets up the teacher's folder.
std::string MissingImageMessage(const std::string& program, const std::string& image,
                                const std::filesystem::path& folder, bool something_else,
                                const std::optional<std::filesystem::path>& package,
                                const std::string& launcher);

}  // namespace klas
