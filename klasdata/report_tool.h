// "klasdata report": a class's records as a PDF report, on paper or as
// text.
#pragma once

#include <functional>
#include <string>

#include "exchange/record_kind.h"
#include "klasdata/command_line.h"
#include "platform/document_printer.h"
#include "platform/system.h"
#include "platform/tool_io.h"

namespace klas {

// What the report needs of the machine beyond its files: the printer for
// --print, the paper (a name as /etc/papersize gives it) and today's date as
// the title line gives it.
struct ReportSetting {
  DocumentPrinter& printer;
  std::string paper;
  std::string date;
  // Whether there is room to draw the PDF: the fonts' and the drawing's
  // libraries end the program when an allocation fails, so a run without
  // the room stops as out of memory before they start.
  std::function<bool()> room_to_draw = [] { return true; };
};

// Runs the report `call` asks for, of the record file `target`. Returns the
// exit status: 0 done; 1 when there is nothing to report (a missing or empty
// file, a class or student no record has); 2 on a usage error, a failing file
// or a failed print.
int RunReport(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
              const ReportSetting& setting);

// A date as the title line gives it: "25 December 2026".
std::string DateText(int year, unsigned month, unsigned day);

}  // namespace klas
