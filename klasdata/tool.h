// The klasdata command line: export, import and check, with their options,
// help texts, messages and exit statuses.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/tool_io.h"

namespace klas {

// Exit statuses.
inline constexpr int kExitDone = 0;     // done; check found the file sound
inline constexpr int kExitFound = 1;    // check found something; import refused the CSV;
                                        // export left unreadable records out; report
                                        // had nothing to report
inline constexpr int kExitTrouble = 2;  // a usage error, or a file that failed

// A usage error: the complaint and where to read more (the help of
// `command`, or of klasdata itself). Returns kExitTrouble.
int UsageError(ToolIo& io, const std::string& complaint, const char* command = nullptr);

// Runs klasdata with `args`, the words after the program's name; `files`
// are the files of the current folder, where the record file lies once
// `io` has entered its folder. Returns the exit status.
int RunKlasdata(const std::vector<std::string>& args, ToolIo& io, Files& files);

}  // namespace klas
