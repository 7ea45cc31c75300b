#include "klasdata/history_tool.h"

#include <cassert>
#include <optional>
#include <string>
#include <vector>

#include "store/history.h"
#include "store/record.h"
#include "store/record_store.h"
#include "text/cp437.h"
#include "text/escape.h"

namespace klas {
namespace {

// What "klasdata history" asks for of each change.
struct Wanted {
  const Invocation& call;
  const RecordProgram& program;
  std::optional<std::string> student;  // in the records' code page

  bool operator()(const HistoryBatch& batch, const HistoryChange& change) const {
    if (call.record && change.number != *call.record) {
      return false;
    }
    if (call.since && batch.stamp.seconds < call.since->from) {
      return false;
    }
    if (call.user && batch.stamp.login != *call.user &&
        *call.user != std::to_string(batch.stamp.uid)) {
      return false;
    }
    if (call.student) {
      return student && (NamedAs(program, change.before, *student) ||
                         NamedAs(program, change.after, *student));
    }
    return true;
  }
};

// One line of the listing.
std::string EntryLine(const RecordProgram& program, const HistoryBatch& batch, std::size_t k,
                      StoreOutcome outcome, const std::string& shown_file) {
  const HistoryChange& change = batch.changes[k];
  std::string line = EntryHead(batch.first_id + k, batch.stamp, batch.program) + "  " +
                     StudentOf(program, change.before, change.after) + " (record " +
                     std::to_string(change.number) + "): ";
  const std::string words = ChangeInWords(program, change.before, change.after);
  switch (outcome) {
    case StoreOutcome::kStored:
      return line + words;
    case StoreOutcome::kEndLost:
      return line + words + " (its store's end was not written down, but the record holds it)";
    case StoreOutcome::kUnfinished:
      return line + words + " (its store's end was never written down)";
    case StoreOutcome::kCutShort:
      return line + "cut short, so not stored: the next program to open " + shown_file +
             " undoes it (it was to be " + words + ")";
  }
  return line + words;
}

// The lines of the changes `call` asks for, the newest first; the failure of
// a damaged history after them.
struct Listing {
  std::string lines;
  std::size_t count = 0;
  Status failure = Status::Ok();
};

Result<Listing> ListChanges(const Invocation& call, const RecordTarget& target, Files& files,
                            const std::string& shown_file, bool& kept) {
  const ReadingFile reading = TRY(OpenForReading(files, target.names));
  std::optional<HistoryOnDisk> history = TRY(OpenExistingHistory(files, target.names));
  kept = history.has_value();
  Listing listing;
  if (!history) {
    return listing;
  }
  TellTorn(files, *history, target.names);
  const RecordProgram& program = ProgramOf(target.kind);
  const Wanted wanted{call, program, call.student ? FromUtf8(*call.student) : std::nullopt};
  listing.failure =
      ForEachStore(*history, *reading.file, [&](const HistoryBatch& batch, StoreOutcome outcome) {
        for (std::size_t k = batch.changes.size(); k-- > 0;) {
          if (wanted(batch, batch.changes[k])) {
            listing.lines += EntryLine(program, batch, k, outcome, shown_file) + "\n";
            ++listing.count;
          }
        }
        return Status::Ok();
      });
  return listing;
}

}  // namespace

int RunHistory(const Invocation& call, const RecordTarget& target, ToolIo& io, Files& files) {
  const std::string shown = Escaped(call.operands[0]);
  if (Status reached = ReachRecordFile(io, files, target, shown); !reached.ok()) {
    return ToolFailure(io, reached.message(), kExitTrouble);
  }
  bool kept = false;
  Result<Listing> listed = ListChanges(call, target, files, shown, kept);
  if (!listed.ok()) {
    return ToolFailure(io, HistoryFailure(listed.status(), target.names), kExitTrouble);
  }
  const Listing& listing = listed.value();
  if (Status told = io.Print(listing.lines); !told.ok()) {
    return ToolFailure(io, told.message(), kExitTrouble);
  }
  if (!listing.failure.ok()) {
    return ToolFailure(io, HistoryFailure(listing.failure, target.names), kExitTrouble);
  }
  if (!kept) {
    return ToolFailure(io, "no history is kept for " + shown + " yet", kExitFound);
  }
  if (listing.count == 0) {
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
