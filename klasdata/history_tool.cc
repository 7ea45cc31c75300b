/*
 * Lists the changes a history keeps, or drops the old ones when the call names a day to prune
 * before. RunHistory reaches the folder first and then takes one of two paths. Listing goes
 * through ListChanges, which filters each change with Wanted and words it with EntryLine; pruning
 * goes through PruneHistory, where Prune builds the whole new history in memory before the old
 * file is replaced. Both paths read batches from newest to oldest, and RunHistory alone prints and
 * picks the exit status.
 */
#include "klasdata/history_tool.h"

#include <cassert>
#include <optional>
#include <string>
#include <vector>

#include "store/history.h"
#include "store/record.h"
#include "store/record_files.h"
#include "store/record_store.h"
#include "text/escape.h"

namespace klas {
namespace {

// What "klasdata history" asks for of each change.
struct Wanted {
  // These three are references, so a Wanted must not outlive the call, the program and the code
  // page it was made with.
  const Invocation& call;
  const RecordProgram& program;
  const CodePage& cp;                  // the records' code page
  std::optional<std::string> student;  // in the records' code page

  bool operator()(const HistoryBatch& batch, const HistoryChange& change) const {
    // Each filter that is given can reject the change, so several together narrow the list; with
    // none given every change passes.
    if (call.record && change.number != *call.record) {
      return false;
    }
    if (call.since && batch.stamp.seconds < call.since->from) {
      return false;
    }
    // A user can be given by login or by number: "1000" matches a stamp with uid 1000 even where a
    // login is known.
    if (call.user && batch.stamp.login != *call.user &&
        *call.user != std::to_string(batch.stamp.uid)) {
      return false;
    }
    if (call.student) {
      // Either side may match, so a student is found under the old name and the new one, and also
      // when the record was added or emptied. A name that could not be put into the code page
      // leaves `student` without a value and matches nothing.
      return student && (NamedAs(program, change.before, *student, cp) ||
                         NamedAs(program, change.after, *student, cp));
    }
    return true;
  }
};

// One line of the listing.
std::string EntryLine(const RecordProgram& program, const CodePage& cp, const HistoryBatch& batch,
                      std::size_t k, StoreOutcome outcome, const std::string& shown_file) {
  const HistoryChange& change = batch.changes[k];
  // A batch stores just its first number and its changes count on from there: with first_id 12,
  // the change at k = 2 is #14.
  std::string line = EntryHead(batch.first_id + k, batch.stamp, batch.program) + "  " +
                     StudentOf(program, change.before, change.after, cp) + " (record " +
                     std::to_string(change.number) + "): ";
  const std::string words = ChangeInWords(program, change.before, change.after, cp);
  switch (outcome) {
    case StoreOutcome::kStored:
      return line + words;
    case StoreOutcome::kEndLost:
      return line + words + " (its store's end was not written down, but the record holds it)";
    case StoreOutcome::kUnfinished:
      return line + words + " (its store's end was never written down)";
    // The change did not take effect, so its words are put as what it was to be.
    case StoreOutcome::kCutShort:
      return line + "cut short, so not stored: the next program to open " + shown_file +
             " undoes it (it was to be " + words + ")";
  }
  return line + words;
}

// The lines of the changes `call` asks for, the newest first; the failure of
// a damaged history after them.
struct Listing {
  bool kept = false;  // whether the folder holds a history at all
  std::string lines;
  std::size_t count = 0;
  // Kept beside the lines instead of being returned in their place, so that the entries read
  // before the damage can still be shown.
  Status failure = Status::Ok();
};

Result<Listing> ListChanges(const Invocation& call, const RecordTarget& target, Files& files,
                            const std::string& shown_file, const CodePage& cp) {
  // Has to stay alive until ForEachStore is done, which reads the records through it to judge an
  // open batch.
  const ReadingFile reading = TRY(OpenForReading(files, target.names));
  std::optional<HistoryOnDisk> history = TRY(OpenExistingHistory(files, target.names));
  Listing listing;
  listing.kept = history.has_value();
  // A missing history is no failure: `kept` stays false and the caller words it.
  if (!history) {
    return listing;
  }
  TellTorn(files, *history, target.names);
  const RecordProgram& program = ProgramOf(target.kind);
  const Wanted wanted{call, program, cp, call.student ? cp.FromUtf8(*call.student) : std::nullopt};
  listing.failure =
      ForEachStore(*history, *reading.file, [&](const HistoryBatch& batch, StoreOutcome outcome) {
        // Counts down so that the order within a batch is newest first too. The test comes before
        // the decrement takes effect in the body, so 3 changes give k = 2, 1, 0 and an empty batch
        // gives none.
        for (std::size_t k = batch.changes.size(); k-- > 0;) {
          if (wanted(batch, batch.changes[k])) {
            listing.lines += EntryLine(program, cp, batch, k, outcome, shown_file) + "\n";
            ++listing.count;
          }
        }
        return Status::Ok();
      });
  return listing;
}

// A history rewritten without the stores made before a day.
struct Pruned {
  std::vector<std::uint8_t> bytes;  // the whole new history
  std::uint64_t dropped = 0;        // entries
  std::uint64_t kept = 0;
};

// The frames of `batch` as a store writes them: the batch, and its end where
// it has one.
Result<std::vector<std::uint8_t>> FramesOf(const HistoryBatch& batch) {
  std::vector<ChangeView> views;
  views.reserve(batch.changes.size());
  for (const HistoryChange& change : batch.changes) {
    views.push_back({change.number, change.before, change.after});
  }
  const BatchHeading heading{batch.first_id, batch.stamp, batch.program, batch.old_size};
  std::vector<std::uint8_t> frames = TRY(BatchFrame(heading, views));
  // An open batch is written back without an end and so stays open; the others keep the kind of
  // end they had.
  if (batch.end != HistoryBatch::End::kOpen) {
    const std::vector<std::uint8_t> end = EndFrame(batch.first_id, batch.changes.size(), batch.end);
    frames.insert(frames.end(), end.begin(), end.end());
  }
  return frames;
}

// The history without its stores made before `before` (seconds since 1970),
// the rest as they were, numbers and all. Where none is left, the end of the
// newest store dropped stays, so that the next store's entries go on from
// its numbers.
Result<Pruned> Prune(HistoryOnDisk& history, std::int64_t before, int record_length) {
  Pruned pruned;
  // Holds whole batches, not one run of bytes, because they are read in the reverse of the order
  // they are written in.
  std::vector<std::vector<std::uint8_t>> kept;  // the newest first
  std::optional<std::vector<std::uint8_t>> newest_dropped_end;
  for (;;) {
    std::optional<HistoryBatch> batch = TRY(history.reader.Previous());
    if (!batch) {
      break;
    }
    const std::size_t count = batch->changes.size();
    // A store made exactly at `before` is kept. The loop does not stop at the first older batch:
    // each is judged by its own stamp and not by its place.
    if (batch->stamp.seconds >= before) {
      kept.push_back(TRY(FramesOf(*batch)));
      pruned.kept += count;
      continue;
    }
    // Reading starts at the newest, so the first batch dropped is the newest one dropped. Its end
    // frame carries the first number and the count, which is enough to continue the numbering; a
    // batch that was open gets a kStored end here.
    if (!newest_dropped_end) {
      newest_dropped_end =
          EndFrame(batch->first_id, count,
                   batch->end == HistoryBatch::End::kUndone ? HistoryBatch::End::kUndone
                                                            : HistoryBatch::End::kStored);
    }
    pruned.dropped += count;
  }
  pruned.bytes = HistoryHeader(record_length);
  // Any batch kept already carries the numbering on. The changes of the batch whose end is added
  // here still count as dropped.
  if (kept.empty() && newest_dropped_end) {
    kept.push_back(std::move(*newest_dropped_end));
  }
  // Turns the order round again: batches read as 9, 8, 5 are written as 5, 8, 9 behind the header.
  for (auto frames = kept.rbegin(); frames != kept.rend(); ++frames) {
    pruned.bytes.insert(pruned.bytes.end(), frames->begin(), frames->end());
  }
  return pruned;
}

// Drops the stores made before the day `call` names from the history of
// `target`, under the record file's lock, through a fresh file renamed into
// place. What it did in words; none where no history is kept.
Result<std::optional<std::string>> PruneHistory(const Invocation& call, const RecordTarget& target,
                                                Files& files) {
  assert(call.prune_before);
  // Held until the function returns, so that no store can add to the history between reading it
  // and replacing it.
  const StoringFile storing = TRY(OpenForStoring(files, target.names));
  std::optional<HistoryOnDisk> history = TRY(OpenExistingHistory(files, target.names));
  if (!history) {
    return std::optional<std::string>();
  }
  const Pruned pruned = TRY(Prune(*history, call.prune_before->from, target.names.record_length));
  // The first ten characters of "2027-01-04 00:00" are the day.
  const std::string day = StampInWords(call.prune_before->from).substr(0, 10);
  const auto entries = [](std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
  };
  const std::string history_name = Escaped(target.names.history);
  // Returns before Replace, so a history with nothing to drop is not rewritten.
  if (pruned.dropped == 0) {
    return std::optional<std::string>(history_name + ": no entry was made before " + day +
                                      "; nothing dropped, " + entries(pruned.kept) + " kept.\n");
  }
  if (Status replaced = files.Replace(target.names.history, pruned.bytes); !replaced.ok()) {
    return replaced.Of(target.names.history);
  }
  // The new history is already in place here; syncing the folder makes the change of name last
  // through a crash.
  if (Status synced = files.SyncFolder(); !synced.ok()) {
    return synced.Of(kTheFolder);
  }
  return std::optional<std::string>(history_name + ": " + entries(pruned.dropped) +
                                    " made before " + day + " dropped, " +
                                    std::to_string(pruned.kept) + " kept.\n");
}

}  // namespace

int RunHistory(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files,
               std::optional<std::string_view> code_page_for_this_run) {
  // Needs at least one operand, the record file's path. It is escaped once here, for use in the
  // messages below.
  const std::string shown = Escaped(call.operands[0]);
  const Result<const CodePage*> code_page =
      ReachRecordFile(io, files, target, shown, code_page_for_this_run);
  if (!code_page.ok()) {
    return ToolFailure(io, code_page.status().message(), kExitTrouble);
  }
  // Pruning returns on its own path: it lists nothing and does not look at the filters.
  if (call.prune_before) {
    const Result<std::optional<std::string>> pruned = PruneHistory(call, target, files);
    if (!pruned.ok()) {
      return ToolFailure(io, HistoryFailure(pruned.status(), target.names), kExitTrouble);
    }
    if (!pruned.value()) {
      return ToolFailure(io, "no history is kept for " + shown + " yet", kExitFound);
    }
    return io.Print(*pruned.value()).ok() ? kExitDone : kExitTrouble;
  }
  Result<Listing> listed = ListChanges(call, target, files, shown, *code_page.value());
  if (!listed.ok()) {
    return ToolFailure(io, HistoryFailure(listed.status(), target.names), kExitTrouble);
  }
  const Listing& listing = listed.value();
  // Printed before the failure is looked at, so a damaged history still shows its newer entries
  // and then exits with kExitTrouble.
  if (Status told = io.Print(listing.lines); !told.ok()) {
    return ToolFailure(io, told.message(), kExitTrouble);
  }
  // Comes before the two checks below, since a history damaged at its newest entry also has a
  // count of 0 and must not pass for one without changes.
  if (!listing.failure.ok()) {
    return ToolFailure(io, HistoryFailure(listing.failure, target.names), kExitTrouble);
  }
  if (!listing.kept) {
    return ToolFailure(io, "no history is kept for " + shown + " yet", kExitFound);
  }
  if (listing.count == 0) {
    // Picks the wording alone; the exit status is the same whether the filters matched nothing or
    // the history is still without changes.
    const bool filtered = call.record || call.student || call.since || call.user;
    return ToolFailure(
        io,
        filtered ? "no change of " + shown + " that the history keeps is one of those asked for"
                 : "the history of " + shown + " keeps no change yet",
        kExitFound);
  }
  return kExitDone;
}

}  // namespace klas
