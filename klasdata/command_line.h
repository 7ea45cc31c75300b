// The klasdata command line: its commands, each with its options and
// operands, the words typed read into what they ask for, the help that tells
// them, and the exit statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "exchange/import.h"
#include "exchange/record_kind.h"
#include "klasdata/history_entries.h"
#include "platform/tool_io.h"

namespace klas {

// Exit statuses.
inline constexpr int kExitDone = 0;     // done; check found the file sound
inline constexpr int kExitFound = 1;    // check found something; import refused the CSV;
                                        // export left unreadable records out; report
                                        // had nothing to report; find found nothing
inline constexpr int kExitTrouble = 2;  // a usage error, or a file that failed

enum class Command { kExport, kImport, kCheck, kReport, kFind, kHistory, kRestore };

// The command line once read. Each option sets its own member; a command
// takes only its own options, so the others keep their defaults.
struct Invocation {
  std::optional<Command> command;  // none: klasdata's own help
  bool help = false;
  std::optional<RecordKind> kind;      // from --sheets or --tests
  std::optional<std::string> output;   // from -o (export, report)
  bool xlsx = false;                   // export
  bool byte_order_mark = true;         // export
  char separator = ',';                // export
  ImportOptions import;                // import
  bool print = false;                  // report
  bool text = false;                   // report
  bool cards = false;                  // report
  std::optional<std::string> klass;    // report, find
  std::optional<std::string> student;  // report, history
  std::optional<std::string> title;    // report
  std::optional<std::string> school;   // report
  std::optional<std::string> lesson;   // find
  std::optional<double> grade_below;   // find
  std::optional<double> score_below;   // find
  bool csv = false;                    // find
  std::optional<int> wait_seconds;     // from --wait: how long the lock is waited for
  std::vector<std::string> operands;
  std::optional<std::int32_t> record;    // history, restore
  std::optional<TimeSpan> since;         // history
  std::optional<std::string> user;       // history
  std::optional<TimeSpan> as_of;         // restore
  std::optional<std::uint64_t> entry;    // restore
  bool dry_run = false;                  // restore
  bool force = false;                    // restore
  std::optional<TimeSpan> prune_before;  // history
};

// What is wrong with a command line, and the command whose help tells more
// (none: klasdata's own).
struct UsageComplaint {
  std::string text;
  std::optional<Command> command;
};

// Reads `args`, the words after the program's name, into `call`; what is
// wrong with them, or none. With help asked for, only the options are read:
// the operands may be missing.
std::optional<UsageComplaint> ReadCommandLine(const std::vector<std::string>& args,
                                              Invocation& call);

// The help of `command`, or of klasdata itself.
std::string HelpOf(std::optional<Command> command);

// The word that names `command` on the command line: "export".
const char* NameOf(Command command);

// A usage error: the complaint and where to read more (the help of
// `command`, or of klasdata itself). Returns kExitTrouble.
int UsageError(ToolIo& io, const std::string& complaint,
               std::optional<Command> command = std::nullopt);

// Tells that the records `unreadable` of `file` (as it is shown) could not
// be read and are left out of `what` ("the export"). Returns kExitFound.
int LeftOut(ToolIo& io, const std::vector<std::int32_t>& unreadable, const std::string& file,
            const std::string& what);

}  // namespace klas
