// The change history of a record file as klasdata tells it: each entry's
// record and student, the fields it changed in the form's words, and which of
// its stores took effect.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/record_kind.h"
#include "platform/status.h"
#include "platform/system.h"
#include "platform/tool_io.h"
#include "store/history.h"
#include "text/code_page.h"

namespace klas {

// What became of a store the history keeps.
enum class StoreOutcome {
  kStored,     // its end says so
  kEndLost,    // no end was written, but every record holds what it was to hold
  kCutShort,   // no end was written, and the next opening undoes it
  kUnfinished  // no end was written, and a later store followed it
};

// Reads every batch of `history`, the newest first, and hands each one that
// was not undone to `each` with what became of it; the newest batch without
// its end is judged by the records of `records` as the next opening would.
// A damaged entry stops the reading with its failure, after the newer ones.
Status ForEachStore(HistoryOnDisk& history, RecordFile& records,
                    const std::function<Status(const HistoryBatch&, StoreOutcome)>& each);

// A span of time typed on the command line: a day ("2027-01-04") or a
// minute ("2027-01-04 14:03") in the teacher's time zone, from its first
// second to the first second after it.
struct TimeSpan {
  std::int64_t from = 0;
  std::int64_t to = 0;
};
std::optional<TimeSpan> SpanOf(const std::string& text, bool minute_allowed);

// The fields of `program`'s record that differ between `before` and
// `after`, each as "Grade of lesson 1: 5 -> 6", the values read in code page
// `cp`; only "added" for a record filled that was empty, "emptied" for one
// made empty.
std::vector<std::string> FieldChanges(const RecordProgram& program,
                                      std::span<const std::uint8_t> before,
                                      std::span<const std::uint8_t> after, const CodePage& cp);

// The same joined by "; ".
std::string ChangeInWords(const RecordProgram& program, std::span<const std::uint8_t> before,
                          std::span<const std::uint8_t> after, const CodePage& cp);

// The student a change is of, as shown in code page `cp`: the name after
// it, or before it for a record emptied; "(no name)" where there is none.
std::string StudentOf(const RecordProgram& program, std::span<const std::uint8_t> before,
                      std::span<const std::uint8_t> after, const CodePage& cp);

// Whether the name of `record` is `name` (text of code page `cp`) but for
// the case of its letters, as `cp` pairs them, and trailing blanks.
bool NamedAs(const RecordProgram& program, std::span<const std::uint8_t> record,
             const std::string& name, const CodePage& cp);

// "ann", or the user's number where the history knows no login.
std::string UserOf(const ChangeStamp& stamp);

// How a failure of the history is told: a damaged one with its name first.
std::string HistoryFailure(const Status& failure, const RecordFiles& names);

// "#12 2027-01-04 14:03 ann KLASWORK": an entry's number, and the time, the
// user and the program of its store.
std::string EntryHead(std::uint64_t id, const ChangeStamp& stamp, const std::string& program);

// Tells once, among the files' notices, that the history's last entry was
// cut short and is left out.
void TellTorn(Files& files, const HistoryOnDisk& history, const RecordFiles& names);

// Enters the record file's folder and makes sure the file is there; `shown`
// is its path as messages name it. Returns the code page its records are
// kept in: the one `code_page_for_this_run` (KLAS_CODE_PAGE) names, else the
// folder's.
Result<const CodePage*> ReachRecordFile(ToolIo& io, Files& files, const RecordTarget& target,
                                        const std::string& shown,
                                        std::optional<std::string_view> code_page_for_this_run);

// Tells `message` on standard error after the tool's name. Returns `status`.
int ToolFailure(ToolIo& io, const std::string& message, int status);

}  // namespace klas
