// klasdata: KLAS records to and from spreadsheets, a check of a record file,
// and class reports.
#include <time.h>

#include "klasdata/report_tool.h"
#include "klasdata/tool.h"
#include "posix/files_posix.h"
#include "posix/paper_size.h"
#include "posix/printer_lp.h"
#include "posix/tool_io_posix.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  klas::PosixToolIo io;
  klas::PosixFiles files;
  if (!args.empty() && args[0] == "report") {
    klas::LpPrinter printer("lp", "KLAS report");
    const time_t now = ::time(nullptr);
    struct tm today {};
    ::localtime_r(&now, &today);
    return klas::RunReport(
        args, io, files,
        {printer, klas::SystemPaperName(),
         klas::DateText(today.tm_year + 1900, static_cast<unsigned>(today.tm_mon + 1),
                        static_cast<unsigned>(today.tm_mday))});
  }
  return klas::RunKlasdata(args, io, files);
}
