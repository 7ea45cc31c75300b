/*
 * Turns the words after the program's name into an Invocation, and prints the help and usage
 * messages from the same tables. Each command is one constant entry holding its help texts, its
 * options and its operand names; an option carries the function that stores its value in the
 * Invocation, so parsing and help cannot list different options. ReadCommandLine looks up the
 * command, lets ReadOptions run those functions word by word, then checks the options together and
 * last the number of operands. The first complaint ends the reading, and the Invocation then keeps
 * whatever was set before it. Below the tables stand the help builders, which wrap the option
 * texts to a fixed width, and two functions that print a message and return the matching exit
 * status.
 */
#include "klasdata/command_line.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "report/report.h"
#include "text/escape.h"
#include "text/numbers.h"

namespace klas {
namespace {

// An option as a command takes it.
struct Option {
  // Typed in full, or in full with "=" and a value behind it; a shortened name matches nothing.
  const char* name;   // "--output"
  char letter;        // 'o' for "-o"; 0 for none
  // Being null or not also steers the parsing: only an option with a name here may take the next
  // word of the command line as its value.
  const char* value;  // what the option takes, as its help names it ("OUT"); none: a switch
  // Written as one run of words with single blanks and no '\n', since Wrapped breaks it only at
  // blanks.
  const char* help;   // one paragraph, wrapped to the help's width
  // Sets what the option asks for in `call`; what is wrong with it, or none.
  std::optional<std::string> (*set)(Invocation& call, const std::string& value);
};

// A command: its name, what the help tells of it, its options and its
// operands.
struct CommandEntry {
  Command command;
  const char* name;
  // The longest name and outline together set the column where all the summaries begin in
  // klasdata's help.
  const char* outline;  // in klasdata's help, after the name: "FILE [-o OUT.csv]"
  // The last line needs its '\n' too. KlasdataHelp steps on by the position of the '\n' plus one;
  // with none found that sum wraps to 0, and its loop would not end.
  const char* summary;  // in klasdata's help, beside the outline; lines ended by '\n'
  const char* usage;    // after "Usage: klasdata NAME "
  const char* about;    // the lines under the usage, each ended by '\n'
  // The order here is the order in the command's help. The shared options are copied in, so a
  // command accepts --wait, --sheets and the like only where its own list holds them.
  std::vector<Option> options;
  const char* after;  // the lines after the options: the exit statuses
  // The names serve the messages, and their number is the most operands the command accepts.
  std::vector<std::string> operands;
  // What is wrong with the options taken together, or none.
  std::optional<std::string> (*conflicts)(const Invocation& call);
  // How many of the last operands may be left out.
  std::size_t optional_operands = 0;
};

// Serves both --sheets and --tests: the first one given settles the kind and a different one after
// it is refused. The same switch given twice passes.
std::optional<std::string> Kind(Invocation& call, RecordKind wanted) {
  if (call.kind && call.kind != wanted) {
    return "--sheets and --tests exclude each other";
  }
  call.kind = wanted;
  return std::nullopt;
}

// This and the other shared options are constants of their own so that each command's list can
// copy them. The lambda captures nothing, which is what lets it convert to the plain function
// pointer `set`.
const Option kSheets{
    "--sheets", 0, nullptr, "FILE holds assignment sheets, whatever its name",
    [](Invocation& call, const std::string&) { return Kind(call, RecordKind::kSheets); }};
const Option kTests{
    "--tests", 0, nullptr, "FILE holds test records, whatever its name",
    [](Invocation& call, const std::string&) { return Kind(call, RecordKind::kTests); }};
const Option kHelp{"--help", 'h', nullptr, "show this help",
                   [](Invocation& call, const std::string&) -> std::optional<std::string> {
                     // Reading goes on after this, so a wrong option behind --help still gets its
                     // complaint; the checks of conflicts and operands are what the flag turns
                     // off.
                     call.help = true;
                     return std::nullopt;
                   }};

// The most seconds --wait takes: a day.
constexpr int kLongestWait = 24 * 60 * 60;

// The tests stand in this order for std::stoi's sake: it throws on text without digits and on
// numbers too large for an int. Five digits always fit, and 86400, the largest value allowed, has
// five. So "99999" gets as far as the comparison and is refused there, while "086400" is refused
// for its six characters.
std::optional<std::string> Wait(Invocation& call, const std::string& value) {
  if (value.empty() || value.size() > 5 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(value) > kLongestWait) {
    return "--wait takes a number of seconds from 0 to " + std::to_string(kLongestWait) +
           ", not '" + Escaped(value) + "'";
  }
  // Cannot throw: the same text went through std::stoi in the test above or was refused before it.
  call.wait_seconds = std::stoi(value);
  return std::nullopt;
}

const Option kWait{"--wait", 0, "SECONDS",
                   "give up after SECONDS when another program holds the lock of FILE (without "
                   "it: wait as long as that takes, saying so after a second)",
                   Wait};

// Nothing is checked here, neither the ending of the name nor whether the file can be written.
// Given twice, the last value holds.
std::optional<std::string> Output(Invocation& call, const std::string& value) {
  call.output = value;
  return std::nullopt;
}

// A switch that sets the member `flag` of the call to `to`.
template <auto flag, auto to>
std::optional<std::string> Switch(Invocation& call, const std::string&) {
  // Member and value are template arguments, so each use in a table is an ordinary function with
  // the signature `set` needs, and no lambda has to be written for each switch.
  call.*flag = to;
  return std::nullopt;
}

// A switch that sets the member `option` of the call's import options.
template <auto option, auto to>
std::optional<std::string> ImportSwitch(Invocation& call, const std::string&) {
  // Needs a template apart from Switch because the member belongs to the options nested in
  // `call.import`, and a pointer to a member of Invocation cannot name it.
  call.import.*option = to;
  return std::nullopt;
}

// Keeps the value of an option in the member `member` just as it was typed. An empty value, as in
// "--class=", is kept too and differs from the option not being given.
template <auto member>
std::optional<std::string> Value(Invocation& call, const std::string& value) {
  call.*member = value;
  return std::nullopt;
}

// The separator an option names: ",", ";", or a tab, given as itself or as
// "tab".
std::optional<std::string> SeparatorNamed(const std::string& value, char& separator) {
  // `separator` is written only when the value is accepted, so a refused one leaves the caller's
  // setting as it was.
  if (value == "tab" || value == "\t") {
    separator = '\t';
    return std::nullopt;
  }
  if (value == "," || value == ";") {
    separator = value[0];
    return std::nullopt;
  }
  return "--separator takes ',', ';' or 'tab', not '" + Escaped(value) + "'";
}

// Writes straight into the call, which is fine as a refused value changes nothing there.
std::optional<std::string> ExportSeparator(Invocation& call, const std::string& value) {
  return SeparatorNamed(value, call.separator);
}

// Goes through a local variable so that the import's own setting is touched only by an accepted
// value. By the help, an import without this option finds the separator from the first row, so the
// ',' the variable starts with must not reach the call as if it had been chosen.
std::optional<std::string> ImportSeparator(Invocation& call, const std::string& value) {
  char separator = ',';
  if (auto complaint = SeparatorNamed(value, separator)) {
    return complaint;
  }
  call.import.separator = separator;
  return std::nullopt;
}

// The values follow the order of CommandEntry's members, so a new member there shifts every table.
// The null near the end means that no combination of options is refused here: --xlsx together with
// --separator, for one, passes the reading.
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
     {"--separator", 0, "SEP",
      "separate the CSV's cells by SEP: ',' (the default), ';' for a spreadsheet that writes "
      "decimal commas, or 'tab'",
      ExportSeparator},
     kSheets,
     kTests,
     kWait,
     kHelp},
    "Exit status: 0 when every record is written; 1 when records the disk could\n"
    "not read were left out; 2 on a usage error or a failing file.\n",
    {"FILE"},
    nullptr};

