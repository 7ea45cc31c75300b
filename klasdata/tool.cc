/*
 * Takes the command line's words to one finished klasdata command and its exit status. RunKlasdata
 * turns what is thrown into a complaint, Run reads the words and sets up the waiting for locks,
 * and RunCommand works out the record file's names and hands over to the command's function.
 * Export, import and check here first rule out what the words alone can decide, then go through
 * Reach: it enters the record file's folder, and the names in the target are looked up there
 * afterwards. Results are told through io.Print and complaints through io.Complain.
 */
#include "klasdata/tool.h"

#include <cassert>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exchange/export.h"
#include "exchange/import.h"
#include "exchange/workbook.h"
#include "exchange/xlsx.h"
#include "klasdata/command_line.h"
#include "klasdata/find_tool.h"
#include "klasdata/history_tool.h"
#include "klasdata/restore_tool.h"
#include "platform/code_page_setting.h"
#include "store/check.h"
#include "store/record_files.h"
#include "text/escape.h"

namespace klas {
namespace {

// The most a CSV may hold: well above 9999 records of the longest layout.
constexpr std::size_t kLongestCsv = 64 * 1024 * 1024;

// The cast to unsigned char is needed: std::tolower is undefined for a negative value, which a
// plain char beyond ASCII can be.
std::string InSmallLetters(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Adds the program's name and the line's end, so messages come without either. It returns the
// status, so that a caller can complain and leave in one statement.
int Trouble(ToolIo& io, const std::string& message) {
  io.Complain("klasdata: " + message + "\n");
  return kExitTrouble;
}

// Enters the record file's folder and, when `must_exist`, makes sure the
// file is there. Returns the code page its records are kept in: the one
// `for_this_run` (KLAS_CODE_PAGE) names, else the folder's.
Result<const CodePage*> Reach(ToolIo& io, Files& files, const RecordTarget& target,
                              const std::string& path, bool must_exist, ForThisRun for_this_run) {
  // An empty folder means the record file lies in the current one. This step comes first, as the
  // lookup and the code page below are both the entered folder's.
  if (!target.folder.empty()) {
    TRY(io.EnterFolder(target.folder));
  }
  // The lookup uses the bare name inside the folder, while the message shows the path as it was
  // typed. Import passes false, so a missing record file is not refused here.
  if (must_exist && !TRY(files.Exists(target.names.records))) {
    return Status::Error("Cannot read " + Escaped(path) + ": No such file or directory");
  }
  return FolderCodePage(files, for_this_run);
}

// Writes the records of `target` to `output_path`, as a workbook or as
// CSV, through a fresh file put in its place.
Result<Exported> WriteExport(const Invocation& call, const RecordTarget& target, ToolIo& io,
                             Files& files, const std::string& output_path, bool xlsx,
                             const CodePage& code_page) {
  // Declared before the table that writes into it, so the table is destroyed first.
  const std::unique_ptr<ToolIo::Output> output = TRY(io.Create(output_path));
  std::unique_ptr<Table> table;
  if (xlsx) {
    table = TRY(XlsxTable(*output, ProgramOf(target.kind).files.record_file));
  } else {
    table = CsvTable(*output, call.byte_order_mark, call.separator);
  }
  const Exported exported =
      TRY(ExportRecordFile(files, target.names, ProgramOf(target.kind), *table, code_page));
  // Reached only when the whole export succeeded: each TRY above returns early, and the output is
  // then dropped without being committed.
  TRY(output->Commit());
  return exported;
}

int Export(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
           ForThisRun for_this_run) {
  const std::string& path = call.operands[0];
  // Compares the two spellings once normalised, without asking the disk: "a/../R" and "R" both
  // become "R". It runs before Reach, while both paths still count from the same folder.
  if (call.output && std::filesystem::path(*call.output).lexically_normal() ==
                         std::filesystem::path(path).lexically_normal()) {
    return UsageError(
        io, "the CSV would be written over the record file '" + Escaped(*call.output) + "'",
        Command::kExport);
  }
  const std::string output_path = call.output.value_or("-");
  // A workbook is asked for by the option or by the output's name: "a.XLSX" has 6 characters, its
  // last 5 become ".xlsx". The size test comes first, as the subtraction would wrap round for a
  // shorter name.
  const bool xlsx =
      call.xlsx || (output_path.size() > 5 &&
                    InSmallLetters(output_path.substr(output_path.size() - 5)) == ".xlsx");
  if (xlsx && output_path == "-") {
    return UsageError(io, "a workbook is written to a file: give -o OUT.xlsx", Command::kExport);
  }
  const Result<const CodePage*> code_page = Reach(io, files, target, path, true, for_this_run);
  if (!code_page.ok()) {
    return Trouble(io, code_page.status().message());
  }
  const Result<Exported> exported =
      WriteExport(call, target, io, files, output_path, xlsx, *code_page.value());
  if (!exported.ok()) {
    return Trouble(io, exported.status().message());
  }
  // With "-" the export itself goes to the output, so no message is mixed into it.
  if (output_path != "-") {
    const std::int64_t n = exported.value().records;
    if (Status told = io.Print(std::to_string(n) + (n == 1 ? " record" : " records") + " of " +
                               Escaped(path) + " written to " + Escaped(output_path) + ".\n");
        !told.ok()) {
      return Trouble(io, told.message());
    }
  }
  // By now the output is committed and holds the records that could be read; what LeftOut returns
  // for the others becomes the exit status.
  if (const auto& unreadable = exported.value().unreadable; !unreadable.empty()) {
    return LeftOut(io, unreadable, Escaped(path), "the export");
  }
  return kExitDone;
}

// Whether `path` ends in `suffix`, in capitals or small letters.
bool EndsIn(const std::string& path, const std::string& suffix) {
  // Only the path is put in small letters, so the suffix must be given in them. A path that is
  // nothing but the suffix does not count.
  return path.size() > suffix.size() &&
         InSmallLetters(path.substr(path.size() - suffix.size())) == suffix;
}

// Stores the rows of the CSV or the workbook `input`.
Imported ImportFrom(const std::string& input, const ImportOptions& options,
                    const RecordTarget& target, ToolIo& io, Files& files) {
  const RecordLayout& layout = ProgramOf(target.kind).layout;
  // The name alone decides how the input is read: whatever has neither ending is taken as CSV.
  if (EndsIn(input, ".xlsx") || EndsIn(input, ".xlsm")) {
    // The archive whole, as unzipping needs it; its sheet a piece at a time.
    const RowSource sheet = [&](const std::function<Status(CsvRow&)>& row) {
      // Local to the call, so each reading starts from an empty archive. The CSV's limit, 64 *
      // 1024 * 1024 = 67108864 bytes, holds here for the archive as zipped.
      std::string archive;
      TRY(io.ReadPieces(input, kLongestCsv, [&](std::string_view piece) {
        archive += piece;
        return Status::Ok();
      }));
      return ReadWorkbook(archive, row);
    };
    return ImportSheet(files, target.names, layout, sheet, options);
  }
  // Nothing is read yet: ImportRecords calls this with its reader, which is fed piece by piece, so
  // the CSV is not gathered whole here.
  const CsvSource source = [&](CsvReader& reader) {
    return io.ReadPieces(input, kLongestCsv,
                         [&](std::string_view piece) { return reader.Feed(piece); });
  };
  return ImportRecords(files, target.names, layout, source, options);
}

int Import(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
           ForThisRun for_this_run) {
  const std::string& input = call.operands[0];
  // Turned away by name before any file is opened. "marks.xlsx" is not caught by ".xls", as its
  // last four characters are "xlsx".
  for (const char* other : {".ods", ".xls", ".numbers"}) {
    if (EndsIn(input, other)) {
      return Trouble(io, "import reads CSV and .xlsx workbooks: save " + Escaped(input) +
                             " as .xlsx (Excel 2007-365) or as CSV UTF-8");
    }
  }
  // The CSV's path counts from where the tool started, wherever the record
  // file lies.
  const Result<const CodePage*> code_page =
      Reach(io, files, target, call.operands[1], false, for_this_run);
  if (!code_page.ok()) {
    return Trouble(io, code_page.status().message());
  }
  // A copy, since the invocation is const and the code page is known only after Reach.
  ImportOptions options = call.import;
  options.code_page = code_page.value();
  const Imported imported = ImportFrom(input, options, target, io, files);
  std::string text;
  for (const std::string& line : imported.lines) {
    text += line + "\n";
  }
  // A failed print gives the trouble status although the rows are stored by then, so that status
  // alone does not mean the record file is unchanged.
  if (imported.outcome == Imported::Outcome::kStored) {
    if (Status told = io.Print(text); !told.ok()) {
      return Trouble(io, told.message());
    }
    return kExitDone;
  }
  io.Complain("klasdata: " + text);
  // A refusal is told apart from a failure by the status alone; the lines are complained of alike.
  return imported.outcome == Imported::Outcome::kRefused ? kExitFound : kExitTrouble;
}

int Check(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
          ForThisRun for_this_run) {
  const Result<const CodePage*> code_page =
      Reach(io, files, target, call.operands[0], true, for_this_run);
  if (!code_page.ok()) {
    return Trouble(io, code_page.status().message());
  }
  auto checked =
      CheckRecords(files, target.names, ProgramOf(target.kind).layout, *code_page.value());
  if (!checked.ok()) {
    return Trouble(io, checked.status().message());
  }
  std::string report = checked.value().summary + "\n";
  for (const std::string& finding : checked.value().findings) {
    report += "  " + finding + "\n";
  }
  for (const std::string& note : checked.value().notes) {
    report += "  " + note + "\n";
  }
  // Only findings count against the file. With no findings and two notes the report says "Nothing
  // else found", and the status below is still kExitDone.
  if (checked.value().findings.empty()) {
    report += checked.value().notes.empty() ? "Nothing found: the file is sound.\n"
                                            : "Nothing else found: the file is sound.\n";
  }
  if (Status told = io.Print(report); !told.ok()) {
    return Trouble(io, told.message());
  }
  return checked.value().findings.empty() ? kExitDone : kExitFound;
}

// Runs the command `call` names on its record file.
int RunCommand(const Invocation& call, ToolIo& io, Files& files, ForThisRun for_this_run,
               const std::function<ReportSetting()>& report_setting) {
  // The command is dereferenced and the first or last operand taken without further tests, so both
  // must be there.
  assert(call.command && !call.operands.empty());
  RecordTarget target{};
  // The record file is the last operand, but for find, whose TEXT follows it.
  const std::string& file =
      *call.command == Command::kFind ? call.operands.front() : call.operands.back();
  // Fills in the target as well as judging the name; everything below depends on it.
  if (auto complaint = TargetOf(file, call.kind, target)) {
    return UsageError(io, *complaint, call.command);
  }
  // No output takes the place of a record program's own file.
  std::vector<std::string> kept(std::begin(kRecordFileNames), std::end(kRecordFileNames));
  kept.push_back(target.names.records);
  kept.push_back(target.names.undo);
  // Must come before the command runs, since the commands create their outputs through this same
  // io.
  io.KeepFromOutputs(std::move(kept));
  switch (*call.command) {
    case Command::kExport:
      return Export(call, target, io, files, for_this_run);
    case Command::kImport:
      return Import(call, target, io, files, for_this_run);
    case Command::kCheck:
      return Check(call, target, io, files, for_this_run);
    case Command::kReport:
      return RunReport(call, target, io, files, for_this_run, report_setting());
    case Command::kFind:
      return RunFind(call, target, io, files, for_this_run);
    case Command::kHistory:
      return RunHistory(call, target, io, files, for_this_run);
    case Command::kRestore:
      return RunRestore(call, target, io, files, for_this_run);
  }
  // Reached only if the command matches none of the cases above.
  return kExitTrouble;
}

// While another program holds the record file's lock: said on standard
// error once the wait passes about a second, given up after --wait's
// seconds.
class ToolLockWaiter final : public LockWaiter {
 public:
  ToolLockWaiter(ToolIo& io, std::optional<int> seconds) : io_(io), seconds_(seconds) {}

  bool Wait(const std::string& name, std::chrono::milliseconds waited) override {
    // told_ is never reset, so one waiter says this at most once, however many waits it is asked
    // about.
    if (!told_ && waited >= kQuietWait) {
      told_ = true;
      io_.Complain("klasdata: another program holds " + Escaped(name) +
                   "; waiting for it to let go" +
                   (seconds_ ? " (at most " + std::to_string(*seconds_) +
                                   (*seconds_ == 1 ? " second)" : " seconds)")
                             : " (--wait SECONDS gives up)") +
                   ".\n");
    }
    // With --wait 0 the first call already gives up, silently, as 0 >= 0. With --wait 1 the notice
    // above and the giving up fall in the same call. Without --wait this never ends the waiting.
    if (seconds_ && waited >= std::chrono::seconds(*seconds_)) {
      return false;
    }
    // The pause between two tries for the lock: a released lock may be noticed about a tenth of a
    // second late.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
  }
  void Over(const std::string&) override {}

 private:
  static constexpr std::chrono::milliseconds kQuietWait{1000};
  ToolIo& io_;
  std::optional<int> seconds_;
  bool told_ = false;
};

int Run(const std::vector<std::string>& args, ToolIo& io, Files& files, ForThisRun for_this_run,
        const std::function<ReportSetting()>& report_setting) {
  Invocation call;
  if (auto complaint = ReadCommandLine(args, call)) {
    return UsageError(io, complaint->text, complaint->command);
  }
  // Answered before RunCommand, which needs a command and an operand; no record file is touched.
  if (call.help) {
    return io.Print(HelpOf(call.command)).ok() ? kExitDone : kExitTrouble;
  }
  ToolLockWaiter waiter(io, call.wait_seconds);
  int code = kExitTrouble;
  {
    // Holds for this block only. The waiter is declared outside it and so outlives its use.
    const LockWaiterFor waiting(files, waiter);
    code = RunCommand(call, io, files, for_this_run, report_setting);
  }
  // What the files had to tell without failing: an access taken away, an
  // undo file left alone.
  for (const std::string& notice : files.notices().Take()) {
    io.Complain("klasdata:" + notice + "\n");
  }
  // The notices leave the command's status as it was.
  return code;
}

}  // namespace

int RunKlasdata(const std::vector<std::string>& args, ToolIo& io, Files& files,
                ForThisRun code_page_for_this_run,
                const std::function<ReportSetting()>& report_setting) {
  // std::bad_alloc is itself a std::exception, so its handler must stand first. Both handlers fall
  // through to the trouble status at the end.
  try {
    return Run(args, io, files, code_page_for_this_run, report_setting);
  } catch (const std::bad_alloc&) {
    // Whatever was under way stops where it is: a store leaves each record
    // whole, an output file not yet in place is taken away.
    io.Complain("klasdata: out of memory; stopped with every record whole.\n");
  } catch (const std::exception& failure) {
    // The text may carry a file's name or other odd bytes, so it is escaped before it is shown.
    io.Complain("klasdata: " + Escaped(failure.what()) + "\n");
  }
  return kExitTrouble;
}

}  // namespace klas
