#include "klasdata/tool.h"

#include <cctype>
#include <filesystem>
#include <new>
#include <optional>

#include "exchange/export.h"
#include "exchange/import.h"
#include "exchange/record_kind.h"
#include "exchange/xlsx.h"
#include "store/check.h"
#include "text/escape.h"
#include "text/numbers.h"

namespace klas {
namespace {

// The most a CSV may hold: well above 9999 records of the longest layout.
constexpr std::size_t kLongestCsv = 64 * 1024 * 1024;

constexpr char kHelp[] =
    "Usage: klasdata COMMAND [OPTION]... FILE...\n"
    "Copies KLAS records to and from spreadsheets and checks a record file.\n"
    "\n"
    "Commands:\n"
    "  export FILE [-o OUT.csv]  write every occupied record of FILE as CSV,\n"
    "                            or as a workbook with -o OUT.xlsx\n"
    "  import IN.csv FILE        store the rows of IN.csv as records of FILE\n"
    "  check FILE                report what is wrong with FILE\n"
    "  report FILE [-o OUT.pdf]  make a class report of FILE as a PDF, or print it\n"
    "\n"
    "FILE is ASSIGN.REC (assignment sheets) or TESTS.REC (test records), in any\n"
    "folder; a file of another name needs --sheets or --tests.\n"
    "'klasdata COMMAND --help' tells more about a command.\n"
    "\n"
    "Exit status: 0 when done (check: the file is sound); 1 when check found\n"
    "something or import refused the CSV; 2 on a usage error or a failing file.\n";

constexpr char kExportHelp[] =
    "Usage: klasdata export [OPTION]... FILE [-o OUT.csv | -o OUT.xlsx]\n"
    "Writes every occupied record of FILE as CSV (RFC 4180, UTF-8 with a\n"
    "byte-order mark, CR LF line ends): a first row naming the columns, then one\n"
    "row per record in record order, its record number in the column \"Record\"\n"
    "and each field without its trailing blanks, in the order the entry form asks\n"
    "for them. A value a spreadsheet would take for a formula (one that starts\n"
    "with =, +, -, @) is written with a ' before it; import takes it away again.\n"
    "The last column, \"Fingerprint\", holds a short text made from the record as\n"
    "exported (\"K3A0F19C2\"): leave it as it is, and import --replace knows\n"
    "whether the record was changed since.\n"
    "Without -o the CSV goes to standard output. Records the disk fails to read\n"
    "are left out and named on standard error (exit 1).\n"
    "\n"
    "  -o, --output=OUT      write to OUT, through a fresh file put in its place;\n"
    "                        it is readable and writable by its owner only (in a\n"
    "                        shared folder, by the folder's group too)\n"
    "      --xlsx            write an Excel workbook (also for an OUT ending .xlsx):\n"
    "                        every field a text cell, so that a spreadsheet changes\n"
    "                        no date, fraction, leading zero or percent\n"
    "      --no-bom          leave the byte-order mark out of the CSV\n"
    "      --sheets          FILE holds assignment sheets, whatever its name\n"
    "      --tests           FILE holds test records, whatever its name\n"
    "  -h, --help            show this help\n";

constexpr char kImportHelp[] =
    "Usage: klasdata import [OPTION]... IN.csv FILE\n"
    "Stores each row of IN.csv ('-' for standard input) in FILE, as the programs'\n"
    "save menu does and under the same lock, so that a program may store in the\n"
    "same folder meanwhile. The first row names the columns, as export writes\n"
    "them; a column may be moved or left out (a new record gets it blank).\n"
    "A row without a record number goes into the first empty place. Nothing is\n"
    "ever stored twice: a row already stored (its record number names a record\n"
    "holding its values, or, without a number, a record equal to it in every\n"
    "field) is passed over, so the same import run twice, or again after it was\n"
    "cut short, stores each row once. A row whose number names a record holding\n"
    "other values is refused unless --replace is given. Every row is checked\n"
    "before anything is written: when one cannot be stored, nothing is, and the\n"
    "message names every problem, with its row and column as a spreadsheet\n"
    "shows them. Characters the code page lacks that have a plain stand-in\n"
    "(dashes, curly quotes, an ellipsis) are stored as that, and the summary\n"
    "names the cells. A CSV holds at most 9999 rows of records.\n"
    "\n"
    "      --replace   write each row that has a record number over that record,\n"
    "                  which must be occupied, and add the rows without one:\n"
    "                  an edited export goes back without doubling anything.\n"
    "                  A row whose Fingerprint shows that its record was changed\n"
    "                  since the export (in a program, or by another import) is\n"
    "                  refused, or passed over when the row is as exported, so\n"
    "                  that the newer change is not undone; a row without a\n"
    "                  Fingerprint (typed in) is compared field by field\n"
    "      --force     with --replace, write such rows over their records all the\n"
    "                  same: the Fingerprint column is not looked at\n"
    "      --cut       cut values longer than their field instead of refusing\n"
    "      --dry-run   check every row and list each cell that would change, old\n"
    "                  and new, and each row that would be added; write nothing\n"
    "      --sheets    FILE holds assignment sheets, whatever its name\n"
    "      --tests     FILE holds test records, whatever its name\n"
    "  -h, --help      show this help\n"
    "\n"
    "Exit status: 0 when every row is stored; 1 when the CSV was refused and\n"
    "nothing was stored; 2 on a usage error, a failing file or a CSV too large\n"
    "(the message says which rows were stored before it).\n";

constexpr char kCheckHelp[] =
    "Usage: klasdata check [--sheets | --tests] FILE\n"
    "Reports what the programs cannot show: a length that is not a whole number\n"
    "of records; records after an empty record, which a lookup never reaches;\n"
    "torn records (empty by their first bytes while the rest holds data, or with\n"
    "zero bytes where a character belongs); names stored with leading blanks or\n"
    "with small letters; records past 9999; a change cut short; records the disk\n"
    "cannot read. A new record cut short before its first bytes is harmless and\n"
    "told as such. It waits for a store in progress and changes nothing.\n"
    "\n"
    "      --sheets    FILE holds assignment sheets, whatever its name\n"
    "      --tests     FILE holds test records, whatever its name\n"
    "  -h, --help      show this help\n"
    "\n"
    "Exit status: 0 when the file is sound; 1 when something was found; 2 on a\n"
    "usage error or a failing file.\n";

enum class Command { kExport, kImport, kCheck };

std::string InSmallLetters(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The command line once read.
struct Invocation {
  Command command;
  bool help = false;
  std::optional<RecordKind> kind;  // from --sheets or --tests
  std::optional<std::string> output;
  bool xlsx = false;
  bool byte_order_mark = true;
  ImportOptions import;
  std::vector<std::string> operands;
};

const char* HelpOf(Command command) {
  switch (command) {
    case Command::kExport:
      return kExportHelp;
    case Command::kImport:
      return kImportHelp;
    case Command::kCheck:
      return kCheckHelp;
  }
  return kHelp;
}

const char* NameOf(Command command) {
  switch (command) {
    case Command::kExport:
      return "export";
    case Command::kImport:
      return "import";
    case Command::kCheck:
      return "check";
  }
  return "";
}

int Trouble(ToolIo& io, const std::string& message) {
  io.Complain("klasdata: " + message + "\n");
  return kExitTrouble;
}

// Reads the options and operands after the command; the complaint, or none.
std::optional<std::string> ReadArguments(const std::vector<std::string>& args, Invocation& call) {
  bool options_end = false;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      call.operands.push_back(arg);
      continue;
    }
    const auto kind = [&](RecordKind wanted) -> std::optional<std::string> {
      if (call.kind && call.kind != wanted) {
        return "--sheets and --tests exclude each other";
      }
      call.kind = wanted;
      return std::nullopt;
    };
    std::optional<std::string> complaint;
    if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      call.help = true;
    } else if (arg == "--sheets") {
      complaint = kind(RecordKind::kSheets);
    } else if (arg == "--tests") {
      complaint = kind(RecordKind::kTests);
    } else if (call.command == Command::kExport &&
               (arg == "-o" || arg == "--output" || arg.starts_with("--output=") ||
                (arg.starts_with("-o") && !arg.starts_with("--")))) {
      if (arg == "-o" || arg == "--output") {
        if (k + 1 == args.size()) {
          return "option '" + arg + "' needs a file name";
        }
        call.output = args[++k];
      } else {
        call.output = arg.substr(arg.starts_with("--output=") ? 9 : 2);
      }
    } else if (call.command == Command::kExport && arg == "--xlsx") {
      call.xlsx = true;
    } else if (call.command == Command::kExport && arg == "--no-bom") {
      call.byte_order_mark = false;
    } else if (call.command == Command::kImport && arg == "--replace") {
      call.import.numbers = RecordNumbers::kReplace;
    } else if (call.command == Command::kImport && arg == "--cut") {
      call.import.long_values = LongValues::kCut;
    } else if (call.command == Command::kImport && arg == "--force") {
      call.import.fingerprints = Fingerprints::kIgnore;
    } else if (call.command == Command::kImport && arg == "--dry-run") {
      call.import.writing = Writing::kDryRun;
    } else {
      complaint = "unknown option '" + Escaped(arg) + "'";
    }
    if (complaint) {
      return complaint;
    }
  }
  if (!call.help && call.import.fingerprints == Fingerprints::kIgnore &&
      call.import.numbers != RecordNumbers::kReplace) {
    return std::string(
        "--force goes with --replace: only a row written over a record is "
        "checked against its fingerprint");
  }
  const std::size_t wanted = call.command == Command::kImport ? 2 : 1;
  if (!call.help && call.operands.size() != wanted) {
    return std::string(call.operands.size() < wanted ? "missing" : "too many") +
           (call.command == Command::kImport ? " operands: give IN.csv and FILE"
                                             : " operands: give one FILE");
  }
  return std::nullopt;
}

