#include "klasdata/restore_tool.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <string>
#include <vector>

#include "klasdata/history_entries.h"
#include "store/history.h"
#include "store/record.h"
#include "store/record_store.h"
#include "text/escape.h"

namespace klas {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One change of the record, as the history keeps it.
struct Version {
  std::uint64_t id = 0;
  ChangeStamp stamp;
  std::string program;
  Bytes before;
  Bytes after;
};

// The changes of one record that took effect, the newest first, and the
// bytes a store cut short gives it back at the next opening, if one is open.
struct RecordHistory {
  std::vector<Version> changes;
  std::optional<Bytes> undone_to;
};

// The record the change `id` is of; none where the history keeps no such
// change (an undone store's, or one pruned).
Result<std::optional<std::int32_t>> RecordOfEntry(HistoryOnDisk& history, RecordFile& file,
                                                  std::uint64_t id) {
  std::optional<std::int32_t> number;
  TRY(ForEachStore(history, file, [&](const HistoryBatch& batch, StoreOutcome outcome) {
    if (outcome != StoreOutcome::kCutShort && id >= batch.first_id &&
        id - batch.first_id < batch.changes.size()) {
      number = batch.changes[static_cast<std::size_t>(id - batch.first_id)].number;
    }
    return Status::Ok();
  }));
  return number;
}

Result<RecordHistory> ChangesOf(HistoryOnDisk& history, RecordFile& file, std::int32_t number) {
  RecordHistory kept;
  TRY(ForEachStore(history, file, [&](const HistoryBatch& batch, StoreOutcome outcome) {
    for (std::size_t k = batch.changes.size(); k-- > 0;) {
      const HistoryChange& change = batch.changes[k];
      if (change.number != number) {
        continue;
      }
      if (outcome == StoreOutcome::kCutShort) {
        kept.undone_to = change.before;
      } else {
        kept.changes.push_back(
            {batch.first_id + k, batch.stamp, batch.program, change.before, change.after});
      }
    }
    return Status::Ok();
  }));
  return kept;
}

// The version a restore stores, and how many of the record's changes are
// newer: those it undoes.
struct Chosen {
  Bytes bytes;
  std::size_t newer = 0;
  std::string what;  // "as entry #7 left it (2027-01-04 14:03)"
};

std::optional<Chosen> Choose(const Invocation& call, const RecordHistory& kept) {
  const std::vector<Version>& changes = kept.changes;
  if (changes.empty()) {
    return std::nullopt;
  }
  std::size_t at = 0;
  if (call.entry) {
    while (at < changes.size() && changes[at].id != *call.entry) {
      ++at;
    }
    if (at == changes.size()) {
      return std::nullopt;
    }
  } else {
    assert(call.as_of);
    while (at < changes.size() && changes[at].stamp.seconds >= call.as_of->to) {
      ++at;
    }
    if (at == changes.size()) {
      const Version& first = changes.back();
      return Chosen{first.before, at,
                    "as it was before entry #" + std::to_string(first.id) + " (" +
                        StampInWords(first.stamp.seconds) + "), its first change kept"};
    }
  }
  const Version& version = changes[at];
  return Chosen{version.after, at,
                "as entry #" + std::to_string(version.id) + " left it (" +
                    StampInWords(version.stamp.seconds) + ")"};
}

// Why a restore of `chosen` over `now` needs --force: the changes it would
// undo, oldest first, where they are more than one or one the history does
// not know; none where it needs no more.
std::optional<std::string> Undoes(const RecordProgram& program, const CodePage& cp,
                                  const RecordHistory& kept, const Chosen& chosen,
                                  const Bytes& now) {
  const bool unseen = now != kept.changes.front().after;
  if (chosen.newer <= 1 && !unseen) {
    return std::nullopt;
  }
  std::string told;
  for (std::size_t k = chosen.newer; k-- > 0;) {
    const Version& change = kept.changes[k];
    told += "  " + EntryHead(change.id, change.stamp, change.program) + ": " +
            ChangeInWords(program, change.before, change.after, cp) + "\n";
  }
  if (unseen) {
    told += "  since then, by a program that keeps no history: " +
            ChangeInWords(program, kept.changes.front().after, now, cp) + "\n";
  }
  return told;
}

// Whether a record after `number` is occupied: one that emptying `number`
// would hide from every lookup.
Result<bool> OccupiedAfter(RecordFile& file, std::int32_t number, std::size_t length) {
  const std::uint64_t size = TRY(file.Size());
  const std::uint64_t records = size / length;
  Bytes record(length);
  for (std::uint64_t next = static_cast<std::uint64_t>(number) + 1; next <= records; ++next) {
    TRY(file.Read(static_cast<std::int32_t>(next), record));
    if (RealFromText(record) != 0.0f) {
      return true;
    }
  }
  return false;
}

// A record file opened for the restore: for storing, or only to be read for
// a dry run.
struct Opened {
  std::optional<StoringFile> storing;
  std::optional<ReadingFile> reading;
  RecordFile& file() { return storing ? *storing->file : *reading->file; }
};

Result<Opened> OpenFor(const Invocation& call, Files& files, const RecordFiles& names) {
  Opened opened;
  if (call.dry_run) {
    opened.reading.emplace(TRY(OpenForReading(files, names)));
  } else {
    opened.storing.emplace(TRY(OpenForStoring(files, names)));
  }
  return opened;
}

// One restore: what was asked, where it is told, and the files.
struct Restore {
  const Invocation& call;
  const RecordTarget& target;
  ToolIo& io;
  Files& files;
  RecordFiles names;
  std::string shown;
  const CodePage* cp = &CodePage::Pc437();  // the records' code page
};

// The record a restore is of, from --record or the entry --entry names.
Result<std::optional<std::int32_t>> RecordToRestore(const Restore& run, HistoryOnDisk& history,
                                                    RecordFile& file, std::string& refusal) {
  if (!run.call.entry) {
    return run.call.record;
  }
  const std::optional<std::int32_t> number = TRY(RecordOfEntry(history, file, *run.call.entry));
  const std::string entry = "#" + std::to_string(*run.call.entry);
  if (!number) {
    refusal = "the history of " + run.shown + " keeps no change " + entry +
              " (an undone store is none, and a pruned one is no longer kept)";
  } else if (run.call.record && *run.call.record != *number) {
    refusal = "entry " + entry + " is a change of record " + std::to_string(*number) +
              ", not of record " + std::to_string(*run.call.record);
    return std::optional<std::int32_t>();
  }
  return number;
}

// Stores (or, for a dry run, shows) `chosen` over record `number`, which
// holds `now`.
int Store(Restore& run, RecordFile& file, std::int32_t number, const Chosen& chosen,
          const Bytes& now) {
  const RecordProgram& program = ProgramOf(run.target.kind);
  std::string told = "Record " + std::to_string(number) + " of " + run.shown + ", " +
                     StudentOf(program, now, chosen.bytes, *run.cp) + ", " +
                     (run.call.dry_run ? "would be restored " : "restored ") + chosen.what + ":\n";
  for (const std::string& change : FieldChanges(program, now, chosen.bytes, *run.cp)) {
    told += "  " + change + "\n";
  }
  if (run.call.dry_run) {
    told += "Nothing was written (a dry run).\n";
  } else {
    const RecordToStore record{number, chosen.bytes, now};
    if (Status stored = StoreRecords(run.files, file, run.names, std::span(&record, 1));
        !stored.ok()) {
      return ToolFailure(run.io, HistoryFailure(stored, run.names), kExitTrouble);
    }
  }
  if (Status shown = run.io.Print(told); !shown.ok()) {
    return ToolFailure(run.io, shown.message(), kExitTrouble);
  }
  return kExitDone;
}

// The restore, once the record file is open and its history read.
int RestoreRecord(Restore& run, RecordFile& file, HistoryOnDisk& history, std::int32_t number) {
  const RecordProgram& program = ProgramOf(run.target.kind);
  const std::string record = "record " + std::to_string(number) + " of " + run.shown;
  const Result<RecordHistory> kept = ChangesOf(history, file, number);
  if (!kept.ok()) {
    return ToolFailure(run.io, HistoryFailure(kept.status(), run.names), kExitTrouble);
  }
  const std::optional<Chosen> chosen = Choose(run.call, kept.value());
  if (!chosen) {
    return ToolFailure(run.io,
                       "the history keeps no change of " + record +
                           (run.call.entry ? " numbered #" + std::to_string(*run.call.entry) : ""),
                       kExitFound);
  }
  Bytes now(chosen->bytes.size());
  if (Status read = file.Read(number, now); !read.ok()) {
    return ToolFailure(run.io, read.message(), kExitTrouble);
  }
  now = kept.value().undone_to.value_or(now);
  if (now == chosen->bytes) {
    return run.io.Print("Record " + std::to_string(number) + " of " + run.shown + " is already " +
                        chosen->what + ": nothing is stored.\n")
                   .ok()
               ? kExitDone
               : kExitTrouble;
  }
  if (RealFromText(chosen->bytes) == 0.0f && RealFromText(now) != 0.0f) {
    const Result<bool> hides = OccupiedAfter(file, number, now.size());
    if (!hides.ok() || hides.value()) {
      return ToolFailure(
          run.io,
          hides.ok() ? "restoring " + record + " " + chosen->what +
                           " would empty it, and a lookup stops at the first empty record: it "
                           "would never find the records after it. Restore those first."
                     : hides.status().message(),
          hides.ok() ? kExitFound : kExitTrouble);
    }
  }
  if (const auto undone = Undoes(program, *run.cp, kept.value(), *chosen, now);
      undone && !run.call.force) {
    return ToolFailure(run.io,
                       "the restore of " + record + " " + chosen->what +
                           " is refused: it would undo these changes made since:\n" + *undone +
                           "Give --force to restore it all the same.",
                       kExitFound);
  }
  return Store(run, file, number, *chosen, now);
}

}  // namespace