// Most of these options write into `call.import` rather than the call itself; --dry-run sets
// `writing` there, while restore's option of the same name sets `call.dry_run`. The operands stay
// in the order typed, so the CSV is the first and the record file the second.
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
    "shows them. The cells may be separated by commas, semicolons or tabs, as\n"
    "the spreadsheet saves them: the first row tells which. Characters the code\n"
    "page lacks that have a plain stand-in (dashes, curly quotes, an ellipsis)\n"
    "are stored as that, and the summary names the cells. A CSV that is not\n"
    "UTF-8 is told as such, with the character set it looks like. A CSV holds\n"
    "at most 9999 rows of records. An IN.csv whose name ends in .xlsx is read as\n"
    "a workbook: its first sheet, each cell as the spreadsheet shows it.\n",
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
      "column is not looked at, and a cell a spreadsheet seems to have re-typed is stored as it "
      "is",
      ImportSwitch<&ImportOptions::fingerprints, Fingerprints::kIgnore>},
     {"--cut", 0, nullptr,
      "cut values longer than their field instead of refusing, but for one that looks like a "
      "date or a number",
      ImportSwitch<&ImportOptions::long_values, LongValues::kCut>},
     {"--dry-run", 0, nullptr,
      "check every row and list each cell that would change, old and new, and each row "
      "that would be added; write nothing",
      ImportSwitch<&ImportOptions::writing, Writing::kDryRun>},
     {"--separator", 0, "SEP",
      "read cells separated by SEP: ',', ';' or 'tab' (without it, the one with which the "
      "first row names the most columns)",
      ImportSeparator},
     {"--encoding", 0, "SET",
      "read IN.csv as text in the character set SET, as iconv names it (windows-1252, "
      "iso-8859-1, utf-16), instead of UTF-8",
      [](Invocation& call, const std::string& value) -> std::optional<std::string> {
        // Any text is taken here; whether such a character set exists is not looked at while the
        // command line is read.
        call.import.encoding = value;
        return std::nullopt;
      }},
     kSheets,
     kTests,
     kWait,
     kHelp},
    "Exit status: 0 when every row is stored; 1 when the CSV was refused and\n"
    "nothing was stored; 2 on a usage error, a failing file or a CSV too large\n"
    "(the message says which rows were stored before it).\n",
    {"IN.csv", "FILE"},
    [](const Invocation& call) -> std::optional<std::string> {
      // Runs after all options are read, so --force may stand before or after --replace.
      if (call.import.fingerprints == Fingerprints::kIgnore &&
          call.import.numbers != RecordNumbers::kReplace) {
        return "--force goes with --replace: only a row written over a record is checked "
               "against its fingerprint";
      }
      return std::nullopt;
    }};

