// klasdata: KLAS records to and from spreadsheets, a check of a record file,
// and class reports.
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "klasdata/tool.h"
#include "posix/address_space.h"
#include "posix/files_posix.h"
#include "posix/paper_size.h"
#include "posix/printer_lp.h"
#include "posix/tool_io_posix.h"

namespace {

// The date of the report: today's, or the one SOURCE_DATE_EPOCH gives (in
// UTC), so that the same records make the same report.
std::string ReportDate() {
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
  return klas::DateText(today.tm_year + 1900, static_cast<unsigned>(today.tm_mon + 1),
                        static_cast<unsigned>(today.tm_mday));
}

// The address space the report's PDF takes to draw, its fonts' and drawing
// libraries' threads among it, with room to spare: about 50 MiB were seen.
constexpr std::size_t kDrawingAddressSpace = 96u << 20;

int Run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  klas::PosixToolIo io;
  klas::PosixFiles files;
  // Its jobs are named "klasdata report: ASSIGN.REC" and the like.
  klas::LpPrinter printer("lp", "klasdata report");
  // The paper and the date are looked up only for a report.
  return klas::RunKlasdata(args, io, files, [&printer] {
    return klas::ReportSetting{printer, klas::SystemPaperName(), ReportDate(),
                               [] { return klas::AddressSpaceLeft(kDrawingAddressSpace); }};
  });
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Before the command started: nothing was written.
    static constexpr char kTold[] = "klasdata: out of memory; stopped with every record whole.\n";
    (void)!::write(STDERR_FILENO, kTold, sizeof kTold - 1);
    return 2;
  }
}
