// "klasdata report": a class's records as a PDF report, on paper or as
// text.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/record_kind.h"
#include "klasdata/command_line.h"
#include "platform/document_printer.h"
#include "platform/system.h"
#include "platform/tool_io.h"

namespace klas {

// What KLAS_CODE_PAGE names for one run of klasdata (none: unset), over the
// folder's code page.
using ForThisRun = std::optional<std::string_view>;

// What the report needs of the machine beyond its files: the printer for
// --print, the paper (a name as /etc/papersize gives it), today's date as
// the title line gives it, and the decimal point of the teacher's locale.
struct ReportSetting {
  DocumentPrinter& printer;
  std::string paper;
  std::string date;
  std::string decimal_point = ".";
  // Whether there is room to draw the PDF: the fonts' and the drawing's
  // libraries end the program when an allocation fails, so a run without
  // the room stops as out of memory before they start.
  std::function<bool()> room_to_draw = [] { return true; };
};

// Runs the report `call` asks for, of the record file `target`, read in the
// code page `code_page_for_this_run` names or else the folder's. Returns the
// exit status: 0 done; 1 when there is nothing to report (a missing or empty
// file, a class or student no record has); 2 on a usage error, a failing file
// or a failed print.
int RunReport(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
              ForThisRun code_page_for_this_run, const ReportSetting& setting);

// A date as the title line gives it: "25 December 2026", or with the
// month's name `month_name` (the locale's) when one is given.
std::string DateText(int year, unsigned month, unsigned day, std::string_view month_name = {});

}  // namespace klas
