/*
 * Carries one search from the parsed command line to the written result and the exit status.
 * RunFind first refuses a filter that does not fit the kind of record, then lets Search enter the
 * folder, check the file and build the request that FindRecords answers. The outcome is handled in
 * a fixed order: unreadable records, an empty result, then the table or CSV. Failures inside
 * Search come back as a status, which RunFind turns into a message and an exit code.
 */
#include "klasdata/find_tool.h"

#include <cassert>

#include "platform/code_page_setting.h"
#include "report/find.h"
#include "text/escape.h"

namespace klas {
namespace {

int Fail(ToolIo& io, const std::string& message, int status) {
  io.Complain("klasdata: " + message + "\n");
  return status;
}

// The filter given that the kind of FILE has nothing for, or none.
std::optional<std::string> MisplacedFilter(const Invocation& call, RecordKind kind) {
  if (call.grade_below && kind == RecordKind::kTests) {
    return "--grade-below is for the lessons' grades of sheets; test records have scores: "
           "--score-below";
  }
  if (call.score_below && kind == RecordKind::kSheets) {
    return "--score-below is for the scores of test records; sheets have grades: "
           "--grade-below";
  }
  return std::nullopt;
}

Result<Found> Search(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
                     std::optional<std::string_view> code_page_for_this_run) {
  // The names are looked up from here on, so the folder has to be entered before the first use of
  // `files`.
  if (!target.folder.empty()) {
    TRY(io.EnterFolder(target.folder));
  }
  if (!TRY(files.Exists(target.names.records))) {
    return Status::Error("Cannot read " + Escaped(call.operands[0]) +
                         ": No such file or directory");
  }
  FindRequest request;
  request.code_page = TRY(FolderCodePage(files, code_page_for_this_run));
  // The second operand is the text to look for; without it the other filters decide alone.
  request.text = call.operands.size() > 1 ? std::optional(call.operands[1]) : std::nullopt;
  request.klass = call.klass;
  request.lesson = call.lesson;
  request.grade_below = call.grade_below;
  request.score_below = call.score_below;
  return FindRecords(files, target.names, target.kind, request);
}

}  // namespace

int RunFind(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
            std::optional<std::string_view> code_page_for_this_run) {
  assert(!call.operands.empty());
  if (auto misplaced = MisplacedFilter(call, target.kind)) {
    return UsageError(io, *misplaced, Command::kFind);
  }
  const Result<Found> found = Search(call, target, io, files, code_page_for_this_run);
  if (!found.ok()) {
    return Fail(io, found.status().message(), kExitTrouble);
  }
  const std::string shown_file = Escaped(call.operands[0]);
  int done = kExitDone;
  // LeftOut's status is kept for the end, since the rows that were found are still written.
  if (const auto& unreadable = found.value().unreadable; !unreadable.empty()) {
    done = LeftOut(io, unreadable, shown_file, "what was found");
  }
  // Returns before WriteAll, so a search without a match leaves the named output untouched.
  if (found.value().rows.empty()) {
    return Fail(io, "No record of " + shown_file + " matches.", kExitFound);
  }
  const std::string out = call.csv ? FoundCsv(found.value()) : FoundText(found.value());
  if (Status written = io.WriteAll(call.output.value_or("-"), out); !written.ok()) {
    return Fail(io, written.message(), kExitTrouble);
  }
  return done;
}

}  // namespace klas
