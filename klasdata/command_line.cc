#include "klasdata/command_line.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "text/escape.h"
#include "text/numbers.h"

namespace klas {
namespace {

// An option as a command takes it.
struct Option {
  const char* name;   // "--output"
  char letter;        // 'o' for "-o"; 0 for none
  const char* value;  // what the option takes, as its help names it ("OUT"); none: a switch
  const char* help;   // one paragraph, wrapped to the help's width
  // Sets what the option asks for in `call`; what is wrong with it, or none.
  std::optional<std::string> (*set)(Invocation& call, const std::string& value);
};

// A command: its name, what the help tells of it, its options and its
// operands.
struct CommandEntry {
  Command command;
  const char* name;
  const char* outline;  // in klasdata's help, after the name: "FILE [-o OUT.csv]"
  const char* summary;  // in klasdata's help, beside the outline; lines ended by '\n'
  const char* usage;    // after "Usage: klasdata NAME "
  const char* about;    // the lines under the usage, each ended by '\n'
  std::vector<Option> options;
  const char* after;  // the lines after the options: the exit statuses
  std::vector<std::string> operands;
  // What is wrong with the options taken together, or none.
  std::optional<std::string> (*conflicts)(const Invocation& call);
};

std::optional<std::string> Kind(Invocation& call, RecordKind wanted) {
  if (call.kind && call.kind != wanted) {
    return "--sheets and --tests exclude each other";
  }
  call.kind = wanted;
  return std::nullopt;
}

const Option kSheets{
    "--sheets", 0, nullptr, "FILE holds assignment sheets, whatever its name",
    [](Invocation& call, const std::string&) { return Kind(call, RecordKind::kSheets); }};
const Option kTests{
    "--tests", 0, nullptr, "FILE holds test records, whatever its name",
    [](Invocation& call, const std::string&) { return Kind(call, RecordKind::kTests); }};
const Option kHelp{"--help", 'h', nullptr, "show this help",
                   [](Invocation& call, const std::string&) -> std::optional<std::string> {
                     call.help = true;
                     return std::nullopt;
                   }};

// The most seconds --wait takes: a day.
constexpr int kLongestWait = 24 * 60 * 60;

std::optional<std::string> Wait(Invocation& call, const std::string& value) {
  if (value.empty() || value.size() > 5 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(value) > kLongestWait) {
    return "--wait takes a number of seconds from 0 to " + std::to_string(kLongestWait) +
           ", not '" + Escaped(value) + "'";
  }
  call.wait_seconds = std::stoi(value);
  return std::nullopt;
}

const Option kWait{"--wait", 0, "SECONDS",
                   "give up after SECONDS when another program holds the lock of FILE (without "
                   "it: wait as long as that takes, saying so after a second)",
                   Wait};

std::optional<std::string> Output(Invocation& call, const std::string& value) {
  call.output = value;
  return std::nullopt;
}

// A switch that sets the member `flag` of the call to `to`.
template <auto flag, auto to>
std::optional<std::string> Switch(Invocation& call, const std::string&) {
  call.*flag = to;
  return std::nullopt;
}

// A switch that sets the member `option` of the call's import options.
template <auto option, auto to>
std::optional<std::string> ImportSwitch(Invocation& call, const std::string&) {
  call.import.*option = to;
  return std::nullopt;
}

template <auto member>
std::optional<std::string> Value(Invocation& call, const std::string& value) {
  call.*member = value;
  return std::nullopt;
}

const CommandEntry kExportCommand = {
    Command::kExport,
    "export",
    "FILE [-o OUT.csv]",
    "write every occupied record of FILE as CSV,\nor as a workbook with -o OUT.xlsx\n",
    "[OPTION]... FILE [-o OUT.csv | -o OUT.xlsx]",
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
    "are left out and named on standard error.\n",
    {{"--output", 'o', "OUT",
      "write to OUT, through a fresh file put in its place; it is readable and writable by "
      "its owner only (in a shared folder, by the folder's group too)",
      Output},
     {"--xlsx", 0, nullptr,
      "write an Excel workbook (also for an OUT ending .xlsx): every field a text cell, so "
      "that a spreadsheet changes no date, fraction, leading zero or percent",
      Switch<&Invocation::xlsx, true>},
     {"--no-bom", 0, nullptr, "leave the byte-order mark out of the CSV",
      Switch<&Invocation::byte_order_mark, false>},
     kSheets,
     kTests,
     kWait,
     kHelp},
    "Exit status: 0 when every record is written; 1 when records the disk could\n"
    "not read were left out; 2 on a usage error or a failing file.\n",
    {"FILE"},
    nullptr};

const CommandEntry kImportCommand = {
    Command::kImport,
    "import",
    "IN.csv FILE",
    "store the rows of IN.csv as records of FILE\n",
    "[OPTION]... IN.csv FILE",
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
    "names the cells. A CSV holds at most 9999 rows of records.\n",
    {{"--replace", 0, nullptr,
      "write each row that has a record number over that record, which must be occupied, "
      "and add the rows without one: an edited export goes back without doubling anything. "
      "A row whose Fingerprint shows that its record was changed since the export (in a "
      "program, or by another import) is refused, or passed over when the row is as "
      "exported, so that the newer change is not undone; a row without a Fingerprint "
      "(typed in) is compared field by field",
      ImportSwitch<&ImportOptions::numbers, RecordNumbers::kReplace>},
     {"--force", 0, nullptr,
      "with --replace, write such rows over their records all the same: the Fingerprint "
      "column is not looked at",
      ImportSwitch<&ImportOptions::fingerprints, Fingerprints::kIgnore>},
     {"--cut", 0, nullptr, "cut values longer than their field instead of refusing",
      ImportSwitch<&ImportOptions::long_values, LongValues::kCut>},
     {"--dry-run", 0, nullptr,
      "check every row and list each cell that would change, old and new, and each row "
      "that would be added; write nothing",
      ImportSwitch<&ImportOptions::writing, Writing::kDryRun>},
     kSheets,
     kTests,
     kWait,
     kHelp},
    "Exit status: 0 when every row is stored; 1 when the CSV was refused and\n"
    "nothing was stored; 2 on a usage error, a failing file or a CSV too large\n"
    "(the message says which rows were stored before it).\n",
    {"IN.csv", "FILE"},
    [](const Invocation& call) -> std::optional<std::string> {
      if (call.import.fingerprints == Fingerprints::kIgnore &&
          call.import.numbers != RecordNumbers::kReplace) {
        return "--force goes with --replace: only a row written over a record is checked "
               "against its fingerprint";
      }
      return std::nullopt;
    }};

const CommandEntry kCheckCommand = {
    Command::kCheck,
    "check",
    "FILE",
    "report what is wrong with FILE\n",
    "[--sheets | --tests] FILE",
    "Reports what the programs cannot show: a length that is not a whole number\n"
    "of records; records after an empty record, which a lookup never reaches;\n"
    "torn records (empty by their first bytes while the rest holds data, or with\n"
    "zero bytes where a character belongs); names stored with leading blanks or\n"
    "with small letters; records past 9999; a change cut short; records the disk\n"
    "cannot read. A new record cut short before its first bytes is harmless and\n"
    "told as such. It waits for a store in progress and changes nothing.\n",
    {kSheets, kTests, kWait, kHelp},
    "Exit status: 0 when the file is sound; 1 when something was found; 2 on a\n"
    "usage error or a failing file.\n",
    {"FILE"},
    nullptr};

const CommandEntry kReportCommand = {
    Command::kReport,
    "report",
    "FILE [-o OUT.pdf]",
    "make a class report of FILE as a PDF, or print it\n",
    "[OPTION]... FILE",
    "Makes a report of the records of FILE (ASSIGN.REC or TESTS.REC) as a PDF:\n"
    "for sheets, one section per class, a row per sheet in the order of the\n"
    "students' names and a column per lesson, with how many of each grade under\n"
    "each lesson, drawn as a bar chart, and the mean and median of a lesson whose\n"
    "grades are numbers; for test records, one section per class and subject, a\n"
    "row per test in the order stored, and the scores' mean, median, lowest and\n"
    "highest with a histogram. FILE is read under the programs' lock and never\n"
    "written.\n",
    {{"--output", 'o', "OUT.pdf",
      "write the PDF to OUT.pdf (report.pdf when neither -o nor --print is given; '-' for "
      "standard output); a new file is readable and writable by its owner only",
      Output},
     {"--class", 0, "CLASS", "only the class CLASS, as stored", Value<&Invocation::klass>},
     {"--student", 0, "NAME",
      "only the student NAME, as stored; for test records, the student's record card: every "
      "test in the order stored, the scores drawn as a line",
      Value<&Invocation::student>},
     {"--print", 0, nullptr, "print the PDF on the default printer through lp",
      Switch<&Invocation::print, true>},
     {"--text", 0, nullptr,
      "write the same tables as plain text to standard output (or to OUT given with -o) "
      "instead of a PDF",
      Switch<&Invocation::text, true>},
     kSheets,
     kTests,
     kWait,
     kHelp},
    "The paper is the system's (/etc/papersize, else the locale's): A4 or Letter.\n"
    "\n"
    "Exit status: 0 when done; 1 when there is nothing to report (a missing or\n"
    "empty file, a class or student that no record has); 2 on a usage error, a\n"
    "failing file or a failed print.\n",
    {"FILE"},
    [](const Invocation& call) -> std::optional<std::string> {
      if (call.print && call.text) {
        return "--print prints the PDF; it cannot go with --text";
      }
      return std::nullopt;
    }};

// The commands in the order the help lists them.
const CommandEntry* const kCommands[] = {&kExportCommand, &kImportCommand, &kCheckCommand,
                                         &kReportCommand};

constexpr char kAbout[] =
    "Copies KLAS records to and from spreadsheets, checks a record file and makes\n"
    "class reports.\n";

constexpr char kFiles[] =
    "FILE is ASSIGN.REC (assignment sheets) or TESTS.REC (test records), in any\n"
    "folder; a file of another name needs --sheets or --tests.\n"
    "'klasdata COMMAND --help' tells more about a command.\n";

constexpr char kExitStatus[] =
    "Exit status: 0 when done (check: the file is sound); 1 when check found\n"
    "something, import refused the CSV, export left out records the disk could\n"
    "not read or report had nothing to report; 2 on a usage error or a failing\n"
    "file.\n";

// The widest line of a help, and where an option's help begins.
constexpr std::size_t kWidth = 79;
constexpr std::size_t kOptionColumn = 24;

const CommandEntry& EntryOf(Command command) {
  for (const CommandEntry* entry : kCommands) {
    if (entry->command == command) {
      return *entry;
    }
  }
  assert(false && "every command has an entry");
  return *kCommands[0];
}

const CommandEntry* EntryNamed(const std::string& name) {
  for (const CommandEntry* entry : kCommands) {
    if (name == entry->name) {
      return entry;
    }
  }
  return nullptr;
}

// Words as a reader lists them: "export, import, check or report" with
// `last` "or".
std::string Listed(const std::vector<std::string>& words, const char* last) {
  std::string list;
  for (std::size_t k = 0; k < words.size(); ++k) {
    list += k == 0 ? "" : k + 1 == words.size() ? std::string(" ") + last + " " : ", ";
    list += words[k];
  }
  return list;
}

std::string CommandList() {
  std::vector<std::string> names;
  for (const CommandEntry* entry : kCommands) {
    names.emplace_back(entry->name);
  }
  return Listed(names, "or");
}

// `first` followed by `text`, its words wrapped to kWidth, each further
// line indented to `column`.
std::string Wrapped(std::string first, const std::string& text, std::size_t column) {
  std::string wrapped;
  std::string line = std::move(first);
  line.resize(column, ' ');
  bool line_empty = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = text.find(' ', at);
    const std::size_t end = space == std::string::npos ? text.size() : space;
    const std::string word = text.substr(at, end - at);
    if (!line_empty && line.size() + 1 + word.size() > kWidth) {
      wrapped += line + "\n";
      line = std::string(column, ' ');
      line_empty = true;
    }
    line += (line_empty ? "" : " ") + word;
    line_empty = false;
    at = end + 1;
  }
  return wrapped + line + "\n";
}

std::string OptionLine(const Option& option) {
  std::string names = option.letter != 0 ? std::string("  -") + option.letter + ", " : "      ";
  names += option.name;
  if (option.value != nullptr) {
    names += std::string("=") + option.value;
  }
  assert(names.size() + 2 <= kOptionColumn);
  return Wrapped(std::move(names), option.help, kOptionColumn);
}

std::string CommandHelp(const CommandEntry& entry) {
  std::string help = "Usage: klasdata " + std::string(entry.name) + " " + entry.usage + "\n";
  help += entry.about;
  help += "\n";
  for (const Option& option : entry.options) {
    help += OptionLine(option);
  }
  return help + "\n" + entry.after;
}

std::string KlasdataHelp() {
  std::size_t width = 0;
  for (const CommandEntry* entry : kCommands) {
    width =
        std::max(width, std::string(entry->name).size() + 1 + std::string(entry->outline).size());
  }
  std::string help = "Usage: klasdata COMMAND [OPTION]... FILE...\n";
  help += kAbout;
  help += "\nCommands:\n";
  for (const CommandEntry* entry : kCommands) {
    std::string line = "  " + std::string(entry->name) + " " + entry->outline;
    for (std::string_view rest = entry->summary; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      line.resize(width + 4, ' ');
      help += line + std::string(rest.substr(0, end)) + "\n";
      line.clear();
      rest.remove_prefix(end + 1);
    }
  }
  return help + "\n" + kFiles + "\n" + kExitStatus;
}

// The option of `entry` that `arg` names; `attached` gets a value written
// into the same word ("--output=OUT", "-oOUT").
const Option* OptionNamed(const CommandEntry& entry, const std::string& arg,
                          std::optional<std::string>& attached) {
  for (const Option& option : entry.options) {
    const std::string letter = option.letter != 0 ? std::string("-") + option.letter : "";
    if (arg == option.name || (!letter.empty() && arg == letter)) {
      return &option;
    }
    if (option.value == nullptr) {
      continue;
    }
    if (arg.starts_with(std::string(option.name) + "=")) {
      attached = arg.substr(std::string(option.name).size() + 1);
      return &option;
    }
    if (!letter.empty() && arg.starts_with(letter)) {
      attached = arg.substr(letter.size());
      return &option;
    }
  }
  return nullptr;
}

// Reads the options and operands after the command into `call`; what is
// wrong with them, or none.
std::optional<std::string> ReadOptions(const CommandEntry& entry,
                                       const std::vector<std::string>& args, Invocation& call) {
  bool options_end = false;
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      call.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    std::optional<std::string> value;
    const Option* option = OptionNamed(entry, arg, value);
    if (option == nullptr) {
      return "unknown option '" + Escaped(arg) + "'";
    }
    if (option->value != nullptr && !value) {
      if (k + 1 == args.size()) {
        return "option '" + Escaped(arg) + "' needs a value";
      }
      value = args[++k];
    }
    if (auto complaint = option->set(call, value.value_or(""))) {
      return complaint;
    }
  }
  return std::nullopt;
}