// Has only the shared options. With nothing to write there is no --output, and "-o" is an unknown
// option here.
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
    "cannot read; a history beside FILE that is damaged, or that holds a store\n"
    "cut short. A new record cut short before its first bytes, a last entry of\n"
    "the history cut short, and names holding signs where another code page has\n"
    "letters (as a PC of another country stored them), with how each such code\n"
    "page reads them, are harmless and told as such. It waits for a store in\n"
    "progress and changes nothing.\n",
    {kSheets, kTests, kWait, kHelp},
    "Exit status: 0 when the file is sound; 1 when something was found; 2 on a\n"
    "usage error or a failing file.\n",
    {"FILE"},
    nullptr};

// --class, --student, --title and --school are kept as typed, with no check against the file.
// --output may go with --print or with --text; the one pair refused is --print with --text.
const CommandEntry kReportCommand = {
    Command::kReport,
    "report",
    "FILE [-o OUT.pdf]",
    "make a class report of FILE as a PDF, or print it\n",
    "[OPTION]... FILE",
    "Makes a report of the records of FILE (ASSIGN.REC or TESTS.REC) as a PDF:\n"
    "for sheets, one section per class, a row per sheet in the order of the\n"
    "students' names and a column per lesson, with how many of each grade under\n"
    "each lesson, drawn as a bar chart, and the mean and median of the lesson's\n"
    "grades that are numbers; for test records, one section per class and\n"
    "subject, a row per test in the order stored, and the scores' mean, median,\n"
    "lowest and highest with a histogram. Marks that are not numbers (ABS, EX)\n"
    "are left out of every figure and counted. FILE is read under the programs'\n"
    "lock and never written. Every page is headed by the school, the teacher, the\n"
    "class teacher and the term that KLAS.CFG in FILE's folder names (\"school =\n"
    "...\", \"teacher = ...\", \"class teacher = ...\", \"term = ...\"). With the\n"
    "rules of term figures set there (\"weight written = 2\", also verbal,\n"
    "worksheet and hands-on; \"drop lowest = 1\"; \"grade scale = 90: A, 80: B,\n"
    "0: C\"), the report of test records and the cards give each student's term\n"
    "figure and grade in each subject, the rules printed under them.\n",
    {{"--output", 'o', "OUT.pdf",
      "write the PDF to OUT.pdf (report.pdf when neither -o nor --print is given; '-' for "
      "standard output); a new file is readable and writable by its owner only",
      Output},
     {"--class", 0, "CLASS", "only the class CLASS, as stored", Value<&Invocation::klass>},
     {"--student", 0, "NAME",
      "only the student NAME, as stored; for test records, the student's record card: every "
      "test in the order stored with its comment, the scores drawn as a line over the tests' "
      "dates",
      Value<&Invocation::student>},
     {"--cards", 0, nullptr,
      "a record card for each student (of CLASS with --class), each on pages of its own, in "
      "one PDF and one print job: for sheets the student's lessons and grades, for test "
      "records every test with its date, kinds, score, grade, behavioural grades and comment, "
      "and the scores drawn as a line over the tests' dates",
      Switch<&Invocation::cards, true>},
     {"--title", 0, "TEXT",
      "call the report TEXT on the title line of every page, in place of what it is of",
      Value<&Invocation::title>},
     {"--school", 0, "TEXT",
      "name the school TEXT under the title line, in place of the school KLAS.CFG names",
      Value<&Invocation::school>},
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

// A number a filter takes; what is wrong with it, or none.
template <auto member>
std::optional<std::string> Below(Invocation& call, const std::string& value) {
  // NumberOf alone decides what counts as a number. The complaint quotes the value but not the
  // option, because this one function serves both --grade-below and --score-below.
  const std::optional<double> number = NumberOf(value);
  if (!number) {
    return "'" + Escaped(value) + "' is not a number";
  }
  call.*member = *number;
  return std::nullopt;
}

// The 1 at the end makes the last operand, TEXT, optional: one operand or two are accepted, none
// or three refused. The list has no kWait, so --wait is an unknown option for this command, as it
// is for history and restore.
const CommandEntry kFindCommand = {
    Command::kFind,
    "find",
    "FILE [TEXT]",
    "list the students of FILE whose name holds TEXT\n",
    "[OPTION]... FILE [TEXT]",
    "Lists the records of FILE whose student's name holds TEXT anywhere, in any\n"
    "case and without regard to accents (\"ase\" finds ÅSE and Masé), as a table\n"
    "of the record number, the student, the class and what matched, in the order\n"
    "of the names. The filters narrow it down: --class, --lesson and a grade or\n"
    "score below a number. Without TEXT and filters it lists every student of\n"
    "FILE (or of the class) once, with how many records they have. FILE is read\n"
    "under the programs' lock and never written.\n",
    {{"--class", 0, "CLASS", "only the class CLASS, in any case", Value<&Invocation::klass>},
     {"--lesson", 0, "NAME",
      "only the lessons (for test records, the subjects) whose name holds NAME",
      Value<&Invocation::lesson>},
     {"--grade-below", 0, "N",
      "for sheets: only lessons graded with a number below N; the record is listed with them",
      Below<&Invocation::grade_below>},
     {"--score-below", 0, "N", "for test records: only tests scored with a number below N",
      Below<&Invocation::score_below>},
     {"--csv", 0, nullptr,
      "write CSV (UTF-8 with a byte-order mark, CR LF line ends) instead of a table",
      Switch<&Invocation::csv, true>},
     {"--output", 'o', "OUT", "write to OUT instead of standard output", Output},
     kSheets,
     kTests,
     kHelp},
    "Exit status: 0 when something was found; 1 when nothing was (or FILE holds\n"
    "no records); 2 on a usage error or a failing file.\n",
    {"FILE", "TEXT"},
    nullptr,
    1};

// A whole number of at most 18 digits typed on the command line, with a "#"
// before it where `hash` allows one; none where it is not one.
std::optional<std::uint64_t> WholeNumber(std::string text, bool hash) {
  // Takes away a single "#": "#12" gives 12, while "##12" fails the digit test below and "#" alone
  // is left empty, which fails too. `text` is a copy, so the caller's word stays whole for its
  // message.
  if (hash && text.starts_with("#")) {
    text.erase(0, 1);
  }
  // Eighteen digits make at most 10^18 - 1, far below the 2^64 of the result, so std::stoull
  // cannot throw for a number out of range. Leading zeros count as digits: "0012" is read as 12.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoull(text);
}

// The range is tested on the 64-bit number, before it is cast to 32 bits. Cast first, 4294967297
// would turn into 1 and name a record nobody asked for.
std::optional<std::string> RecordNumber(Invocation& call, const std::string& value) {
  const std::optional<std::uint64_t> number = WholeNumber(value, false);
  if (!number || *number < 1 || *number > static_cast<std::uint64_t>(kLastRecordNumber)) {
    return "--record takes a record number from 1 to " + std::to_string(kLastRecordNumber) +
           ", not '" + Escaped(value) + "'";
  }
  call.record = static_cast<std::int32_t>(*number);
  return std::nullopt;
}

// Takes the "#" that RecordNumber refuses, because history prints its entries that way and the
// number can then be copied as it stands. There is no upper bound beyond the 18 digits; whether
// the entry exists is not known here.
std::optional<std::string> EntryNumber(Invocation& call, const std::string& value) {
  const std::optional<std::uint64_t> number = WholeNumber(value, true);
  if (!number || *number < 1) {
    return "--entry takes the number of an entry as history shows it (12 or #12), not '" +
           Escaped(value) + "'";
  }
  call.entry = *number;
  return std::nullopt;
}

// The result goes into the call before it is tested. On a value that cannot be read the member is
// left empty, and the complaint ends the reading.
std::optional<std::string> Since(Invocation& call, const std::string& value) {
  call.since = SpanOf(value, false);
  if (!call.since) {
    return "--since takes a day as 2027-01-04, not '" + Escaped(value) + "'";
  }
  return std::nullopt;
}

// The one caller that passes true to SpanOf, in step with its message, which offers a time after
// the day; --since and --prune-before pass false and ask for a day alone.
std::optional<std::string> AsOf(Invocation& call, const std::string& value) {
  call.as_of = SpanOf(value, true);
  if (!call.as_of) {
    return "--as-of takes a day (2027-01-04) or a day and a time (\"2027-01-04 14:03\"), not '" +
           Escaped(value) + "'";
  }
  return std::nullopt;
}

// Setting this member turns the history command from listing to dropping entries, so the command's
// conflict check looks at it first.
std::optional<std::string> PruneBefore(Invocation& call, const std::string& value) {
  call.prune_before = SpanOf(value, false);
  if (!call.prune_before) {
    return "--prune-before takes a day as 2027-01-04, not '" + Escaped(value) + "'";
  }
  return std::nullopt;
}

// One command with two uses, listing and pruning. --record, --student, --since and --user belong
// to the listing only.
const CommandEntry kHistoryCommand = {
    Command::kHistory,
    "history",
    "FILE",
    "list the changes of FILE: who, when, from what\n",
    "[OPTION]... FILE",
    "Lists the changes kept in the history beside FILE (ASSIGN.LOG beside\n"
    "ASSIGN.REC, TESTS.LOG beside TESTS.REC), the newest first, one line each:\n"
    "the entry's number, the time, the user, the program, the student and the\n"
    "record, and each field changed, old value -> new value, in the form's words:\n"
    "  #12 2027-01-04 14:03 ann KLASWORK  ANNA (record 4): Grade of lesson 1: 5 -> 6\n"
    "A new record is \"added\", one made empty \"emptied\". A store that was cut\n"
    "short and is undone is no change and is left out, but for one the next\n"
    "program undoes, which is told as such. FILE is read under the programs' lock\n"
    "and nothing is written.\n",
    {{"--record", 0, "N", "only the changes of record N", RecordNumber},
     {"--student", 0, "NAME", "only the changes of the student NAME, as stored, in any case",
      Value<&Invocation::student>},
     {"--since", 0, "DAY", "only the changes from the day DAY on (2027-01-04, in local time)",
      Since},
     {"--user", 0, "LOGIN", "only the changes the user LOGIN made", Value<&Invocation::user>},
     {"--prune-before", 0, "DAY",
      "drop the stores made before the day DAY (2027-01-04, in local time) from the history, "
      "instead of listing: the rest keep their numbers",
      PruneBefore},
     kSheets,
     kTests,
     kHelp},
    "Exit status: 0 when changes are listed (or pruned); 1 when none is kept or\n"
    "none matches; 2 on a usage error, a failing file or a damaged history (the\n"
    "changes before the damage are listed).\n",
    {"FILE"},
    [](const Invocation& call) -> std::optional<std::string> {
      // The filters pick single changes while pruning drops whole stores. Ignoring a filter would
      // drop more than the user meant, so the combination is refused. --sheets and --tests only
      // say what FILE holds and stay allowed.
      if (call.prune_before && (call.record || call.student || call.since || call.user)) {
        return "--prune-before drops whole stores: it cannot go with --record, --student, "
               "--since or --user";
      }
      return std::nullopt;
    }};

// The version is given by --as-of or by --entry; the check at the end of this table makes sure
// that it is exactly one of them.
const CommandEntry kRestoreCommand = {
    Command::kRestore,
    "restore",
    "FILE --record N",
    "store an earlier version of a record of FILE\n",
    "[OPTION]... FILE (--record N --as-of TIME | --entry ID)",
    "Stores an earlier version of one record of FILE, as the history beside it\n"
    "keeps it: with --as-of, the record as it was after the last change at or\n"
    "before TIME (before its first change kept: as that change found it); with\n"
    "--entry, the record as the change ID left it. It stores as the programs do,\n"
    "under their lock, and the history keeps the restore as a change of its own,\n"
    "by \"klasdata restore\". A restore undoes the changes of the record since that\n"
    "version; where that is more than one change, or the record was changed by a\n"
    "program that keeps no history, it is refused unless --force is given, and\n"
    "the message names each change that would be undone: who, when, which fields.\n",
    {{"--record", 0, "N", "the record to restore", RecordNumber},
     {"--as-of", 0, "TIME",
      "the version of the record at TIME: a day (2027-01-04, the day's end) or a day and a "
      "time (\"2027-01-04 14:03\", that minute's end), in local time",
      AsOf},
     {"--entry", 0, "ID", "the version the change ID left, as history numbers it (12 or #12)",
      EntryNumber},
     {"--dry-run", 0, nullptr, "show each field that would change, old -> new; write nothing",
      Switch<&Invocation::dry_run, true>},
     {"--force", 0, nullptr, "restore over more than one change since that version",
      Switch<&Invocation::force, true>},
     kSheets,
     kTests,
     kHelp},
    "Exit status: 0 when the record is restored (or holds that version already);\n"
    "1 when the restore is refused; 2 on a usage error, a failing file or a\n"
    "damaged history.\n",
    {"FILE"},
    [](const Invocation& call) -> std::optional<std::string> {
      // These three tests build on each other: after the first two exactly one of the members is
      // set, and the third then concerns --as-of alone.
      if (call.as_of && call.entry) {
        return "--as-of and --entry exclude each other: give one";
      }
      if (!call.as_of && !call.entry) {
        return "give the version to restore: --record N --as-of TIME, or --entry ID";
      }
      // A time fits every record, so it needs the number as well. An entry belongs to one change
      // already, so --entry passes without --record, and also with it.
      if (call.as_of && !call.record) {
        return "--as-of needs --record N: the record to restore";
      }
      return std::nullopt;
    }};

// The commands in the order the help lists them.
const CommandEntry* const kCommands[] = {&kExportCommand, &kImportCommand, &kCheckCommand,
                                         &kReportCommand, &kFindCommand,   &kHistoryCommand,
                                         &kRestoreCommand};

constexpr char kAbout[] =
    "Copies KLAS records to and from spreadsheets, checks a record file, makes\n"
    "class reports, lists the changes of the records and restores earlier ones.\n";

constexpr char kFiles[] =
    "FILE is ASSIGN.REC (assignment sheets) or TESTS.REC (test records), in any\n"
    "folder; a file of another name needs --sheets or --tests.\n"
    "'klasdata COMMAND --help' tells more about a command.\n";

// Sums up what each command's own `after` text says, so a change to an exit status has to be made
// in both places.
constexpr char kExitStatus[] =
    "Exit status: 0 when done (check: the file is sound); 1 when check found\n"
    "something, import refused the CSV, export left out records the disk could\n"
    "not read, report had nothing to report, find found nothing, history found no\n"
    "change or restore was refused; 2 on a usage error or a failing file.\n";

// The widest line of a help, and where an option's help begins.
constexpr std::size_t kWidth = 79;
// Leaves 55 of the 79 columns for the words of an option's help.
constexpr std::size_t kOptionColumn = 24;

// Searches by the command's value, so the order of kCommands may change freely. A new Command must
// get an entry there.
const CommandEntry& EntryOf(Command command) {
  for (const CommandEntry* entry : kCommands) {
    if (entry->command == command) {
      return *entry;
    }
  }
  assert(false && "every command has an entry");
  // Reached only where assert is compiled out; the first entry is then returned so that the
  // reference is valid.
  return *kCommands[0];
}

// Compares the whole name and its case: "Export" and "exp" give null, which ReadCommandLine
// reports as an unknown command.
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
    // Nothing goes before the first word, `last` before the final one, a comma before the others.
    // "FILE" and "TEXT" with "and" give "FILE and TEXT"; a single word stands alone, and an empty
    // list gives empty text.
    list += k == 0 ? "" : k + 1 == words.size() ? std::string(" ") + last + " " : ", ";
    list += words[k];
  }
  return list;
}