// Enters the record file's folder and makes sure the file is there; the exit
// status of the failure, or none.
std::optional<int> Reach(ToolIo& io, Files& files, const RecordTarget& target,
                         const std::string& path, bool must_exist) {
  if (!target.folder.empty()) {
    if (Status entered = io.EnterFolder(target.folder); !entered.ok()) {
      return Trouble(io, entered.message());
    }
  }
  if (!must_exist) {
    return std::nullopt;
  }
  auto exists = files.Exists(target.names.records);
  if (!exists.ok()) {
    return Trouble(io, exists.status().message());
  }
  if (!exists.value()) {
    return Trouble(io, "Cannot read " + Escaped(path) + ": No such file or directory");
  }
  return std::nullopt;
}

int Export(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files) {
  const std::string& path = call.operands[0];
  const std::string output_path = call.output.value_or("-");
  const bool xlsx =
      call.xlsx || (output_path.size() > 5 &&
                    InSmallLetters(output_path.substr(output_path.size() - 5)) == ".xlsx");
  if (xlsx && output_path == "-") {
    return UsageError(io, "a workbook is written to a file: give -o OUT.xlsx", "export");
  }
  if (auto failed = Reach(io, files, target, path, true)) {
    return *failed;
  }
  auto output = io.Create(output_path);
  if (!output.ok()) {
    return Trouble(io, output.status().message());
  }
  std::unique_ptr<Table> table;
  if (xlsx) {
    auto workbook = XlsxTable(*output.value(), ProgramOf(target.kind).files.record_file);
    if (!workbook.ok()) {
      return Trouble(io, workbook.status().message());
    }
    table = std::move(workbook.value());
  } else {
    table = CsvTable(*output.value(), call.byte_order_mark);
  }
  auto exported = ExportRecordFile(files, target.names, ProgramOf(target.kind), *table);
  if (!exported.ok()) {
    return Trouble(io, exported.status().message());
  }
  if (Status written = output.value()->Commit(); !written.ok()) {
    return Trouble(io, written.message());
  }
  if (output_path != "-") {
    const std::int64_t n = exported.value().records;
    if (Status told = io.Print(std::to_string(n) + (n == 1 ? " record" : " records") + " of " +
                               Escaped(path) + " written to " + Escaped(output_path) + ".\n");
        !told.ok()) {
      return Trouble(io, told.message());
    }
  }
  if (const auto& unreadable = exported.value().unreadable; !unreadable.empty()) {
    io.Complain("klasdata: " + std::string(unreadable.size() == 1 ? "record " : "records ") +
                NumberList(unreadable) + " of " + Escaped(path) +
                " could not be read (a disk read error) and " +
                (unreadable.size() == 1 ? "is" : "are") + " left out of the export.\n");
    return kExitFound;
  }
  return kExitDone;
}