// What is wrong with the operands of `call`, or none.
std::optional<std::string> OperandsComplaint(const CommandEntry& entry, const Invocation& call) {
  const std::size_t wanted = entry.operands.size();
  if (call.operands.size() == wanted) {
    return std::nullopt;
  }
  const std::string give = wanted == 1 ? "one " + entry.operands[0] : Listed(entry.operands, "and");
  return std::string(call.operands.size() < wanted ? "missing" : "too many") + " operands: give " +
         give;
}

}  // namespace

std::optional<UsageComplaint> ReadCommandLine(const std::vector<std::string>& args,
                                              Invocation& call) {
  if (args.empty()) {
    return UsageComplaint{"a command is missing: " + CommandList(), std::nullopt};
  }
  if (args[0] == "-h" || args[0] == "--help") {
    call.help = true;
    return std::nullopt;
  }
  const CommandEntry* entry = EntryNamed(args[0]);
  if (entry == nullptr) {
    return UsageComplaint{"unknown command '" + Escaped(args[0]) + "': " + CommandList(),
                          std::nullopt};
  }
  call.command = entry->command;
  std::optional<std::string> complaint = ReadOptions(*entry, args, call);
  if (!complaint && !call.help && entry->conflicts != nullptr) {
    complaint = entry->conflicts(call);
  }
  if (!complaint && !call.help) {
    complaint = OperandsComplaint(*entry, call);
  }
  if (complaint) {
    return UsageComplaint{*complaint, entry->command};
  }
  assert(call.help || call.operands.size() == entry->operands.size());
  return std::nullopt;
}

std::string HelpOf(std::optional<Command> command) {
  return command ? CommandHelp(EntryOf(*command)) : KlasdataHelp();
}

const char* NameOf(Command command) {
  return EntryOf(command).name;
}

int UsageError(ToolIo& io, const std::string& complaint, std::optional<Command> command) {
  io.Complain("klasdata: " + complaint + "\n");
  io.Complain(command ? "Try 'klasdata " + std::string(NameOf(*command)) + " --help'.\n"
                      : std::string("Try 'klasdata --help'.\n"));
  return kExitTrouble;
}

int LeftOut(ToolIo& io, const std::vector<std::int32_t>& unreadable, const std::string& file,
            const std::string& what) {
  assert(!unreadable.empty());
  const bool one = unreadable.size() == 1;
  io.Complain("klasdata: " + std::string(one ? "record " : "records ") + NumberList(unreadable) +
              " of " + file + " could not be read (a disk read error) and " + (one ? "is" : "are") +
              " left out of " + what + ".\n");
  return kExitFound;
}

}  // namespace klas