// Built from the table, so that the complaint about a missing or unknown command names a new
// command without being edited.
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
  // Pads `first` up to the column, but would also cut off one that is longer. OptionLine therefore
  // passes only names that fit.
  line.resize(column, ' ');
  // The length of `line` cannot tell this, since the indentation already fills it.
  bool line_empty = true;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = text.find(' ', at);
    const std::size_t end = space == std::string::npos ? text.size() : space;
    const std::string word = text.substr(at, end - at);
    // The 1 is the blank before the word; a line of exactly 79 characters still fits. A word too
    // long for any line is put on a line of its own unbroken, as an empty line is never sent off
    // to make room.
    if (!line_empty && line.size() + 1 + word.size() > kWidth) {
      wrapped += line + "\n";
      line = std::string(column, ' ');
      line_empty = true;
    }
    line += (line_empty ? "" : " ") + word;
    line_empty = false;
    // Steps over the blank. After the last word this passes the end of the text, which ends the
    // loop.
    at = end + 1;
  }
  // The last line has not been added yet. With an empty `text` it is just the padded `first`.
  return wrapped + line + "\n";
}

std::string OptionLine(const Option& option) {
  // The six blanks are as wide as "  -o, ", so the long names stand under each other whether or
  // not an option has a letter.
  std::string names = option.letter != 0 ? std::string("  -") + option.letter + ", " : "      ";
  names += option.name;
  if (option.value != nullptr) {
    names += std::string("=") + option.value;
  }
  // The 2 keeps at least two blanks between the names and the help. "  -o, --output=OUT.pdf" has
  // 22 characters and just fits; "      --prune-before=DAY" has 24, so its help starts on the next
  // line.
  if (names.size() + 2 > kOptionColumn) {
    // Too long to stand beside its help: the help begins on the next line.
    return names + "\n" + Wrapped("", option.help, kOptionColumn);
  }
  return Wrapped(std::move(names), option.help, kOptionColumn);
}