int Import(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files) {
  const std::string& input = call.operands[0];
  // The CSV's path counts from where the tool started, wherever the record
  // file lies.
  if (auto failed = Reach(io, files, target, call.operands[1], false)) {
    return *failed;
  }
  const CsvSource source = [&](CsvReader& reader) {
    return io.ReadPieces(input, kLongestCsv,
                         [&](std::string_view piece) { return reader.Feed(piece); });
  };
  const Imported imported =
      ImportRecords(files, target.names, ProgramOf(target.kind).layout, source, call.import);
  std::string text;
  for (const std::string& line : imported.lines) {
    text += line + "\n";
  }
  if (imported.outcome == Imported::Outcome::kStored) {
    if (Status told = io.Print(text); !told.ok()) {
      return Trouble(io, told.message());
    }
    return kExitDone;
  }
  io.Complain("klasdata: " + text);
  return imported.outcome == Imported::Outcome::kRefused ? kExitFound : kExitTrouble;
}

int Check(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files) {
  if (auto failed = Reach(io, files, target, call.operands[0], true)) {
    return *failed;
  }
  auto checked = CheckRecords(files, target.names, ProgramOf(target.kind).layout);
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
  if (checked.value().findings.empty()) {
    report += checked.value().notes.empty() ? "Nothing found: the file is sound.\n"
                                            : "Nothing else found: the file is sound.\n";
  }
  if (Status told = io.Print(report); !told.ok()) {
    return Trouble(io, told.message());
  }
  return checked.value().findings.empty() ? kExitDone : kExitFound;
}

