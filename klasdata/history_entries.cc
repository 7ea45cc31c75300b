/*
 * Turns raw history batches into what the history command shows, and holds the small steps its
 * modes share. ForEachStore walks the batches from newest to oldest and settles the outcome of
 * each before handing it on. The functions on changes work on the before and after bytes of one
 * record: they first ask whether either side is empty, then compare or show trimmed fields in the
 * record's code page. ReachRecordFile has to run before the files are opened, because it enters
 * their folder.
 */
#include "klasdata/history_entries.h"

#include <cassert>
#include <ctime>
#include <string_view>

#include "exchange/export.h"
#include "platform/code_page_setting.h"
#include "store/record.h"
#include "text/escape.h"

namespace klas {
namespace {

// A field's stored text without its trailing blanks; a zero byte shows as a
// blank and counts as one.
std::string_view Trimmed(std::string_view field) {
  const std::size_t last = field.find_last_not_of(std::string_view(" \0", 2));
  return field.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view FieldOf(const RecordLayout& layout, std::span<const std::uint8_t> record,
                         int field) {
  // The offsets come from the layout, so a record of another length would be read at the wrong
  // places or past its end.
  assert(record.size() == static_cast<std::size_t>(layout.length()));
  return std::string_view(reinterpret_cast<const char*>(record.data()) + layout.offset(field),
                          static_cast<std::size_t>(layout.width(field)));
}

// A value as a change shows it: as the screen shows it in code page `cp`,
// its controls written out; an empty one, or one that begins with a blank,
// in quotes.
std::string Shown(std::string_view field, const CodePage& cp) {
  // Trimming comes before the conversion, while blanks and zero bytes are still single stored
  // bytes. A field of nothing but blanks ends up as a pair of quotes, so that "5 -> " does not
  // look cut off.
  const std::string text = Escaped(cp.ToUtf8(Trimmed(field)));
  return text.empty() || text.front() == ' ' ? "\"" + text + "\"" : text;
}

bool ReadsEmpty(std::span<const std::uint8_t> record) {
  // A record counts as empty by the number RealFromText gets from its bytes, whatever its fields
  // still hold.
  return RealFromText(record) == 0.0f;
}

// The number of `text` from `at`, of exactly `digits` digits; none where it
// is not one.
std::optional<int> Digits(const std::string& text, std::size_t at, std::size_t digits) {
  // Checked first so that the loop can index without going past the end.
  if (text.size() < at + digits) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t k = at; k < at + digits; ++k) {
    if (text[k] < '0' || text[k] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[k] - '0');
  }
  return value;
}

}  // namespace

Status ForEachStore(HistoryOnDisk& history, RecordFile& records,
                    const std::function<Status(const HistoryBatch&, StoreOutcome)>& each) {
  // True until one batch has been passed, undone ones included. An open batch behind an undone one
  // is therefore reported as kUnfinished and is not judged by the records.
  bool newest = true;
  const bool ends_open = history.reader.ends_open();
  for (;;) {
    std::optional<HistoryBatch> batch = TRY(history.reader.Previous());
    if (!batch) {
      return Status::Ok();
    }
    StoreOutcome outcome = StoreOutcome::kStored;
    if (batch->end == HistoryBatch::End::kUndone) {
      newest = false;
      continue;
    }
    if (batch->end == HistoryBatch::End::kOpen) {
      outcome = StoreOutcome::kUnfinished;
      // Judging compares with what the records hold now, which tells something about the last
      // store alone; later stores may have changed the same records since.
      if (newest && ends_open) {
        const OpenBatchVerdict verdict = TRY(JudgeOpenBatch(records, *batch));
        outcome = verdict.stored ? StoreOutcome::kEndLost : StoreOutcome::kCutShort;
      }
    }
    newest = false;
    // A failure from `each` ends the walk too and is returned as it is.
    TRY(each(*batch, outcome));
  }
}

std::optional<TimeSpan> SpanOf(const std::string& text, bool minute_allowed) {
  // "2027-01-04 14:03" has 16 characters and the day alone has 10. This length check also makes
  // the fixed positions read below valid.
  const bool minute = text.size() == 16;
  if (text.size() != 10 && !(minute_allowed && minute)) {
    return std::nullopt;
  }
  const auto year = Digits(text, 0, 4);
  const auto month = Digits(text, 5, 2);
  const auto day = Digits(text, 8, 2);
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  std::tm when{};
  // std::tm counts years from 1900 and months from 0, so 2027-01 becomes 127 and 0. The -1 below
  // leaves it to mktime to find out whether summer time applies.
  when.tm_year = *year - 1900;
  when.tm_mon = *month - 1;
  when.tm_mday = *day;
  when.tm_isdst = -1;
  if (minute) {
    const auto hour = Digits(text, 11, 2);
    const auto minutes = Digits(text, 14, 2);
    if ((text[10] != ' ' && text[10] != 'T') || text[13] != ':' || !hour || !minutes ||
        *hour > 23 || *minutes > 59) {
      return std::nullopt;
    }
    when.tm_hour = *hour;
    when.tm_min = *minutes;
  }
  // Copied before mktime, which rewrites its argument.
  std::tm next = when;
  const std::time_t from = std::mktime(&when);
  // A day that does not exist (the 31st of April) comes back as another.
  if (from == static_cast<std::time_t>(-1) || when.tm_mday != *day || when.tm_mon != *month - 1) {
    return std::nullopt;
  }
  // The end is stepped in calendar fields, not by adding 86400 seconds, because a day on which the
  // clocks change has 23 or 25 hours. mktime carries an overflow: December 32 becomes January 1.
  if (minute) {
    next.tm_min += 1;
  } else {
    next.tm_mday += 1;
  }
  next.tm_isdst = -1;
  const std::time_t to = std::mktime(&next);
  return TimeSpan{static_cast<std::int64_t>(from), static_cast<std::int64_t>(to)};
}

std::vector<std::string> FieldChanges(const RecordProgram& program,
                                      std::span<const std::uint8_t> before,
                                      std::span<const std::uint8_t> after, const CodePage& cp) {
  // Tested before `before`, so a record empty on both sides reads as "emptied".
  if (ReadsEmpty(after)) {
    return {"emptied"};
  }
  if (ReadsEmpty(before)) {
    return {"added"};
  }
  std::vector<std::string> changes;
  for (const TableColumn& column : TableColumns(program)) {
    const std::string_view old_text = Trimmed(FieldOf(program.layout, before, column.field));
    const std::string_view new_text = Trimmed(FieldOf(program.layout, after, column.field));
    if (old_text != new_text) {
      changes.push_back(Escaped(column.name) + ": " + Shown(old_text, cp) + " -> " +
                        Shown(new_text, cp));
    }
  }
  // The fields compared are equal once trimmed, as when trailing zero bytes became blanks. The
  // result is thus never empty.
  if (changes.empty()) {
    changes.push_back("only blanks changed");
  }
  return changes;
}

std::string ChangeInWords(const RecordProgram& program, std::span<const std::uint8_t> before,
                          std::span<const std::uint8_t> after, const CodePage& cp) {
  std::string words;
  for (const std::string& change : FieldChanges(program, before, after, cp)) {
    words += (words.empty() ? "" : "; ") + change;
  }
  return words;
}

std::string StudentOf(const RecordProgram& program, std::span<const std::uint8_t> before,
                      std::span<const std::uint8_t> after, const CodePage& cp) {
  // Field 1 is the name. An emptied record has to be named by its old bytes; with both sides empty
  // the check below gives "(no name)".
  const std::span<const std::uint8_t> named = ReadsEmpty(after) ? before : after;
  const std::string_view name = Trimmed(FieldOf(program.layout, named, 1));
  return name.empty() || ReadsEmpty(named) ? "(no name)" : Escaped(cp.ToUtf8(name));
}

bool NamedAs(const RecordProgram& program, std::span<const std::uint8_t> record,
             const std::string& name, const CodePage& cp) {
  if (ReadsEmpty(record)) {
    return false;
  }
  const std::string_view stored = Trimmed(FieldOf(program.layout, record, 1));
  const std::string_view wanted = Trimmed(name);
  // Equal lengths are what lets the loop index both texts with the same k.
  if (stored.size() != wanted.size()) {
    return false;
  }
  for (std::size_t k = 0; k < stored.size(); ++k) {
    const auto a = static_cast<std::uint8_t>(stored[k]);
    const auto b = static_cast<std::uint8_t>(wanted[k]);
    // Compared byte by byte in the code page, so letters beyond ASCII match in either case where
    // OtherCase pairs them.
    if (a != b && cp.OtherCase(a) != b) {
      return false;
    }
  }
  return true;
}

std::string UserOf(const ChangeStamp& stamp) {
  return stamp.login.empty() ? "user " + std::to_string(stamp.uid) : Escaped(stamp.login);
}

std::string HistoryFailure(const Status& failure, const RecordFiles& names) {
  if (failure.cause() == Cause::kDamaged) {
    // The failure may name another file than the history; the history's name is the fallback.
    return Escaped(failure.file().empty() ? names.history : failure.file()) +
           " is damaged: " + failure.message() + ".";
  }
  return failure.message();
}

std::string EntryHead(std::uint64_t id, const ChangeStamp& stamp, const std::string& program) {
  return "#" + std::to_string(id) + " " + StampInWords(stamp.seconds) + " " + UserOf(stamp) + " " +
         Escaped(program);
}

void TellTorn(Files& files, const HistoryOnDisk& history, const RecordFiles& names) {
  if (history.reader.torn()) {
    files.notices().Tell(" The last entry of " + Escaped(names.history) +
                         " was cut short before its store began, and is left out.");
  }
}

Result<const CodePage*> ReachRecordFile(ToolIo& io, Files& files, const RecordTarget& target,
                                        const std::string& shown,
                                        std::optional<std::string_view> code_page_for_this_run) {
  // Must come before Exists, which looks the name up from the folder entered here.
  if (!target.folder.empty()) {
    TRY(io.EnterFolder(target.folder));
  }
  if (!TRY(files.Exists(target.names.records))) {
    return Status::Error("Cannot read " + shown + ": No such file or directory");
  }
  return FolderCodePage(files, code_page_for_this_run);
}

int ToolFailure(ToolIo& io, const std::string& message, int status) {
  io.Complain("klasdata: " + message + "\n");
  return status;
}

}  // namespace klas