// Only the option texts are wrapped here. `about` and `after` are printed as they stand, so their
// lines must be kept within the width by hand.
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
    // The 1 is the blank between name and outline. The widest now are those of export and report,
    // with 24 characters.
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
      // Two columns for the indentation and two as the least gap: with a width of 24 the summaries
      // begin after 28 characters. For a summary's second line `line` is empty, and this makes it
      // all blanks, so the text stands under the first.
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
  // The first option that fits is taken, so two options of one command must not share a name or a
  // letter.
  for (const Option& option : entry.options) {
    // Left empty for an option without a letter. Every word starts with the empty string, hence
    // the tests for empty before each use below.
    const std::string letter = option.letter != 0 ? std::string("-") + option.letter : "";
    // `attached` stays unset on a match of the whole word, which tells ReadOptions to look for the
    // value in the next one.
    if (arg == option.name || (!letter.empty() && arg == letter)) {
      return &option;
    }
    // A switch matches only as a whole word: "--xlsx=1" is reported as an unknown option instead
    // of having its value dropped.
    if (option.value == nullptr) {
      continue;
    }
    if (arg.starts_with(std::string(option.name) + "=")) {
      // "--output=" attaches an empty text, not none, so the next word is not taken for the value.
      attached = arg.substr(std::string(option.name).size() + 1);
      return &option;
    }
    if (!letter.empty() && arg.starts_with(letter)) {
      // All that follows the letter is the value: "-oOUT" gives "OUT", and "-o=OUT" gives "=OUT".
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
  // Starts at 1 because the first word is the command, which the caller has looked up.
  for (std::size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    // A lone "-" is an operand, as import reads standard input by that name. Operands and options
    // may be mixed in any order, and an empty word counts as an operand.
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      call.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // Lets a file whose name begins with "-" be given. Only the first "--" is dropped; a second
      // one is an operand.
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
      // The next word is taken whatever it looks like, so that "-o -" works; it also means that
      // "--class --csv" asks for a class called "--csv". Moving `k` on keeps the word from being
      // read again as an option or operand.
      value = args[++k];
    }
    // Switches have no value here and get the empty text, which their functions ignore.
    if (auto complaint = option->set(call, value.value_or(""))) {
      return complaint;
    }
  }
  return std::nullopt;
}

