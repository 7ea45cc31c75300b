// klasdata: the commands export, import, check and report, run as the
// command line asks, with their messages and exit statuses.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "klasdata/report_tool.h"
#include "platform/system.h"
#include "platform/tool_io.h"

namespace klas {

// Runs klasdata with `args`, the words after the program's name; `files`
// are the files of the current folder, where the record file lies once
// `io` has entered its folder. `report_setting` is asked only by the report.
// Returns the exit status.
int RunKlasdata(const std::vector<std::string>& args, ToolIo& io, Files& files,
                const std::function<ReportSetting()>& report_setting);

}  // namespace klas
