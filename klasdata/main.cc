// klasdata: KLAS records to and from spreadsheets, a check of a record file,
// and class reports.
#include <time.h>

#include <cstdlib>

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
    // The date of the report: today's, or the one SOURCE_DATE_EPOCH gives (in
    // UTC), so that the same records make the same report.
    time_t now = ::time(nullptr);
    struct tm today {};
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    char* end = nullptr;
    const long long given = epoch != nullptr ? std::strtoll(epoch, &end, 10) : 0;
    if (epoch != nullptr && *epoch != '\0' && *end == '\0' && given >= 0) {
      now = static_cast<time_t>(given);
      ::gmtime_r(&now, &today);
    } else {
      ::localtime_r(&now, &today);
    }
    return klas::RunReport(
        args, io, files,
        {printer, klas::SystemPaperName(),
         klas::DateText(today.tm_year + 1900, static_cast<unsigned>(today.tm_mon + 1),
                        static_cast<unsigned>(today.tm_mday))});
  }
  return klas::RunKlasdata(args, io, files);
}