// What is wrong with the operands of `call`, or none.
std::optional<std::string> OperandsComplaint(const CommandEntry& entry, const Invocation& call) {
  const std::size_t wanted = entry.operands.size();
  // For find, with 2 operand names of which 1 is optional: 0 + 1 is below 2 and refused, 1 + 1 is
  // enough, and 3 operands exceed the 2.
  if (call.operands.size() <= wanted && call.operands.size() + entry.optional_operands >= wanted) {
    return std::nullopt;
  }
  const std::string give = wanted == 1 ? "one " + entry.operands[0] : Listed(entry.operands, "and");
  // Only a wrong number gets here, so one that is not too small is too large. Import with one
  // operand reads "missing operands: give IN.csv and FILE".
  return std::string(call.operands.size() < wanted ? "missing" : "too many") + " operands: give " +
         give;
}

}  // namespace

// Expects the words without the program's name and a fresh `call`, since options add to what it
// holds. After a complaint `call` is filled in part and must not be carried out.
std::optional<UsageComplaint> ReadCommandLine(const std::vector<std::string>& args,
                                              Invocation& call) {
  // Has to come first, as the lines below read args[0].
  if (args.empty()) {
    return UsageComplaint{"a command is missing: " + CommandList(), std::nullopt};
  }
  // Here help is asked for before any command, so `call.command` is left as it was and the words
  // after it are not looked at.
  if (args[0] == "-h" || args[0] == "--help") {
    call.help = true;
    return std::nullopt;
  }
  const CommandEntry* entry = EntryNamed(args[0]);
  if (entry == nullptr) {
    return UsageComplaint{"unknown command '" + Escaped(args[0]) + "': " + CommandList(),
                          std::nullopt};
  }
  // Set before the options are read, so that with --help the caller knows whose help to show.
  call.command = entry->command;
  std::optional<std::string> complaint = ReadOptions(*entry, args, call);
  // Asking for help skips this check and the next: "restore --help" must not be refused for
  // lacking a version or a FILE. Conflicts come before the operands, so a wrong combination is
  // told first.
  if (!complaint && !call.help && entry->conflicts != nullptr) {
    complaint = entry->conflicts(call);
  }
  if (!complaint && !call.help) {
    complaint = OperandsComplaint(*entry, call);
  }
  if (complaint) {
    // Carries the command, so that UsageError can point to that command's help rather than the
    // general one.
    return UsageComplaint{*complaint, entry->command};
  }
  // What the caller may rely on when it reads the operands by position: those that are not
  // optional are there. For find the second may be absent, so its presence has to be tested.
  assert(call.help || (call.operands.size() <= entry->operands.size() &&
                       call.operands.size() + entry->optional_operands >= entry->operands.size()));
  return std::nullopt;
}

