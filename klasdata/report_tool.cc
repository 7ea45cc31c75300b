#include "klasdata/report_tool.h"

#include <filesystem>
#include <new>
#include <optional>

#include "platform/code_page_setting.h"
#include "platform/folder_settings.h"
#include "report/report.h"
#include "report/report_pdf.h"
#include "report/report_text.h"
#include "text/cp437.h"
#include "text/escape.h"

namespace klas {
namespace {

constexpr char kDefaultOutput[] = "report.pdf";

// Outside text in single quotes, its controls written out.
std::string Quoted(const std::string& text) {
  std::string quoted(1, '\'');
  quoted += Escaped(text);
  quoted += '\'';
  return quoted;
}

// Returns `status` unchanged, so that a caller can complain and leave in one statement. The
// message gets no escaping here: a caller escapes the outside text it puts in.
int Fail(ToolIo& io, const std::string& message, int status) {
  io.Complain("klasdata: " + message + "\n");
  return status;
}

// A name given on the command line in the code page of the records; none
// when it has a character no record can hold.
std::optional<std::string> AsStored(const std::optional<std::string>& given,
                                    const CodePage& code_page) {
  return given ? code_page.FromUtf8(*given) : std::nullopt;
}

// Where the PDF goes: the file -o names, report.pdf, or nowhere when it
// is only printed.
std::string OutputOf(const Invocation& call) {
  return call.output.value_or(call.print ? "" : kDefaultOutput);
}

// One run of the report: what was asked, where it is told, the PDF's file
// (empty: none) and the record file as messages name it.
struct ReportRun {
  const Invocation& call;
  ToolIo& io;
  const ReportSetting& setting;
  std::string output;
  std::string shown_file;
};

// The refusal of a class or student asked for whose name no record can
// hold, or none.
std::optional<std::string> UnstorableName(const ReportRun& run, const ReportRequest& request) {
  const Invocation& call = run.call;
  if ((!call.klass || request.klass) && (!call.student || request.student)) {
    return std::nullopt;
  }
  const bool klass = call.klass && !request.klass;
  return std::string("No record of ") + run.shown_file + " is of the " +
         (klass ? "class \"" + Escaped(*call.klass) : "student \"" + Escaped(*call.student)) +
         "\": it has characters a record cannot hold.";
}

// The line under the title line: the school (--school before KLAS.CFG's),
// the teacher, the class teacher and the term, those that are named, each
// with what a terminal would act on written out (a settings file written in
// another encoding than UTF-8 among it).
std::string BylineOf(const Invocation& call, const FolderSettings& settings) {
  const std::pair<const char*, std::optional<std::string>> parts[] = {
      {"", call.school ? call.school : settings.Get("school")},
      {"Teacher: ", settings.Get("teacher")},
      {"Class teacher: ", settings.Get("class teacher")},
      {"Term: ", settings.Get("term")},
  };
  std::string byline;
  for (const auto& [label, value] : parts) {
    if (value && !value->empty()) {
      byline += (byline.empty() ? "" : "  ·  ") + std::string(label) + Escaped(*value);
    }
  }
  return byline;
}

// The report of the record file `target` in `files`, headed as the command
// line and the folder's settings ask, or why there is none (a missing file
// among the reasons).
Result<MadeReport> Gather(const ReportRun& run, const RecordTarget& target, Files& files,
                          const ReportRequest& request) {
  if (!TRY(files.Exists(target.names.records))) {
    return MadeReport{
        std::nullopt, "Cannot read " + run.shown_file + ": No such file or directory", {}};
  }
  auto settings = ReadFolderSettings(files);
  if (!settings.ok()) {
    return Status::Error("Cannot read the folder's settings in " + settings.status().file() + ": " +
                         settings.status().message());
  }
  ReportRequest asked = request;
  auto term = TermRulesOf(settings.value());
  if (!term.ok()) {
    return Status::Error(std::string("The folder's settings in ") + kSettingsFileName +
                         " cannot be followed: " + term.status().message());
  }
  asked.term = term.value();
  MadeReport made =
      TRY(MakeReport(files, target.names, target.kind, asked, run.shown_file, run.setting.date));
  if (made.report) {
    made.report->title = Escaped(run.call.title.value_or(""));
    made.report->byline = BylineOf(run.call, settings.value());
  }
  return made;
}

// The report as text, to standard output or the file -o names.
Status WriteText(const ReportRun& run, const Report& report) {
  return run.io.WriteAll(run.call.output.value_or("-"), ReportText(report));
}

// What the report's print job is named by in the queue, after the tool's
// name: the record file's name, the class or student asked for, as typed,
// and whether they are cards ("ASSIGN.REC, CLASS 5, record cards").
std::string JobTitle(const Invocation& call) {
  std::string title = std::filesystem::path(call.operands[0]).filename().string();
  for (const std::optional<std::string>& name : {call.klass, call.student}) {
    if (name) {
      title += ", " + *name;
    }
  }
  return call.cards ? title + ", record cards" : title;
}

// The report as a PDF, to its file, the printer or both, and the teacher
// told where it went.
Status DeliverPdf(const ReportRun& run, const Report& report, Paper paper) {
  if (!run.setting.room_to_draw()) {
    throw std::bad_alloc();  // told as every other allocation that fails
  }
  const std::string pdf = TRY(ReportPdf(report, paper));
  if (!run.output.empty()) {
    TRY(run.io.WriteAll(run.output, pdf));
  }
  if (run.call.print) {
    if (Status printed = run.setting.printer.PrintDocument(pdf, JobTitle(run.call));
        !printed.ok()) {
      return Status::Error("The report was not printed: " + ToUtf8(printed.message()));
    }
  }
  if (run.output == "-") {
    return Status::Ok();
  }
  std::string told;
  if (!run.output.empty()) {
    told = "The report of " + run.shown_file + " is in " + Escaped(run.output) + ".\n";
  }
  if (run.call.print) {
    told += "The report of " + run.shown_file + " went to the printer.\n";
  }
  return run.io.Print(told);
}

}  // namespace

std::string DateText(int year, unsigned month, unsigned day, std::string_view month_name) {
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  const std::string name = !month_name.empty()         ? std::string(month_name)
                           : month >= 1 && month <= 12 ? kMonths[month - 1]
                                                       : "?";
  return std::to_string(day) + " " + name + " " + std::to_string(year);
}

int RunReport(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
              ForThisRun code_page_for_this_run, const ReportSetting& setting) {
  const ReportRun run{call, io, setting, OutputOf(call), Escaped(call.operands[0])};
  if (!run.output.empty() && run.output != "-" &&
      std::filesystem::path(run.output).lexically_normal() ==
          std::filesystem::path(call.operands[0]).lexically_normal()) {
    return UsageError(io, "the report would be written over the record file " + Quoted(run.output),
                      Command::kReport);
  }
  const std::optional<Paper> paper = PaperNamed(setting.paper);
  if (!paper && !call.text) {
    return Fail(io,
                "the system's paper \"" + Escaped(setting.paper) +
                    "\" is not one the report knows: A4, A3, A5, Letter or Legal "
                    "(set it in /etc/papersize)",
                kExitTrouble);
  }
  if (!target.folder.empty()) {
    if (Status entered = io.EnterFolder(target.folder); !entered.ok()) {
      return Fail(io, entered.message(), kExitTrouble);
    }
  }
  const Result<const CodePage*> code_page = FolderCodePage(files, code_page_for_this_run);
  if (!code_page.ok()) {
    return Fail(io, code_page.status().message(), kExitTrouble);
  }
  ReportRequest request;
  request.code_page = code_page.value();
  request.klass = AsStored(call.klass, *request.code_page);
  request.student = AsStored(call.student, *request.code_page);
  request.cards = call.cards;
  request.decimal_point = setting.decimal_point;
  if (auto refusal = UnstorableName(run, request)) {
    return Fail(io, *refusal, kExitFound);
  }
  auto made = Gather(run, target, files, request);
  if (!made.ok()) {
    return Fail(io, made.status().message(), kExitTrouble);
  }
  // A record the disk failed to read costs the report that record alone.
  int done = kExitDone;
  if (const auto& unreadable = made.value().unreadable; !unreadable.empty()) {
    done = LeftOut(io, unreadable, run.shown_file, "the report");
  }
  if (!made.value().report) {
    return Fail(io, made.value().refusal, kExitFound);
  }
  const Report& report = *made.value().report;
  const Status delivered = call.text ? WriteText(run, report) : DeliverPdf(run, report, *paper);
  return delivered.ok() ? done : Fail(io, delivered.message(), kExitTrouble);
}

}  // namespace klas
