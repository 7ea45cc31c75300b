#include "engine/store.h"

#include <optional>

#include "services/commands.h"
#include "services/recovery.h"

namespace klas {

namespace {

constexpr char kFileFull[] =
    " Every record is taken: nothing was stored. Press a key for the save menu. ";

// Copies every form value into its record field, blank-filled or cut.
void FillRecord(Session& s) {
  const auto& fields = s.program.form.fields;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    s.record.SetField(fields[k].record_field, s.state.entry[k]);
  }
  s.state.lookup_name = s.record.Field(1);
}

// How an attempt to store ended.
enum class Stored { kYes, kFailed, kNoFreeRecord };

// Stores a new record in the first empty record. The file's lock is held
// from the search until the record is on disk, so two programs storing at
// the same moment never choose the same record.
Stored StoreNew(Session& s, Status& failure) {
  s.CloseAll();
  auto opened = s.os.files.Open(s.program.files.record_file, s.program.layout.length());
  if (!opened.ok()) {
    failure = opened.status();
    return Stored::kFailed;
  }
  RecordFile& file = *opened.value();
  if (failure = file.Lock(); !failure.ok()) {
    return Stored::kFailed;
  }
  std::optional<std::int16_t> free;
  for (std::int16_t n = 1; n <= kLastRecord && !free; ++n) {
    if (failure = file.Read(n, s.record.bytes()); !failure.ok()) {
      file.Unlock();
      return Stored::kFailed;
    }
    if (s.record.IsEmpty()) {
      free = n;
    }
  }
  if (!free) {
    file.Unlock();
    return Stored::kNoFreeRecord;
  }
  s.state.current_record = *free;
  FillRecord(s);
  failure = file.Write(*free, s.record.bytes());
  file.Unlock();
  return failure.ok() ? Stored::kYes : Stored::kFailed;
}

// Writes the changed record back over the shown one; the file is still open
// from the lookup.
Stored StoreChange(Session& s, Status& failure) {
  if (!s.file) {
    auto opened = s.os.files.Open(s.program.files.record_file, s.program.layout.length());
    if (!opened.ok()) {
      failure = opened.status();
      return Stored::kFailed;
    }
    s.file = std::move(opened.value());
  }
  FillRecord(s);
  failure = s.file->Write(s.state.current_record, s.record.bytes());
  return failure.ok() ? Stored::kYes : Stored::kFailed;
}

}  // namespace

Screen Store(Session& s) {
  const bool change = s.state.change_mode == kChangeModeOn;
  for (;;) {
    Status failure = Status::Ok();
    const Stored stored = change ? StoreChange(s, failure) : StoreNew(s, failure);
    if (stored == Stored::kYes) {
      break;
    }
    if (!change) {
      s.CloseAll();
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
