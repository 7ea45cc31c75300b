#include "lookup/lookup.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <span>

#include "messages/recovery.h"
#include "platform/commands.h"
#include "store/record.h"
#include "store/record_blocks.h"
#include "store/record_store.h"

namespace klas {

namespace {

constexpr int kClickHertz = 500;
constexpr double kClickTicks = 2.0;

// The blinking message over the typed name, for 2 seconds.
void NoSuchName(Session& s) {
  s.console.Locate(kPromptRow, kPromptColumn);
  s.console.SetColour(31, 4);
  s.console.Print(kNoSuchName, LineEnd::kYes);
  s.console.Pause(2);
}

// Makes the lookup name, the typed name blank-filled or cut at the name
// width, and leaves it as record 1 of the scratch file. The lookup uses the
// name it made, never what the scratch file holds by the time it is read
// back: another program in the same folder may write its own name there.
void MakeLookupName(Session& s) {
  RecordBuffer name(s.scratch_layout);
  name.SetField(1, s.state.typed_name);
  s.state.lookup_name = name.Field(1);
  s.CloseAll();
  // The scratch file is a note of the last lookup and nothing reads it, so a
  // folder where it cannot be written (a read-only medium, a colleague's
  // folder) still lets the teacher find records: its failures are dropped.
  auto file = s.os.files.Open(s.program.files.scratch_file, s.scratch_layout.length());
  if (file.ok()) {
    (void)file.value()->Write(1, 0, name.bytes());
    return;
  }
  // Something planted in its place is worth a word, once.
  const Cause cause = file.status().cause();
  if (cause == Cause::kSymbolicLink || cause == Cause::kHardLink || cause == Cause::kOtherOwner) {
    s.os.files.notices().Tell(
        " " + s.program.files.scratch_file +
        " left alone, the name not noted in it: " + std::string(CauseInWords(cause)) + ".");
  }
}

// Opens the record file for the search; it stays open through the display.
Status OpenForSearch(Session& s) {
  s.CloseAll();
  s.file = TRY(OpenRecordFile(s.os.files, s.program.record_files()));
  TellFileNotices(s.console, s.os.files);
  return Status::Ok();
}

// Reads record `number` into the record buffer, the record file opened for
// the search again if it was closed.
Status ReadOnce(Session& s, std::int16_t number) {
  assert(number >= 1 && number <= kLastRecord);
  if (!s.file) {
    TRY(OpenForSearch(s));
  }
  return s.file->Read(number, s.record.bytes());
}

// Reads record `number` into the record buffer, telling the teacher of a
// failure until it succeeds or the teacher gives up.
bool ReadRecord(Session& s, std::int16_t number) {
  for (Status status = ReadOnce(s, number); !status.ok(); status = ReadOnce(s, number)) {
    if (ReportFileFailure(s.console, s.program.files.record_file, status) == Retry::kGiveUp) {
      return false;
    }
  }
  return true;
}

// A browse move that finds nothing: two beeps, and the shown record is in the
// record buffer again.
Screen Refuse(Session& s) {
  s.console.Beep();
  s.console.Beep();
  s.state.current_record = s.state.last_shown;
  return ReadRecord(s, s.state.current_record) ? Screen::kKeyLoop : Screen::kMainMenu;
}

}  // namespace

Screen NamePrompt(Session& s) {
  s.Reset();
  s.Load(s.program.files.prompt_image);
  s.console.Locate(kPromptRow, kPromptColumn);
  s.console.SetColour(0, 3);
  s.state.typed_name = s.console.LineEntry();
  s.console.Tone(kClickHertz, kClickTicks);
  const std::string& name = s.state.typed_name;
  if (name.empty()) {
    s.console.Beep();
    return Screen::kNamePrompt;
  }
  if (IsCommand(name, "Q")) {
    return Screen::kExit;
  }
  if (IsCommand(name, "M")) {
    return Screen::kMainMenu;
  }
  MakeLookupName(s);
  for (Status status = OpenForSearch(s); !status.ok(); status = OpenForSearch(s)) {
    if (ReportFileFailure(s.console, s.program.files.record_file, status) == Retry::kGiveUp) {
      return Screen::kNamePrompt;
    }
  }
  s.state.current_record = 1;
  return Screen::kScan;
}

namespace {

// Reads the record at the current record number for a walk into `blocks`,
// made afresh if there are none (the record file opened for the search again
// if it was closed): no bytes when the disk could not read it.
Result<std::span<const std::uint8_t>> ReadIntoBlocks(Session& s,
                                                     std::optional<RecordBlocks>& blocks,
                                                     RecordBlocks::Walk walk) {
  assert(s.state.current_record >= 1 && s.state.current_record <= kLastRecord);
  if (!s.file) {
    TRY(OpenForSearch(s));
  }
  if (!blocks) {
    blocks.emplace(*s.file, s.program.layout.length());
  }
  return blocks->Record(s.state.current_record, walk);
}

// The record at the current record number for a walk: the one held in
// `blocks`, or else read into them (the record file opened for the search
// again if it was closed), the teacher told of each failure until a read
// succeeds. No bytes when the disk could not read the record and the walk
// passes over it; nothing at all when the teacher gave up. The records
// passed over in blocks let go of after a failure are added to `unreadable`.
std::optional<std::span<const std::uint8_t>> RecordToLookAt(Session& s,
                                                            std::optional<RecordBlocks>& blocks,
                                                            std::vector<std::int32_t>& unreadable,
                                                            RecordBlocks::Walk walk) {
  if (blocks) {
    if (const std::span<const std::uint8_t> held = blocks->Held(s.state.current_record);
        !held.empty()) {
      return held;
    }
  }
  for (;;) {
    Result<std::span<const std::uint8_t>> read = ReadIntoBlocks(s, blocks, walk);
    if (read.ok()) {
      return read.value();
    }
    if (blocks) {
      unreadable.insert(unreadable.end(), blocks->unreadable().begin(), blocks->unreadable().end());
    }
    blocks.reset();
    if (ReportFileFailure(s.console, s.program.files.record_file, read.status()) ==
        Retry::kGiveUp) {
      return std::nullopt;
    }
  }
}

// The scan step's walk over `blocks`; the records it passed over because the
// disk could not read them are added to `unreadable`, but for those of the
// blocks it ends with.
Screen Walk(Session& s, std::optional<RecordBlocks>& blocks,
            std::vector<std::int32_t>& unreadable) {
  WorkingState& st = s.state;
  const auto walk =
      EndsIn(st.last_key, 'K') ? RecordBlocks::Walk::kBack : RecordBlocks::Walk::kForward;
  const std::size_t name_width = static_cast<std::size_t>(s.program.name_width());
  for (;;) {
    const auto found = RecordToLookAt(s, blocks, unreadable, walk);
    if (!found) {
      return Screen::kMainMenu;
    }
    const std::span<const std::uint8_t> record = *found;
    const bool passed_over = record.empty();
    assert(passed_over || record.size() == s.record.bytes().size());
    if (passed_over) {
      // Passed over as a record of another name.
    } else if (st.lookup_name.size() == name_width &&
               std::equal(st.lookup_name.begin(), st.lookup_name.end(), record.begin(),
                          [](char typed, std::uint8_t stored) {
                            return static_cast<std::uint8_t>(typed) == stored;
                          })) {
      std::copy(record.begin(), record.end(), s.record.bytes().begin());
      return Screen::kShow;
    } else if (RealFromText(record) == 0.0f) {
      std::copy(record.begin(), record.end(), s.record.bytes().begin());
      if (st.last_shown == 0) {
        s.console.Beep();
        s.console.Beep();
        NoSuchName(s);
        return Screen::kNamePrompt;
      }
      return Refuse(s);
    }
    if (walk == RecordBlocks::Walk::kBack) {
      if (st.current_record == 1) {
        return Refuse(s);
      }
      --st.current_record;
    } else if (EndsIn(st.last_key, 'M')) {
      // A forward walk ends at the first empty record; past the last record
      // number it ends as if it had met one.
      if (st.current_record >= kLastRecord) {
        return Refuse(s);
      }
      ++st.current_record;
    } else {
      ++st.current_record;
      if (st.current_record > kLastRecord) {
        NoSuchName(s);
        return Screen::kNamePrompt;
      }
    }
  }
}

}  // namespace

std::string UnreadableMessage(const std::vector<std::int32_t>& numbers) {
  // The first few by number, the rest counted.
  constexpr std::size_t kNamed = 2;
  std::string list;
  const std::size_t named = numbers.size() > kNamed + 1 ? kNamed : numbers.size();
  for (std::size_t k = 0; k < named; ++k) {
    list += (k == 0 ? "" : k + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[k]);
  }
  if (named < numbers.size()) {
    list += " and " + std::to_string(numbers.size() - named) + " more";
  }
  return std::string(numbers.size() == 1 ? " Could not read record " : " Could not read records ") +
         list + " (a disk error): passed over.";
}

void TellUnreadable(Session& s, const std::vector<std::int32_t>& unreadable) {
  std::vector<std::int32_t> untold;
  for (std::int32_t number : unreadable) {
    if (s.told_unreadable.insert(number).second) {
      untold.push_back(number);
    }
  }
  if (untold.empty()) {
    return;
  }
  std::sort(untold.begin(), untold.end());
  ShowLastRowMessage(s.console, UnreadableMessage(untold));
}

Screen ScanStep(Session& s) {
  // The records are read many at a time and looked at where they lie; only
  // the one the scan stops at is copied into the record buffer. Whatever the
  // walk ends in, the teacher hears of the records it passed over because
  // the disk could not read them.
  std::optional<RecordBlocks> blocks;
  std::vector<std::int32_t> unreadable;
  const Screen next = Walk(s, blocks, unreadable);
  if (blocks) {
    unreadable.insert(unreadable.end(), blocks->unreadable().begin(), blocks->unreadable().end());
  }
  TellUnreadable(s, unreadable);
  return next;
}

Screen Next(Session& s) {
  if (s.state.current_record >= kLastRecord) {
    return Refuse(s);
  }
  ++s.state.current_record;
  return Screen::kScan;
}

Screen Previous(Session& s) {
  if (s.state.current_record == 1) {
    s.console.Beep();
    s.console.Beep();
    return Screen::kKeyLoop;
  }
  --s.state.current_record;
  return Screen::kScan;
}

}  // namespace klas
