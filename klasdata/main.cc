// klasdata: KLAS records to and from spreadsheets, a check of a record file,
// and class reports.
#include <langinfo.h>
#include <locale.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "klasdata/tool.h"
#include "platform/code_page_setting.h"
#include "posix/address_space.h"
#include "posix/files_posix.h"
#include "posix/paper_size.h"
#include "posix/printer_lp.h"
#include "posix/tool_io_posix.h"

namespace {

// How the teacher's locale writes numbers and dates (LC_NUMERIC, LC_TIME),
// looked up without making it the program's own, whose numbers stay the C
// locale's (in a workbook, a CSV, a PDF): its decimal point and its months'
// names, as they follow a day ("5 janvier 2027"). The C locale's where it is
// unknown or its text is not UTF-8.
struct LocaleWords {
  std::string decimal_point = ".";
  std::string months[12];
};

LocaleWords TeachersLocale() {
  LocaleWords words;
  const locale_t locale = ::newlocale(LC_CTYPE_MASK | LC_NUMERIC_MASK | LC_TIME_MASK, "",
                                      static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    return words;
  }
  if (std::string_view(::nl_langinfo_l(CODESET, locale)) == "UTF-8") {
    const std::string point = ::nl_langinfo_l(RADIXCHAR, locale);
    if (!point.empty()) {
      words.decimal_point = point;
    }
    for (int month = 0; month < 12; ++month) {
      words.months[month] = ::nl_langinfo_l(static_cast<nl_item>(MON_1 + month), locale);
    }
  }
  ::freelocale(locale);
  return words;
}

// The date of the report: today's, or the one SOURCE_DATE_EPOCH gives (in
// UTC), so that the same records make the same report; its month named as
// `words` name it.
std::string ReportDate(const LocaleWords& words) {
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
                        static_cast<unsigned>(today.tm_mday), words.months[today.tm_mon]);
}

// The address space the report's PDF takes to draw, its fonts' and drawing
// libraries' threads among it, with room to spare: about 50 MiB were seen,
// and with 96 MiB left a drawing thread could still fail to start.
constexpr std::size_t kDrawingAddressSpace = 128u << 20;

int Run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  klas::PosixToolIo io;
  klas::PosixFiles files;
  // Its jobs are named "klasdata report: ASSIGN.REC" and the like.
  klas::LpPrinter printer("lp", "klasdata report");
  // The paper and the date are looked up only for a report.
  // KLAS_CODE_PAGE names the records' code page for this run, over the
  // folder's.
  const char* code_page = std::getenv(klas::kCodePageVariable);
  const klas::ForThisRun for_this_run =
      code_page != nullptr ? klas::ForThisRun(code_page) : std::nullopt;
  return klas::RunKlasdata(args, io, files, for_this_run, [&printer] {
    const LocaleWords words = TeachersLocale();
    return klas::ReportSetting{printer, klas::SystemPaperName(), ReportDate(words),
                               words.decimal_point,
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