std::string HelpOf(std::optional<Command> command) {
  return command ? CommandHelp(EntryOf(*command)) : KlasdataHelp();
}

// The name is a string literal in the table, so the pointer stays valid for as long as the program
// runs.
const char* NameOf(Command command) {
  return EntryOf(command).name;
}

// Adds the program's name and the line end itself, so `complaint` comes without either. The status
// is returned, not acted on, and the caller can end with it directly.
int UsageError(ToolIo& io, const std::string& complaint, std::optional<Command> command) {
  io.Complain("klasdata: " + complaint + "\n");
  io.Complain(command ? "Try 'klasdata " + std::string(NameOf(*command)) + " --help'.\n"
                      : std::string("Try 'klasdata --help'.\n"));
  return kExitTrouble;
}

// Tells on the error output which records are not in the result, and returns the status for it, so
// that a caller can return the call itself. Records 4 and 7 give "records 4 and 7 of", then the
// file, and "are left out of", then `what`.
int LeftOut(ToolIo& io, const std::vector<std::int32_t>& unreadable, const std::string& file,
            const std::string& what) {
  // To be called only when something was left out: an empty list would print a message naming no
  // record and still return the status for a finding.
  assert(!unreadable.empty());
  const bool one = unreadable.size() == 1;
  io.Complain("klasdata: " + std::string(one ? "record " : "records ") + NumberList(unreadable) +
              " of " + file + " could not be read (a disk read error) and " + (one ? "is" : "are") +
              " left out of " + what + ".\n");
  return kExitFound;
}

}  // namespace klas
