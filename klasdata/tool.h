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
// `io` has entered its folder. The records' text is read in the code page
// `code_page_for_this_run` names (KLAS_CODE_PAGE's value), else in the
// folder's (platform/code_page_setting.h). `report_setting` is asked only by
// the report. Returns the exit status.
int RunKlasdata(const std::vector<std::string>& args, ToolIo& io, Files& files,
                ForThisRun code_page_for_this_run,
                const std::function<ReportSetting()>& report_setting);

}  // namespace klas
