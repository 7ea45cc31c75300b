#include "engine/store.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "lookup/lookup.h"
#include "messages/recovery.h"
#include "platform/commands.h"
#include "store/record_store.h"

namespace klas {

namespace {

constexpr char kFileFull[] =
    " Every record is taken: nothing was stored. Press a key for the save menu. ";
constexpr char kChangedKeys[] =
    " S: store your change over it.   Any other key: keep the other and see it.";

// The row-1 text for a shown record that another program or teacher stored
// over meanwhile.
std::string ChangedElsewhere(std::int16_t number) {
  return " Record " + std::to_string(number) + " was changed elsewhere since it was shown to you.";
}

// Copies every form value into its record field, blank-filled or cut.
void FillRecord(Session& s) {
  const auto& fields = s.program.form.fields;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    s.record.SetField(fields[k].record_field, s.state.entry[k]);
  }
  s.state.lookup_name = s.record.Field(1);
}

// How an attempt to store ended.
enum class Stored { kYes, kFailed, kNoFreeRecord, kChangedElsewhere };

// Stores a new record in the first empty record. The file's lock is held
// from the search until the record is on disk, so two programs storing at
// the same moment never choose the same record.
Stored StoreNew(Session& s, Status& failure, std::vector<std::int32_t>& unreadable) {
  s.CloseAll();
  const RecordFiles names = s.program.record_files();
  auto opened = OpenForStoring(s.os.files, names);
  if (!opened.ok()) {
    failure = opened.status();
    return Stored::kFailed;
  }
  RecordFile& file = *opened.value().file;
  auto free = FindEmptyRecord(file, s.record.bytes(), kLastRecord, &unreadable);
  if (!free.ok()) {
    failure = free.status();
    return Stored::kFailed;
  }
  if (!free.value()) {
    return Stored::kNoFreeRecord;
  }
  s.state.current_record = static_cast<std::int16_t>(*free.value());
  FillRecord(s);
  failure = WriteNewRecord(s.os.files, file, names, s.state.current_record, s.record.bytes());
  return failure.ok() ? Stored::kYes : Stored::kFailed;
}

// Writes the changed record back over the shown one, if that is on disk as
// it was shown; else leaves what is there now in `found`. The file is opened
// again by its name under the lock, so that a file renamed over the one the
// lookup opened gets the change, and stays open for the display.
Stored StoreChange(Session& s, Status& failure, std::vector<std::uint8_t>& found) {
  const RecordFiles names = s.program.record_files();
  s.CloseAll();
  auto opened = OpenForStoring(s.os.files, names);
  if (!opened.ok()) {
    failure = opened.status();
    return Stored::kFailed;
  }
  RecordFile& file = *opened.value().file;
  std::vector<std::uint8_t> now(s.record.bytes().size());
  failure = file.Read(s.state.current_record, now);
  Stored stored = Stored::kFailed;
  if (failure.ok() && now != s.shown) {
    found = std::move(now);
    stored = Stored::kChangedElsewhere;
  } else if (failure.ok()) {
    FillRecord(s);
    failure = ReplaceRecord(s.os.files, file, names, s.state.current_record, s.record.bytes());
    stored = failure.ok() ? Stored::kYes : Stored::kFailed;
  }
  // The lock is let go when `opened` ends; the file it is on lives on here.
  s.file = std::move(opened.value().file);
  return stored;
}

}  // namespace

Screen Store(Session& s) {
  const bool change = s.state.change_mode == kChangeModeOn;
  std::vector<std::int32_t> unreadable;
  for (;;) {
    Status failure = Status::Ok();
    std::vector<std::uint8_t> found;
    unreadable.clear();
    const Stored stored =
        change ? StoreChange(s, failure, found) : StoreNew(s, failure, unreadable);
    TellUnreadable(s, unreadable);
    TellFileNotices(s.console, s.os.files);
    if (stored == Stored::kYes) {
      break;
    }
    if (!change) {
      s.CloseAll();
    }
    if (stored == Stored::kChangedElsewhere) {
      // Nothing is stored over a record the teacher has not seen: they choose
      // between their change and the other, which is then what they saw.
      const std::string key =
          AskOnRowOne(s.console, ChangedElsewhere(s.state.current_record), kChangedKeys);
      if (IsCommand(key, "S")) {
        s.shown = std::move(found);
        continue;
      }
      std::copy(found.begin(), found.end(), s.record.bytes().begin());
      s.state.lookup_name = s.record.Field(1);
      s.state.current_record = s.state.last_shown;
      return Screen::kShow;
    }
    if (stored == Stored::kNoFreeRecord) {
      (void)ShowRowOneMessage(s.console, kFileFull);
      return Screen::kSaveMenu;
    }
    if (ReportFileFailure(s.console, s.program.files.record_file, failure) == Retry::kGiveUp) {
      return Screen::kSaveMenu;
    }
  }
  if (change) {
    s.state.current_record = s.state.last_shown;
    return Screen::kScan;
  }
  s.CloseAll();
  if (IsCommand(s.state.save_key, "S")) {
    s.Reset();
  }
  return Screen::kForm;
}

}  // namespace klas
