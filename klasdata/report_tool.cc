#include "klasdata/report_tool.h"

#include <filesystem>
#include <optional>

#include "exchange/record_kind.h"
#include "klasdata/tool.h"
#include "report/report.h"
#include "report/report_pdf.h"
#include "report/report_text.h"
#include "text/cp437.h"
#include "text/escape.h"
#include "text/numbers.h"

namespace klas {
namespace {

constexpr char kDefaultOutput[] = "report.pdf";

constexpr char kHelp[] =
    "Usage: klasdata report [OPTION]... FILE\n"
    "Makes a report of the records of FILE (ASSIGN.REC or TESTS.REC) as a PDF:\n"
    "for sheets, one section per class, a row per sheet in the order of the\n"
    "students' names and a column per lesson, with how many of each grade under\n"
    "each lesson, drawn as a bar chart, and the mean and median of a lesson whose\n"
    "grades are numbers; for test records, one section per class and subject, a\n"
    "row per test in the order stored, and the scores' mean, median, lowest and\n"
    "highest with a histogram. FILE is read under the programs' lock and never\n"
    "written.\n"
    "\n"
    "  -o, --output=OUT.pdf  write the PDF to OUT.pdf (report.pdf when neither\n"
    "                        -o nor --print is given; '-' for standard output);\n"
    "                        a new file is readable and writable by its owner only\n"
    "      --class=CLASS     only the class CLASS, as stored\n"
    "      --student=NAME    only the student NAME, as stored; for test records,\n"
    "                        the student's record card: every test in the order\n"
    "                        stored, the scores drawn as a line\n"
    "      --print           print the PDF on the default printer through lp\n"
    "      --text            write the same tables as plain text to standard\n"
    "                        output (or to OUT given with -o) instead of a PDF\n"
    "      --sheets          FILE holds assignment sheets, whatever its name\n"
    "      --tests           FILE holds test records, whatever its name\n"
    "  -h, --help            show this help\n"
    "\n"
    "The paper is the system's (/etc/papersize, else the locale's): A4 or Letter.\n"
    "\n"
    "Exit status: 0 when done; 1 when there is nothing to report (a missing or\n"
    "empty file, a class or student that no record has); 2 on a usage error, a\n"
    "failing file or a failed print.\n";

struct Call {
  bool help = false;
  bool print = false;
  bool text = false;
  std::optional<RecordKind> kind;
  std::optional<std::string> output;
  std::optional<std::string> klass;
  std::optional<std::string> student;
  std::vector<std::string> operands;
};

// Outside text in single quotes, its controls written out.
std::string Quoted(const std::string& text) {
  std::string quoted(1, '\'');
  quoted += Escaped(text);
  quoted += '\'';
  return quoted;
}

int Fail(ToolIo& io, const std::string& message, int status) {
  io.Complain("klasdata: " + message + "\n");
  return status;
}

std::optional<std::string> ReadCall(const std::vector<std::string>& args, Call& call) {
  bool options_end = false;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      call.operands.push_back(arg);
      continue;
    }
    // An option with a value: "--class CLASS" or "--class=CLASS".
    const auto value = [&](const std::string& name, const std::string& short_name,
                           std::optional<std::string>& into) -> std::optional<bool> {
      if (arg == name || (!short_name.empty() && arg == short_name)) {
        if (k + 1 == args.size()) {
          return false;
        }
        into = args[++k];
        return true;
      }
      if (arg.starts_with(name + "=")) {
        into = arg.substr(name.size() + 1);
        return true;
      }
      if (!short_name.empty() && arg.starts_with(short_name) && arg.size() > short_name.size()) {
        into = arg.substr(short_name.size());
        return true;
      }
      return std::nullopt;
    };
    std::optional<bool> took;
    if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      call.help = true;
    } else if (arg == "--print") {
      call.print = true;
    } else if (arg == "--text") {
      call.text = true;
    } else if (arg == "--sheets" || arg == "--tests") {
      const RecordKind wanted = arg == "--sheets" ? RecordKind::kSheets : RecordKind::kTests;
      if (call.kind && call.kind != wanted) {
        return "--sheets and --tests exclude each other";
      }
      call.kind = wanted;
    } else if ((took = value("--output", "-o", call.output)) ||
               (took = value("--class", "", call.klass)) ||
               (took = value("--student", "", call.student))) {
      if (!*took) {
        return "option " + Quoted(arg) + " needs a value";
      }
    } else {
      return "unknown option " + Quoted(arg);
    }
  }
  if (call.help) {
    return std::nullopt;
  }
  if (call.operands.size() != 1) {
    return std::string(call.operands.empty() ? "missing" : "too many") + " operands: give one FILE";
  }
  if (call.print && call.text) {
    return "--print prints the PDF; it cannot go with --text";
  }
  return std::nullopt;
}