int Run(const std::vector<std::string>& args, ToolIo& io, Files& files) {
  if (args.empty()) {
    return UsageError(io, "a command is missing: export, import or check");
  }
  if (args[0] == "-h" || args[0] == "--help") {
    return io.Print(kHelp).ok() ? kExitDone : kExitTrouble;
  }
  Invocation call{};
  if (args[0] == "export") {
    call.command = Command::kExport;
  } else if (args[0] == "import") {
    call.command = Command::kImport;
  } else if (args[0] == "check") {
    call.command = Command::kCheck;
  } else {
    return UsageError(io, "unknown command '" + Escaped(args[0]) + "': export, import or check");
  }
  if (auto complaint = ReadArguments(args, call)) {
    return UsageError(io, *complaint, NameOf(call.command));
  }
  if (call.help) {
    return io.Print(HelpOf(call.command)).ok() ? kExitDone : kExitTrouble;
  }
  RecordTarget target{};
  if (auto complaint = TargetOf(call.operands.back(), call.kind, target)) {
    return UsageError(io, *complaint, NameOf(call.command));
  }
  if (call.output && std::filesystem::path(*call.output).lexically_normal() ==
                         std::filesystem::path(call.operands.back()).lexically_normal()) {
    return UsageError(
        io, "the CSV would be written over the record file '" + Escaped(*call.output) + "'",
        NameOf(call.command));
  }
  int code = kExitTrouble;
  switch (call.command) {
    case Command::kExport:
      code = Export(call, target, io, files);
      break;
    case Command::kImport:
      code = Import(call, target, io, files);
      break;
    case Command::kCheck:
      code = Check(call, target, io, files);
      break;
  }
  // What the files had to tell without failing: an access taken away, an
  // undo file left alone.
  for (const std::string& notice : files.notices().Take()) {
    io.Complain("klasdata:" + notice + "\n");
  }
  return code;
}

}  // namespace

int UsageError(ToolIo& io, const std::string& complaint, const char* command) {
  io.Complain("klasdata: " + complaint + "\n");
  io.Complain(command == nullptr ? std::string("Try 'klasdata --help'.\n")
                                 : "Try 'klasdata " + std::string(command) + " --help'.\n");
  return kExitTrouble;
}

int RunKlasdata(const std::vector<std::string>& args, ToolIo& io, Files& files) {
  try {
    return Run(args, io, files);
  } catch (const std::bad_alloc&) {
    // Whatever was under way stops where it is: a store leaves each record
    // whole, an output file not yet in place is taken away.
    io.Complain("klasdata: out of memory; stopped with every record whole.\n");
  } catch (const std::exception& failure) {
    io.Complain("klasdata: " + Escaped(failure.what()) + "\n");
  }
  return kExitTrouble;
}

}  // namespace klas