int RunRestore(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
               std::optional<std::string_view> code_page_for_this_run) {
  Restore run{call, target, io, files, target.names, Escaped(call.operands[0])};
  run.names.program = "klasdata restore";
  const Result<const CodePage*> code_page =
      ReachRecordFile(io, files, target, run.shown, code_page_for_this_run);
  if (!code_page.ok()) {
    return ToolFailure(io, code_page.status().message(), kExitTrouble);
  }
  run.cp = code_page.value();
  Result<Opened> opened = OpenFor(call, files, run.names);
  if (!opened.ok()) {
    return ToolFailure(io, HistoryFailure(opened.status(), run.names), kExitTrouble);
  }
  RecordFile& file = opened.value().file();
  Result<std::optional<HistoryOnDisk>> history = OpenExistingHistory(files, run.names);
  if (!history.ok()) {
    return ToolFailure(io, HistoryFailure(history.status(), run.names), kExitTrouble);
  }
  if (!history.value()) {
    return ToolFailure(io, "no history is kept for " + run.shown + " yet", kExitFound);
  }
  TellTorn(files, *history.value(), run.names);
  std::string refusal;
  const Result<std::optional<std::int32_t>> number =
      RecordToRestore(run, *history.value(), file, refusal);
  if (!number.ok()) {
    return ToolFailure(io, HistoryFailure(number.status(), run.names), kExitTrouble);
  }
  if (!number.value()) {
    return ToolFailure(io, refusal, kExitFound);
  }
  if (call.entry) {
    // The first reading went through the whole history: the second starts
    // from its end again.
    history = OpenExistingHistory(files, run.names);
    if (!history.ok() || !history.value()) {
      return ToolFailure(io, HistoryFailure(history.status(), run.names), kExitTrouble);
    }
  }
  return RestoreRecord(run, file, *history.value(), *number.value());
}

}  // namespace klas