// A name given on the command line in the code page of the records; none
// when it has a character no record can hold.
std::optional<std::string> AsStored(const std::optional<std::string>& given) {
  return given ? FromUtf8(*given) : std::nullopt;
}

}  // namespace

std::string DateText(int year, unsigned month, unsigned day) {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  const char* name = month >= 1 && month <= 12 ? kMonths[month - 1] : "?";
  return std::to_string(day) + " " + name + " " + std::to_string(year);
}

int RunReport(const std::vector<std::string>& args, ToolIo& io, Files& files,
              const ReportSetting& setting) {
  Call call;
  if (auto complaint = ReadCall(args, call)) {
    return UsageError(io, *complaint, "report");
  }
  if (call.help) {
    return io.Print(kHelp).ok() ? kExitDone : kExitTrouble;
  }
  const std::string& path = call.operands[0];
  RecordTarget target{};
  if (auto complaint = TargetOf(path, call.kind, target)) {
    return UsageError(io, *complaint, "report");
  }
  const std::string output = call.output.value_or(call.print ? "" : kDefaultOutput);
  if (!output.empty() && output != "-" &&
      std::filesystem::path(output).lexically_normal() ==
          std::filesystem::path(path).lexically_normal()) {
    return UsageError(io, "the report would be written over the record file " + Quoted(output),
                      "report");
  }
  const std::optional<Paper> paper = PaperNamed(setting.paper);
  if (!paper && !call.text) {
    return Fail(io,
                "the system's paper \"" + Escaped(setting.paper) +
                    "\" is not one the report knows: A4, A3, A5, Letter or Legal "
                    "(set it in /etc/papersize)",
                kExitTrouble);
  }
  ReportRequest request;
  request.klass = AsStored(call.klass);
  request.student = AsStored(call.student);
  const std::string shown_file = Escaped(path);
  if ((call.klass && !request.klass) || (call.student && !request.student)) {
    const bool klass = call.klass && !request.klass;
    return Fail(
        io,
        std::string("No record of ") + shown_file + " is of the " +
            (klass ? "class \"" + Escaped(*call.klass) : "student \"" + Escaped(*call.student)) +
            "\": it has characters a record cannot hold.",
        kExitFound);
  }

  if (!target.folder.empty()) {
    if (Status entered = io.EnterFolder(target.folder); !entered.ok()) {
      return Fail(io, entered.message(), kExitTrouble);
    }
  }
  auto exists = files.Exists(target.names.records);
  if (!exists.ok()) {
    return Fail(io, exists.status().message(), kExitTrouble);
  }
  if (!exists.value()) {
    return Fail(io, "Cannot read " + shown_file + ": No such file or directory", kExitFound);
  }
  auto made = MakeReport(files, target.names, target.kind, request, shown_file, setting.date);
  if (!made.ok()) {
    return Fail(io, made.status().message(), kExitTrouble);
  }
  // What the files had to tell without failing: an undo file left alone.
  for (const std::string& notice : files.notices().Take()) {
    io.Complain("klasdata:" + notice + "\n");
  }
  // A record the disk failed to read costs the report that record alone.
  int done = kExitDone;
  if (const auto& unreadable = made.value().unreadable; !unreadable.empty()) {
    io.Complain("klasdata: " + std::string(unreadable.size() == 1 ? "record " : "records ") +
                NumberList(unreadable) + " of " + shown_file +
                " could not be read (a disk read error) and " +
                (unreadable.size() == 1 ? "is" : "are") + " left out of the report.\n");
    done = kExitFound;
  }
  if (!made.value().report) {
    return Fail(io, made.value().refusal, kExitFound);
  }
  const Report& report = *made.value().report;

  if (call.text) {
    const std::string text = ReportText(report);
    if (Status written = io.WriteAll(call.output.value_or("-"), text); !written.ok()) {
      return Fail(io, written.message(), kExitTrouble);
    }
    return done;
  }
  auto pdf = ReportPdf(report, *paper);
  if (!pdf.ok()) {
    return Fail(io, pdf.status().message(), kExitTrouble);
  }
  if (!output.empty()) {
    if (Status written = io.WriteAll(output, pdf.value()); !written.ok()) {
      return Fail(io, written.message(), kExitTrouble);
    }
  }
  if (call.print) {
    if (Status printed = setting.printer.PrintDocument(pdf.value()); !printed.ok()) {
      return Fail(io, "The report was not printed: " + ToUtf8(printed.message()), kExitTrouble);
    }
  }
  if (output != "-") {
    std::string told;
    if (!output.empty()) {
      told = "The report of " + shown_file + " is in " + Escaped(output) + ".\n";
    }
    if (call.print) {
      told += "The report of " + shown_file + " went to the printer.\n";
    }
    if (Status said = io.Print(told); !said.ok()) {
      return Fail(io, said.message(), kExitTrouble);
    }
  }
  return done;
}

}  // namespace klas
